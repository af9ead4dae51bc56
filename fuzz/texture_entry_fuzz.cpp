// TextureEntry blobs never fail; appearance bodies fail only with the reader error.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msg/texture_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> blob(data, size);
    kt::msg::DecodeTextureEntry(blob);
    kt::fuzzing::DecodeOrReaderError(kt::msg::DecodeAvatarAppearance, blob);
    return 0;
}
