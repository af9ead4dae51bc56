// The one translation unit of the system's stb_image header. Only the PNG and JPEG readers are
// compiled, and every function of the header stays private to this file. AddressSanitizer and
// the fuzzers see inside the decoder; UndefinedBehaviorSanitizer does not (see CMakeLists.txt).
#include "core/stb_image_build.h"

#include <cstddef>

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#pragma clang diagnostic ignored "-Wunused-parameter"
#pragma clang diagnostic ignored "-Wsign-compare"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace kt::stb {

namespace {

// Callers bound the size to INT_MAX before any call.
int Length(std::span<const uint8_t> bytes) { return static_cast<int>(bytes.size()); }

}  // namespace

bool Is16Bit(std::span<const uint8_t> bytes) {
    return stbi_is_16_bit_from_memory(bytes.data(), Length(bytes)) != 0;
}

bool Info(std::span<const uint8_t> bytes, int* width, int* height, int* channels) {
    return stbi_info_from_memory(bytes.data(), Length(bytes), width, height, channels) != 0;
}

std::vector<uint8_t> LoadRgba(std::span<const uint8_t> bytes, int* width, int* height) {
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), Length(bytes), width, height, &channels, 4);
    if (!pixels) return {};
    std::vector<uint8_t> out(pixels, pixels + std::size_t(*width) * std::size_t(*height) * 4);
    stbi_image_free(pixels);
    return out;
}

const char* FailureReason() { return stbi_failure_reason(); }

}  // namespace kt::stb
