#pragma once
// Pixel work of the interface's textures that needs no GPU: sRGB conversions, premultiplying in
// linear light, decoding an image file's bytes with its size checks, the "inject://" source
// names and the transform slot stride.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/image_decode.h"

namespace kt::ui {

float SrgbByteToLinear(uint8_t value);
uint8_t LinearToSrgbByte(float linear);

// Premultiplies tightly packed sRGB RGBA pixels by their alpha in linear light:
// stored = enc(dec(c) x a). Opaque pixels stay as they are; fully transparent ones become 0.
void PremultiplySrgbPixels(uint8_t* rgba, std::size_t pixelCount);

// Why a texture of w x h with `byteCount` bytes of pixels cannot be made, or empty when it can:
// a side below 1 or above `maxDimension`, or fewer than w x h x 4 bytes (in 64-bit maths).
std::string UiTextureSizeProblem(int64_t width, int64_t height, std::size_t byteCount,
                                 uint32_t maxDimension);

using kt::ImageContainerProblem;

// An image file decoded for the interface: 8-bit RGBA, premultiplied in linear light.
struct UiImage {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    std::string error;  // the decoder's reason or the size problem when not ok
};

// Decodes a PNG or JPEG file (the formats of interface images and map tiles); other formats and
// 16-bit images are refused. The size in the header is checked against `maxDimension` before
// any pixel is decoded.
UiImage DecodeUiImage(std::span<const uint8_t> bytes, uint32_t maxDimension);

// The largest image file the interface reads.
constexpr std::size_t kMaxUiImageFileBytes = 64u << 20;

// For a texture source: true with `name` set when it is at least 10 characters long and begins
// with "inject://"; the name is the rest, cut at the first '?'. "inject://" alone is a file.
bool InjectedTextureName(const std::string& source, std::string& name);
// The file path of a source that is not injected: the source cut at the first '?'.
std::string TextureFilePath(const std::string& source);

// 72 bytes (a 4 x 4 matrix and a translation) rounded up to the device's uniform offset
// alignment; a reported alignment of 0 counts as 1.
uint32_t TransformSlotStride(uint64_t minUniformBufferOffsetAlignment);

}  // namespace kt::ui
