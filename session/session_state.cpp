/*
 * Defines the quit flag and stops the tasks before the session's members are destroyed.
 */
#include "session/session_state.h"

#include "session/voice_session.h"

namespace kt::session {

std::atomic<bool> quitRequested{false};

SessionState::SessionState() = default;

SessionState::~SessionState() { tasks.Shutdown(); }

}  // namespace kt::session
