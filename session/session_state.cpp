#include "session/session_state.h"

namespace kt::session {

std::atomic<bool> quitRequested{false};

SessionState::SessionState() = default;

SessionState::~SessionState() { tasks.Shutdown(); }

}  // namespace kt::session
