#pragma once

#include <string>

#include "core/http.h"
#include "core/llsd.h"

namespace kt {

// The first checks most capability clients make of a reply: a response arrived ("HTTP request
// failed: " + the client's error text) with status 200 ("HTTP status " + the status). True when
// both hold; otherwise false with `error` set.
bool CheckCapabilityReply(const HttpResponse& response, std::string& error);

// Reads a reply body as LLSD XML; false with "LLSD parse failed: " + the reader's text.
bool ParseCapabilityLlsd(const std::string& body, LlsdValue& value, std::string& error);

// Both of the above in turn.
bool ReadCapabilityReply(const HttpResponse& response, LlsdValue& value, std::string& error);

}  // namespace kt
