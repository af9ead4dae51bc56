#pragma once

// Decoding of raw JPEG-2000 codestreams (textures, terrain detail textures, profile pictures).

#include <cstdint>
#include <vector>

#include "services/decoded_image.h"

namespace kt {

// Textures larger than this are refused before any pixel buffer is made.
inline constexpr uint32_t kJ2CMaxSide = 16384;
inline constexpr uint64_t kJ2CMaxPixels = uint64_t{64} << 20;

// Decodes one codestream into 8-bit RGB and RGBA, rows top to bottom. Samples are clamped to
// 0..255 without scaling: one component is grey, two are grey and alpha, three RGB, four RGBA.
// Safe to call from several threads at once. `maxSide` is the caller's own bound on each side,
// checked against the header before anything is decoded (at most kJ2CMaxSide holds whatever is
// given); a larger image fails with "image too large".
DecodedImage DecodeJ2C(const std::vector<uint8_t>& data, uint32_t maxSide = kJ2CMaxSide);

}  // namespace kt
