// Terse, cached, properties, animation and land bodies.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msg/object_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kt::fuzzing::DecodeOrReaderError;
    std::span<const uint8_t> body(data, size);
    DecodeOrReaderError(kt::msg::DecodeTerseUpdateMsg, body);
    DecodeOrReaderError(kt::msg::DecodeObjectUpdateCachedMsg, body);
    DecodeOrReaderError(kt::msg::DecodeLayerDataMsg, body);
    // Called without the wrapper the three decoders above go through, so an exception thrown by
    // either of these two leaves the entry point and ends the fuzz run as a crash.
    kt::msg::DecodeObjectPropertiesMsg(body);
    kt::msg::DecodeAvatarAnimationMsg(body);
    return 0;
}
