/*
 * Asks a region's seed capability for a fixed list of names and hands back the map of names to
 * URLs, and takes URLs apart for connecting and for logging. Both URL readers rely on
 * SplitAuthority to drop user information and separate the host from the port text, but they
 * differ in strictness. ParseUrlAuthority keeps what it can read and leaves the rest empty or 0,
 * while UrlOrigin gives one fixed text as soon as a part fails its checks.
 */
#include "services/capabilities.h"

#include <iostream>

#include "core/http.h"
#include "core/llsd.h"

namespace kt {

const std::vector<std::string>& WantedCapabilityNames() {
    // Built on the first call and returned by reference afterwards. C++ constructs a
    // function-local static once even when several threads arrive together, so no lock is needed
    // here.
    static const std::vector<std::string> names = {
        "GetTexture",
        "GetMesh",
        "GetMesh2",
        "ViewerAsset",
        "EventQueueGet",
        "FetchInventoryDescendents2",
        "FetchInventory2",
        "WebFetchInventoryDescendents",
        "FetchLibDescendents2",
        "FetchLib2",
        "UpdateAgentInformation",
        "UpdateAvatarAppearance",
        "UpdateScriptAgent",
        "UpdateScriptTask",
        "NewFileAgentInventory",
        "CopyInventoryFromNotecard",
        "ObjectMedia",
        "ObjectMediaNavigate",
        "SimulatorFeatures",
        "LSLSyntax",
        "GetDisplayNames",
        "RenderMaterials",
        "ExtEnvironment",
        "ParcelVoiceInfoRequest",
        "ProvisionVoiceAccountRequest",
        "VoiceSignalingRequest",
    };
    return names;
}

CapabilitiesResult RequestCapabilities(const std::string& seedUrl) {
    CapabilitiesResult result;
    HttpResponse http = HttpPost(seedUrl, "application/llsd+xml",
                                 WriteLlsdStringArray(WantedCapabilityNames()), 0, {});
    // The checks run from the outside in: the exchange itself, then the status, then the body. The
    // result's ok stays false until the very end, so each early return only has to fill in the
    // error.
    if (!http.ok) {
        result.error = "HTTP request failed: " + http.error;
        return result;
    }
    if (http.status != 200) {
        result.error = "Capabilities request returned HTTP " + std::to_string(http.status);
        return result;
    }
    std::cout << "[Capabilities] raw response (" << http.body.size() << " bytes):" << std::endl;
    LlsdStringMapResult map = ParseLlsdXmlStringMap(http.body);
    if (!map.ok) {
        result.error = "Failed to parse LLSD response: " + map.error;
        return result;
    }
    result.capabilities = std::move(map.values);
    result.ok = true;
    return result;
}

}  // namespace kt

namespace kt {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits the authority at the start of `text` (up to the first "/", "?" or "#") into the host
// (brackets of an IPv6 literal kept) and what follows it (empty, or ":" and the port). The user
// information ends at the last '@' of the authority; it is dropped, so it never reaches a log
// line or a connection. False for an unclosed bracket.
bool SplitAuthority(std::string_view text, std::string_view& host, std::string_view& rest) {
    // The cut comes before the search for '@', so an '@' inside a path or query is not taken for
    // the end of the user information. Without any of the three characters, substr receives npos
    // and keeps the whole text.
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Brackets are handled first because an IPv6 literal has colons of its own: "[::1]:9000" must
    // split into "[::1]" and ":9000", whereas the first colon lies inside the address.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        rest =
            portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
    }
    return true;
}

}  // namespace

UrlAuthority ParseUrlAuthority(std::string_view url) {
    UrlAuthority out;
    size_t scheme = url.find("://");
    std::string_view text = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    std::string_view host;
    std::string_view rest;
    if (!SplitAuthority(text, host, rest)) return out;
    // SplitAuthority returns a host beginning with '[' only together with its closing ']', so one
    // character can be taken off each end.
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    out.host = std::string(host);
    // The rest must be a colon and one to five digits. Five digits reach at most 99999, so the sum
    // cannot overflow before the range test; "65536" gets that far and still leaves the port 0.
    // The host is already stored and survives each of these returns.
    if (rest.size() < 2 || rest.front() != ':' || rest.size() > 6) return out;
    uint32_t port = 0;
    for (char c : rest.substr(1)) {
        if (!IsDigit(c)) return out;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port >= 1 && port <= 65535) out.port = static_cast<uint16_t>(port);
    return out;
}

std::string UrlOrigin(std::string_view url) {
    static const std::string kUnparsable = "(unparsable URL)";
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://" and the authority.
    size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos || !IsAlpha(url[0])) return kUnparsable;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return kUnparsable;
    }
    // This check also protects the substr further down: with both slashes present, colon + 3 is at
    // most the URL's size, and substr throws for a start beyond it.
    if (url.substr(colon + 1, 2) != "//") return kUnparsable;
    std::string_view host;
    std::string_view rest;
    if (!SplitAuthority(url.substr(colon + 3), host, rest)) return kUnparsable;
    if (host.empty()) return kUnparsable;
    std::string origin;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        // Only the scheme is lowercased, so "HTTPS" becomes "https"; the host is copied with its
        // case unchanged.
        origin.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    origin += "://";
    origin += host;
    if (!rest.empty()) {
        if (rest.front() != ':') return kUnparsable;
        std::string_view port = rest.substr(1);
        for (char c : port) {
            if (!IsDigit(c)) return kUnparsable;
        }
        // A colon without digits is accepted and left out, so "host:" and "host" give the same
        // origin. Digits are copied as they stand, without the range test of ParseUrlAuthority.
        if (!port.empty()) {
            origin += ':';
            origin += port;
        }
    }
    return origin;
}

}  // namespace kt
