#include "ui/ui_image.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

namespace kt::ui {

namespace {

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

// The decoder's reason for its last failure; some failures leave it empty.
std::string DecoderReason(const char* fallback) {
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : fallback;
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
        const float alpha = static_cast<float>(a) / 255.0f;
        for (int c = 0; c < 3; ++c) p[c] = LinearToSrgbByte(SrgbByteToLinear(p[c]) * alpha);
    }
}

std::string UiTextureSizeProblem(int64_t width, int64_t height, std::size_t byteCount,
                                 uint32_t maxDimension) {
    if (width < 1 || height < 1) return "empty size";
    if (width > maxDimension || height > maxDimension) return "larger than the GPU allows";
    // Both sides are at most 2^32, so the product of four bytes per pixel fits in 64 bits.
    const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    if (byteCount < needed) return "fewer pixel bytes than the size needs";
    return {};
}

std::string ImageContainerProblem(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (bytes.size() < sizeof kPngSignature ||
        !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
        return {};
    // Each chunk: 4-byte big-endian length, 4-byte type, the data, 4-byte CRC.
    std::size_t pos = sizeof kPngSignature;
    while (bytes.size() - pos >= 8) {
        const uint32_t length = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
                                (uint32_t{bytes[pos + 2]} << 8) | uint32_t{bytes[pos + 3]};
        if (length > bytes.size() - pos - 8 || bytes.size() - pos - 8 - length < 4)
            return "PNG chunk runs past the end of the file";
        const bool end = std::equal(bytes.begin() + pos + 4, bytes.begin() + pos + 8, "IEND");
        pos += 12 + std::size_t{length};
        if (end) break;
    }
    return {};
}

UiImage DecodeUiImage(std::span<const uint8_t> bytes, uint32_t maxDimension) {
    UiImage image;
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        image.error = bytes.empty() ? "empty file" : "file too large";
        return image;
    }
    if (std::string problem = ImageContainerProblem(bytes); !problem.empty()) {
        image.error = std::move(problem);
        return image;
    }
    const int length = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels)) {
        image.error = DecoderReason("unknown image type");
        return image;
    }
    // Refuse before decoding: a small file may declare a huge picture.
    std::string problem =
        UiTextureSizeProblem(w, h, static_cast<std::size_t>(w) * h * 4u, maxDimension);
    if (!problem.empty()) {
        image.error = problem;
        return image;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
    if (!pixels) {
        image.error = DecoderReason("decode failed");
        return image;
    }
    problem = UiTextureSizeProblem(w, h, static_cast<std::size_t>(w) * h * 4u, maxDimension);
    if (!problem.empty()) {
        stbi_image_free(pixels);
        image.error = problem;
        return image;
    }
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    image.pixels.assign(pixels, pixels + count * 4);
    stbi_image_free(pixels);
    PremultiplySrgbPixels(image.pixels.data(), count);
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
    return static_cast<uint32_t>((72 + align - 1) / align * align);
}

}  // namespace kt::ui
