/*
 * Expands the packed per-face surface fields of a blob into full arrays and picks an avatar's
 * baked texture ids out of them. One cursor, pos, runs through the fields in wire order. Each
 * ReadField call starts where the last one stopped, so reordering the calls would misread what
 * follows. A missing field keeps its default here, while DecodeAvatarAppearance reads its outer
 * body through MessageReader, which throws.
 */
#include "msg/texture_entry.h"

#include <cmath>
#include <cstring>

#include "msg/message_reader.h"
#include "msg/texture_ids.h"

namespace kt::msg {

namespace {

// A face mask: 7 bits per byte, most significant group first, a set high bit announcing another
// byte; it also ends at the last byte of the blob. Built in 64 unsigned bits so long masks only
// shift bits out.
struct FaceMask {
    uint64_t bits = 0;
    size_t bytes = 0;

    // A one-byte mask can name only faces 0 to 6, hence the 7 * bytes bound. The test against 64
    // keeps the shift defined whatever the face count is.
    bool Selects(int face) const {
        return face < kTextureEntryFaces && static_cast<size_t>(face) < 7 * bytes && face < 64 &&
               ((bits >> face) & 1u) != 0;
    }
};

FaceMask ReadFaceMask(const uint8_t*& pos, const uint8_t* end) {
    FaceMask mask;
    while (pos < end) {
        uint8_t b = *pos++;
        // Bytes 0x82 0x00 give 2, then 2 << 7 = 256, which is bit 8 and so face 8 alone.
        mask.bits = (mask.bits << 7) | (b & 0x7Fu);
        ++mask.bytes;
        if ((b & 0x80u) == 0) break;
    }
    return mask;
}

// One field: a default value for every face, then exception runs of (mask, value) ended by a zero
// mask. A field with too few bytes for its default is absent and leaves the position unchanged.
template <typename T, typename Convert>
void ReadField(const uint8_t*& pos, const uint8_t* end, std::array<T, kTextureEntryFaces>& out,
               size_t width, Convert convert) {
    if (static_cast<size_t>(end - pos) < width) return;
    out.fill(convert(pos));
    pos += width;
    while (pos < end) {
        FaceMask mask = ReadFaceMask(pos, end);
        // The zero mask is already consumed, so pos now stands at the next field.
        if (mask.bits == 0) return;
        // A mask without its whole value changes no face; exceptions applied before it stay.
        if (static_cast<size_t>(end - pos) < width) return;
        T value = convert(pos);
        pos += width;
        for (int face = 0; face < kTextureEntryFaces; ++face) {
            if (mask.Selects(face)) out[face] = value;
        }
    }
}

Uuid ReadTeUuid(const uint8_t* p) {
    Uuid id;
    std::memcpy(id.bytes, p, 16);
    return id;
}

uint8_t ReadTeByte(const uint8_t* p) { return *p; }

float SrgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Colours are stored inverted, so an all-zero field means opaque white.
glm::vec4 ReadTeColor(const uint8_t* p) {
    // Byte 0 gives 1.0 and byte 255 gives 0.0. Alpha is opacity, not light, so it skips the sRGB
    // curve.
    auto channel = [p](int i) { return static_cast<float>(255 - p[i]) / 255.0f; };
    return glm::vec4(SrgbToLinear(channel(0)), SrgbToLinear(channel(1)), SrgbToLinear(channel(2)),
                     channel(3));
}

int16_t ReadS16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

// Only these arrays need a default other than zero: white, opaque, and one repeat each way.
DecodedTextureEntry::DecodedTextureEntry() {
    colors.fill(glm::vec4(1.0f));
    repeatsS.fill(1.0f);
    repeatsT.fill(1.0f);
}

float ReadTeFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);  // little-endian host
    return f;
}

// 32767 gives 1.0 and -32768 lands just below -1.
float ReadTeOffset(const uint8_t* p) { return static_cast<float>(ReadS16(p)) / 32767.0f; }

float ReadTeRotation(const uint8_t* p) { return static_cast<float>(ReadS16(p)) * 0.00019175345f; }

