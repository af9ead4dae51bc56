/*
 * Turns image bytes into pixels ready for blending: the shared decoder unpacks the file, then the
 * colours are scaled by alpha in place. The other functions are independent helpers for texture
 * sizes, source names and buffer strides. The only shared state is a lookup table built on first
 * use.
 */
#include "ui/ui_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kt::ui {

namespace {

// Built once, in a thread-safe way as a local static, so that decoding a channel costs a lookup
// instead of a power function.
const std::array<float, 256>& DecodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float c = static_cast<float>(i) / 255.0f;
            t[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

}  // namespace

float SrgbByteToLinear(uint8_t value) { return DecodeTable()[value]; }

uint8_t LinearToSrgbByte(float linear) {
    const float l = std::clamp(linear, 0.0f, 1.0f);
    const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

void PremultiplySrgbPixels(uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i) {
        uint8_t* p = rgba + i * 4;
        const uint8_t a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        // White at alpha 128 becomes 188, not 128: the linear value 0.502 encodes to about 0.737,
        // times 255.
        const float alpha = static_cast<float>(a) / 255.0f;
        for (int c = 0; c < 3; ++c) p[c] = LinearToSrgbByte(SrgbByteToLinear(p[c]) * alpha);
    }
}

std::string UiTextureSizeProblem(int64_t width, int64_t height, std::size_t byteCount,
                                 uint32_t maxDimension) {
    // Must come first: it rules out negative sides before the casts to unsigned below.
    if (width < 1 || height < 1) return "empty size";
    if (width > maxDimension || height > maxDimension) return "larger than the GPU allows";
    // Both sides are at most 2^32, so the product of four bytes per pixel fits in 64 bits.
    const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    if (byteCount < needed) return "fewer pixel bytes than the size needs";
    return {};
}

UiImage DecodeUiImage(std::span<const uint8_t> bytes, uint32_t maxDimension) {
    UiImage image;
    RgbaImage decoded = DecodeImageRgba(bytes, kPngOrJpegImages, maxDimension);
    if (!decoded.ok) {
        image.error = std::move(decoded.error);
        return image;
    }
    image.width = decoded.width;
    image.height = decoded.height;
    image.pixels = std::move(decoded.rgba);
    // One side is widened to size_t first, so the product is not formed in 32 bits.
    PremultiplySrgbPixels(image.pixels.data(), std::size_t{image.width} * image.height);
    image.ok = true;
    return image;
}

bool InjectedTextureName(const std::string& source, std::string& name) {
    static const std::string kScheme = "inject://";
    if (source.size() < kScheme.size() + 1 || source.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    name = source.substr(kScheme.size());
    name = name.substr(0, name.find('?'));
    return true;
}

std::string TextureFilePath(const std::string& source) {
    return source.substr(0, source.find('?'));
}

uint32_t TransformSlotStride(uint64_t minUniformBufferOffsetAlignment) {
    const uint64_t align =
        minUniformBufferOffsetAlignment == 0 ? 1 : minUniformBufferOffsetAlignment;
    // Adding align - 1 before the division rounds up: alignment 64 gives 135 / 64 = 2 slots, so
    // 128; alignment 256 gives 256.
    return static_cast<uint32_t>((72 + align - 1) / align * align);
}

}  // namespace kt::ui
