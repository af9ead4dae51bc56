#pragma once

#include <map>
#include <ostream>
#include <string>

namespace kt::session {
struct SessionState;
}

namespace kt::app {

// Logs the seed capability reply (its count and every entry, each URL shown only as its
// origin: a capability URL grants access by itself) and hands each capability to the part of
// the session that uses it, writing one "Capabilities OK." line or one "not offered" line per
// name as the session set-up does. Starts the event-queue poll when EventQueueGet is offered.
void ApplySeedCapabilities(const std::map<std::string, std::string>& capabilities,
                           session::SessionState& state, std::ostream& log);

}  // namespace kt::app
