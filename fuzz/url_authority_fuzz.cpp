// URL authorities as capability and seed URLs from the grid carry them: any bytes in, a host and
// a port in range out, and the log form of the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/capabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kt::UrlAuthority authority = kt::ParseUrlAuthority(text);
    if (authority.host.size() > size) std::abort();
    if (authority.host.find_first_of("/?#@") != std::string::npos) std::abort();
    kt::UrlOrigin(text);
    return 0;
}
