// Full and compressed object updates: every input must decode or fail with the reader error.
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "msg/object_update.h"

// The decoders log "stopping early" lines for most inputs; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> body(data, size);
    try {
        kt::msg::DecodeObjectUpdateMsg(body);
    } catch (const std::runtime_error&) {
    }
    try {
        kt::msg::DecodeObjectUpdateCompressedMsg(body);
    } catch (const std::runtime_error&) {
    }
    kt::msg::DecodeObjectData(body);
    return 0;
}
