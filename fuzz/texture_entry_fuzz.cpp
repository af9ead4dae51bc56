// TextureEntry blobs never fail; appearance bodies fail only with the reader error.
#include <cstdint>
#include <stdexcept>

#include "msg/texture_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> blob(data, size);
    kt::msg::DecodeTextureEntry(blob);
    try {
        kt::msg::DecodeAvatarAppearance(blob);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
