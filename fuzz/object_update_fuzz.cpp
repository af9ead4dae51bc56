// Full and compressed object updates: every input must decode or fail with the reader error.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "msg/object_update.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kt::fuzzing::DecodeOrReaderError;
    std::span<const uint8_t> body(data, size);
    DecodeOrReaderError(kt::msg::DecodeObjectUpdateMsg, body);
    DecodeOrReaderError(kt::msg::DecodeObjectUpdateCompressedMsg, body);
    kt::msg::DecodeObjectData(body);
    return 0;
}
