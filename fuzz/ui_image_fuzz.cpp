// Image files that documents name may come from anywhere on disk: decode any bytes as the
// interface does before an upload, and check what would reach the GPU.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ui/ui_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kMaxDimension = 2048;
    const kt::ui::UiImage image =
        kt::ui::DecodeUiImage(std::span<const uint8_t>(data, size), kMaxDimension);
    if (!image.ok) {
        if (image.error.empty() || !image.pixels.empty()) __builtin_trap();
        return 0;
    }
    if (image.width < 1 || image.height < 1 || image.width > kMaxDimension ||
        image.height > kMaxDimension)
        __builtin_trap();
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) __builtin_trap();
    // Premultiplied: no colour brighter than its coverage allows, nothing under zero alpha.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const uint8_t a = image.pixels[i + 3];
        const uint8_t limit = kt::ui::LinearToSrgbByte(static_cast<float>(a) / 255.0f);
        for (int c = 0; c < 3; ++c)
            if (image.pixels[i + c] > limit) __builtin_trap();
    }
    return 0;
}
