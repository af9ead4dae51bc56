/*
 * Turns an HTTP reply into an LLSD value in two steps that callers can also run separately:
 * exchange and status first, then the body.
 */
#include "services/capability_reply.h"

namespace kt {

bool CheckCapabilityReply(const HttpResponse& response, std::string& error) {
    if (!response.ok) {
        error = "HTTP request failed: " + response.error;
        return false;
    }
    if (response.status != 200) {
        error = "HTTP status " + std::to_string(response.status);
        return false;
    }
    return true;
}

bool ParseCapabilityLlsd(const std::string& body, LlsdValue& value, std::string& error) {
    LlsdParseResult parsed = ParseLlsdXml(body);
    if (!parsed.ok) {
        error = "LLSD parse failed: " + parsed.error;
        return false;
    }
    // Assigned only after a good parse, so on failure the caller's value keeps what it held.
    value = std::move(parsed.value);
    return true;
}

bool ReadCapabilityReply(const HttpResponse& response, LlsdValue& value, std::string& error) {
    return CheckCapabilityReply(response, error) &&
           ParseCapabilityLlsd(response.body, value, error);
}

}  // namespace kt
