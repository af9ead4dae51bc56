#pragma once

// The new root region's capabilities after a crossing or teleport: the seed request runs as a
// task, and the main thread takes the offered URLs over when it returns.

#include <string>

namespace kt::session {

struct SessionState;
struct SeedOutcome;

// Stops the event queue and asks the seed capability on a task. A newer request (or a teleport
// that follows) makes an older answer stale. `logPrefix` names the caller in log lines.
void RequestSeedCapabilitiesAsync(SessionState& state, const std::string& seedUrl,
                                  const std::string& logPrefix);
// Starts the event queue on the offered EventQueueGet and refreshes the asset, voice, inventory,
// appearance and script URLs and the sky. A failed request counts as one that offers nothing.
void ApplySeedCapabilities(SessionState& state, SeedOutcome& outcome);

}  // namespace kt::session
