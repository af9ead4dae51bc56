#include "services/capabilities.h"

#include <iostream>

#include "core/http.h"
#include "core/llsd.h"

namespace kt {

const std::vector<std::string>& WantedCapabilityNames() {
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

}  // namespace

std::string UrlOrigin(std::string_view url) {
    static const std::string kUnparsable = "(unparsable URL)";
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://" and the authority.
    size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos || !IsAlpha(url[0])) return kUnparsable;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return kUnparsable;
    }
    if (url.substr(colon + 1, 2) != "//") return kUnparsable;
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The user information ends at the last '@' of the authority; it never reaches the log.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return kUnparsable;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        rest =
            portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
    }
    if (host.empty()) return kUnparsable;
    std::string origin;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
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
        if (!port.empty()) {
            origin += ':';
            origin += port;
        }
    }
    return origin;
}

}  // namespace kt
