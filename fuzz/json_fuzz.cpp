#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

namespace {

// Writes a parsed value and parses the text back; the writer's own output must always parse.
kt::JsonValue RoundTrip(const kt::JsonValue& value, std::string& written) {
    written.clear();
    value.Write(written, 0);
    kt::JsonParseResult back = kt::ParseJson(written);
    if (!back.ok) std::abort();
    return back.value;
}

}  // namespace

// Parses the input. A value that parses must write out as valid JSON, and once its numbers have
// been rounded by one trip through the writer, further trips must give the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kt::JsonParseResult first = kt::ParseJson(text);
    if (!first.ok) {
        if (first.error.empty()) std::abort();
        return 0;
    }
    std::string once, twice, thrice;
    kt::JsonValue second = RoundTrip(first.value, once);
    kt::JsonValue third = RoundTrip(second, twice);
    RoundTrip(third, thrice);
    if (twice != thrice) std::abort();
    return 0;
}
