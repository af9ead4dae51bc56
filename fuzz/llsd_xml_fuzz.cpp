// Feeds arbitrary text to the LLSD XML readers: the general reader and the seed-capability map
// reader must never crash, hang or read out of bounds, and must report failure with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/llsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kt::LlsdParseResult result = kt::ParseLlsdXml(text);
    if (result.ok == !result.error.empty()) std::abort();
    if (result.ok) {
        // Exercise the accessors on whatever came out.
        (void)result.value.AsString();
        (void)result.value.AsInteger();
        (void)result.value.AsReal();
        (void)result.value.AsBinary();
    }
    kt::LlsdStringMapResult map = kt::ParseLlsdXmlStringMap(text);
    if (map.ok == !map.error.empty()) std::abort();
    return 0;
}
