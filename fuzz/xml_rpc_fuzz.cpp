// Feeds arbitrary text to the XML-RPC reply reader, which holds the general XML reader: no crash,
// no exception escaping, and a failure always carries its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/xml_rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kt::XmlRpcResponse response = kt::ParseXmlRpcResponse(text);
    if (response.ok == !response.error.empty()) std::abort();
    if (response.ok) {
        (void)response.value.AsString();
        (void)response.value.AsInt();
        (void)response.value.AsDouble();
        (void)response.value.Member("login").AsBoolean();
    }
    return 0;
}
