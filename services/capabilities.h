#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct CapabilitiesResult {
    bool ok = false;    // status 200 and an LLSD map was read
    std::string error;  // empty on success
    std::map<std::string, std::string>
        capabilities;  // every name the reply holds, also unasked ones
};

// The 26 capability names the seed request asks for, in the order they are sent.
const std::vector<std::string>& WantedCapabilityNames();

// Posts the wanted names to a region's seed capability and reads the name-to-URL map. Blocking,
// callable from any thread, no retry. Only the reply's size is logged: capability URLs grant
// access by themselves.
CapabilitiesResult RequestCapabilities(const std::string& seedUrl);

// "scheme://host[:port]" of a URL, the most of a capability URL a log line may show: user name,
// password, path, query and fragment are left out. A text that is not an absolute URL with an
// authority gives "(unparsable URL)".
std::string UrlOrigin(std::string_view url);

// The host and port named by a URL: the text after "://" (from the start when there is none) up
// to the first "/", "?" or "#", without user information; an IPv6 literal loses its brackets.
// The port is kept only when it is a decimal number 1..65535; otherwise it is 0 (missing). Never
// fails: an unreadable authority gives an empty host.
struct UrlAuthority {
    std::string host;
    uint16_t port = 0;
};
UrlAuthority ParseUrlAuthority(std::string_view url);

}  // namespace kt
