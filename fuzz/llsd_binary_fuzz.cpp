// Feeds arbitrary bytes to the binary LLSD reader: no crash, no out-of-bounds read, no allocation
// driven by a count in the data, and a failure always carries its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/llsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::LlsdParseResult result = kt::ParseLlsdBinary(data, size);
    if (result.ok == !result.error.empty()) std::abort();
    if (result.ok) {
        (void)result.value.AsString();
        (void)result.value.AsInteger();
        (void)result.value.AsBinary();
    }
    return 0;
}
