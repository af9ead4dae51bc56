#pragma once

// Hooks the chat, instant-message, name, presence, group, money and script handlers into the
// root circuit, the event queue and the windows.

namespace kt::session {

struct SessionState;

// The circuit members and event-queue events of these handlers; before the circuit connects.
void WireSocialHandlers(SessionState& state);
// The callbacks of the windows present in `state.social` (chat, people, groups, edit, script
// editor, pay); the first arrival calls it once the windows exist.
void InstallSocialWindowCallbacks(SessionState& state);
// Destroys the windows these handlers created (group notices, script dialog and permission);
// shutdown calls it with the other floaters, while the user interface still exists.
void DestroySocialWindows(SessionState& state);

}  // namespace kt::session
