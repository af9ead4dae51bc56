#pragma once
// The project's own build of the system's stb_image header, behind four calls: its functions stay
// private to one file (the system also ships a shared build of it, which the window icon uses).
// Only image_decode.cpp calls these, after its own checks of the bytes.

#include <cstdint>
#include <span>
#include <vector>

namespace kt::stb {

bool Is16Bit(std::span<const uint8_t> bytes);

// Width, height and channel count from the header; false when the decoder cannot read it.
bool Info(std::span<const uint8_t> bytes, int* width, int* height, int* channels);

// 8-bit RGBA pixels, rows top to bottom; empty when the decoder refuses the bytes.
std::vector<uint8_t> LoadRgba(std::span<const uint8_t> bytes, int* width, int* height);

// The decoder's reason for its last failure on this thread, or null.
const char* FailureReason();

}  // namespace kt::stb
