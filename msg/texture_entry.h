#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec4.hpp>

#include "core/uuid.h"

namespace kt::msg {

constexpr int kTextureEntryFaces = 45;

// Per-face surface parameters of a prim or avatar, expanded from a TextureEntry blob. A fixed-size
// record with no heap storage; the default value stands for an object without a TextureEntry.
struct DecodedTextureEntry {
    std::array<Uuid, kTextureEntryFaces> textureIds{};
    std::array<glm::vec4, kTextureEntryFaces> colors;  // r, g, b linear light; a opacity
    std::array<float, kTextureEntryFaces> repeatsS;
    std::array<float, kTextureEntryFaces> repeatsT;
    std::array<float, kTextureEntryFaces> offsetsS{};
    std::array<float, kTextureEntryFaces> offsetsT{};
    std::array<float, kTextureEntryFaces> rotations{};  // radians
    std::array<uint8_t, kTextureEntryFaces> texgen{};   // media byte & 0x06
    std::array<uint8_t, kTextureEntryFaces> media{};    // media byte & 0x01
    std::array<float, kTextureEntryFaces> glow{};
    std::array<uint8_t, kTextureEntryFaces> fullbright{};
    std::array<uint8_t, kTextureEntryFaces> shiny{};
    std::array<uint8_t, kTextureEntryFaces> bump{};
    std::array<Uuid, kTextureEntryFaces> materialIds{};

    DecodedTextureEntry();
};

// Never fails: every read is bounded by the blob; what is missing keeps its default.
DecodedTextureEntry DecodeTextureEntry(std::span<const uint8_t> blob);

// Fills only the 45 texture ids.
void DecodeTextureEntryInto(std::array<Uuid, kTextureEntryFaces>& ids,
                            std::span<const uint8_t> blob);

// Value converters of the float-valued fields; each reads the little-endian bytes at p.
float ReadTeFloat(const uint8_t* p);     // 4 bytes, F32 as is (repeats)
float ReadTeOffset(const uint8_t* p);    // 2 bytes, S16 / 32767
float ReadTeRotation(const uint8_t* p);  // 2 bytes, S16 * 2 pi / 32767

// Decodes one float-valued field of width `width` starting at `pos` (advanced past the field) and
// ending no later than `end`.
using TeFloatConverter = float (*)(const uint8_t*);
void ReadTextureEntryField(const uint8_t*& pos, const uint8_t* end,
                           std::array<float, kTextureEntryFaces>& out, size_t width,
                           TeFloatConverter convert);

struct DecodedAvatarAppearance {
    Uuid senderId;
    std::array<Uuid, 11> bakedTextureIds{};  // by baked channel
    std::vector<uint8_t> visualParams;
};

// AvatarAppearance body. Throws the MessageReader error on a body cut short.
DecodedAvatarAppearance DecodeAvatarAppearance(std::span<const uint8_t> body);

// Texture-entry faces that carry the 11 baked channels, in channel order.
constexpr std::array<int, 11> kBakedChannelFaces = {8, 9, 10, 11, 19, 20, 40, 41, 42, 43, 44};

}  // namespace kt::msg
