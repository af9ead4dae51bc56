// Terse, cached, properties, animation and land bodies.
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "msg/object_messages.h"

// The decoders log "stopping early" lines for most inputs; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> body(data, size);
    try {
        kt::msg::DecodeTerseUpdateMsg(body);
    } catch (const std::runtime_error&) {
    }
    try {
        kt::msg::DecodeObjectUpdateCachedMsg(body);
    } catch (const std::runtime_error&) {
    }
    try {
        kt::msg::DecodeLayerDataMsg(body);
    } catch (const std::runtime_error&) {
    }
    kt::msg::DecodeObjectPropertiesMsg(body);
    kt::msg::DecodeAvatarAnimationMsg(body);
    return 0;
}
