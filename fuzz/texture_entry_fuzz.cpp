// TextureEntry blobs never fail; appearance bodies fail only with the reader error. The decoded
// entry is then used as scene assembly uses it: every face a mesh may name (in range or not) is
// looked up with the defaults for faces past the table, and each value must be one a draw can
// take; an avatar's baked channels read the same faces through the appearance decoder.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "msg/texture_entry.h"

namespace {

using kt::msg::DecodedTextureEntry;
using kt::msg::kTextureEntryFaces;

bool Within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// The per-face values a draw takes, found as scene assembly finds them: a face outside the table
// gets the defaults (white, no transform) and never an index past it.
void CheckFace(const DecodedTextureEntry& te, int64_t face) {
    const bool inRange = face >= 0 && face < kTextureEntryFaces;
    const DecodedTextureEntry defaults;
    const DecodedTextureEntry& source = inRange ? te : defaults;
    const size_t f = inRange ? static_cast<size_t>(face) : 0;
    const glm::vec4 colour = source.colors[f];
    for (int c = 0; c < 4; ++c)
        if (!Within(colour[c], 0.0f, 1.0f)) __builtin_trap();
    if (!Within(source.offsetsS[f], -1.0001f, 1.0f) || !Within(source.offsetsT[f], -1.0001f, 1.0f))
        __builtin_trap();
    if (!Within(source.rotations[f], -6.3f, 6.3f)) __builtin_trap();
    if (!Within(source.glow[f], 0.0f, 1.0f)) __builtin_trap();
    if ((source.texgen[f] & ~0x06) != 0 || source.media[f] > 1 || source.bump[f] > 31 ||
        source.shiny[f] > 3 || source.fullbright[f] > 1)
        __builtin_trap();
    // Repeats are the sender's floats as they are; the lookup must still give one per face.
    (void)source.repeatsS[f];
    (void)source.repeatsT[f];
    if (!inRange && (colour != glm::vec4(1.0f) || source.repeatsS[f] != 1.0f)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> blob(data, size);
    const DecodedTextureEntry te = kt::msg::DecodeTextureEntry(blob);
    for (int64_t face = -1; face <= kTextureEntryFaces; ++face) CheckFace(te, face);
    if (size > 0) CheckFace(te, static_cast<int64_t>(data[0]) - 8);

    // The texture ids alone agree with the whole decode.
    std::array<kt::Uuid, kTextureEntryFaces> ids;
    kt::msg::DecodeTextureEntryInto(ids, blob);
    if (ids != te.textureIds) __builtin_trap();

    // The first 16 bytes alone are the one texture of every face, everything else default.
    if (size >= 16) {
        const DecodedTextureEntry first = kt::msg::DecodeTextureEntry(blob.first(16));
        const DecodedTextureEntry defaults;
        kt::Uuid lead;
        std::copy(data, data + 16, lead.bytes);
        for (int face = 0; face < kTextureEntryFaces; ++face) {
            if (first.textureIds[face] != lead || first.colors[face] != defaults.colors[face] ||
                first.repeatsS[face] != 1.0f)
                __builtin_trap();
        }
    }

    // The same blob inside an appearance body: the baked channels are the entry's baked faces.
    if (size <= 0xffff) {
        std::vector<uint8_t> body(17, 0);
        body.push_back(static_cast<uint8_t>(size & 0xff));
        body.push_back(static_cast<uint8_t>(size >> 8));
        body.insert(body.end(), data, data + size);
        const kt::msg::DecodedAvatarAppearance appearance = kt::msg::DecodeAvatarAppearance(body);
        for (size_t c = 0; c < kt::msg::kBakedChannelFaces.size(); ++c) {
            if (appearance.bakedTextureIds[c] != te.textureIds[kt::msg::kBakedChannelFaces[c]])
                __builtin_trap();
        }
    }
    kt::fuzzing::DecodeOrReaderError(kt::msg::DecodeAvatarAppearance, blob);
    return 0;
}
