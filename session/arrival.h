#pragma once

// The agent arrives in a region (after login, a crossing or a teleport): avatar and camera,
// money, profile and parcel requests, the neighbours re-centred; on the first arrival the
// settings, the windows and the heads-up display.

#include "msg/session_decoders.h"

namespace kt::session {

struct SessionState;

void OnAgentMovementComplete(SessionState& state, const msg::AgentMovementCompleteMsg& message);

}  // namespace kt::session
