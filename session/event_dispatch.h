#pragma once

// Event-queue events dispatched by name on the main thread. Events of other parts of the viewer
// (groups, group chat) are registered in SessionState::eventHandlers.

#include "services/event_queue.h"

namespace kt::session {

struct SessionState;

void DispatchEvent(SessionState& state, const EventQueue::Event& event);
// Pops every waiting event and dispatches it; the main loop calls it once per frame.
void PumpEvents(SessionState& state);

}  // namespace kt::session