// Gives code outside this file the float form of the private ReadField template.
void ReadTextureEntryField(const uint8_t*& pos, const uint8_t* end,
                           std::array<float, kTextureEntryFaces>& out, size_t width,
                           TeFloatConverter convert) {
    ReadField(pos, end, out, width, convert);
}

DecodedTextureEntry DecodeTextureEntry(std::span<const uint8_t> blob) {
    DecodedTextureEntry te;
    // Without this return a shorter blob would skip the ids and have its first bytes read as
    // colours.
    if (blob.size() < 16) return te;
    const uint8_t* pos = blob.data();
    const uint8_t* end = blob.data() + blob.size();

    ReadField(pos, end, te.textureIds, 16, ReadTeUuid);
    ReadField(pos, end, te.colors, 4, ReadTeColor);
    ReadTextureEntryField(pos, end, te.repeatsS, 4, ReadTeFloat);
    ReadTextureEntryField(pos, end, te.repeatsT, 4, ReadTeFloat);
    ReadTextureEntryField(pos, end, te.offsetsS, 2, ReadTeOffset);
    ReadTextureEntryField(pos, end, te.offsetsT, 2, ReadTeOffset);
    ReadTextureEntryField(pos, end, te.rotations, 2, ReadTeRotation);

    // These start at zero because an absent field leaves its array untouched and the loop below
    // unpacks it regardless.
    std::array<uint8_t, kTextureEntryFaces> bumpBytes{};
    std::array<uint8_t, kTextureEntryFaces> mediaBytes{};
    std::array<uint8_t, kTextureEntryFaces> glowBytes{};
    ReadField(pos, end, bumpBytes, 1, ReadTeByte);
    ReadField(pos, end, mediaBytes, 1, ReadTeByte);
    ReadField(pos, end, glowBytes, 1, ReadTeByte);
    ReadField(pos, end, te.materialIds, 16, ReadTeUuid);

    for (int face = 0; face < kTextureEntryFaces; ++face) {
        // Byte 0xA3 unpacks to bump 3, fullbright 1 and shiny 2.
        te.bump[face] = bumpBytes[face] & 0x1F;
        te.fullbright[face] = (bumpBytes[face] >> 5) & 1;
        te.shiny[face] = bumpBytes[face] >> 6;
        te.texgen[face] = mediaBytes[face] & 0x06;
        te.media[face] = mediaBytes[face] & 0x01;
        te.glow[face] = static_cast<float>(glowBytes[face]) / 255.0f;
    }
    return te;
}

// Runs the full decode and overwrites the whole array, so a blob under 16 bytes resets ids to
// their default.
void DecodeTextureEntryInto(std::array<Uuid, kTextureEntryFaces>& ids,
                            std::span<const uint8_t> blob) {
    ids = DecodeTextureEntry(blob).textureIds;
}

DecodedAvatarAppearance DecodeAvatarAppearance(std::span<const uint8_t> body) {
    MessageReader reader(body.data(), body.size());
    DecodedAvatarAppearance out;
    out.senderId = reader.ReadUuid();
    reader.ReadU8();  // trial flag
    uint16_t teLength = reader.ReadU16();
    std::vector<uint8_t> te = reader.ReadBytes(teLength);
    DecodedTextureEntry decoded = DecodeTextureEntry(te);
    for (size_t channel = 0; channel < kBakedChannelFaces.size(); ++channel) {
        out.bakedTextureIds[channel] = decoded.textureIds[kBakedChannelFaces[channel]];
    }
    // A body may end right after the texture entry; visualParams then stays empty.
    if (reader.Remaining() > 0) {
        uint8_t count = reader.ReadU8();
        out.visualParams = reader.ReadBytes(count);
    }
    return out;
}

int BakedChannelForTexture(const Uuid& id) {
    for (size_t k = 0; k < BakedTexturePlaceholderIds.size(); ++k) {
        if (BakedTexturePlaceholderIds[k] == id) return static_cast<int>(k);
    }
    // One past the last channel, so callers must test for it before indexing by channel.
    return 11;
}

bool IsTransparentTextureId(const Uuid& id) { return id == TransparentTextureId; }

}  // namespace kt::msg
