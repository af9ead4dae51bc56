#pragma once

// Hooks the chat, instant-message, name, presence, profile, group, money and script handlers into
// the root circuit, the event queue and the windows.

namespace kt::session {

struct SessionState;

// The circuit members and event-queue events of these handlers; before the circuit connects.
void WireSocialHandlers(SessionState& state);
// The callbacks of the windows present in `state.social` (chat, people, groups, edit, script
// editor, pay) and the in-app link dispatcher's profile, instant-message and name members; the
// first arrival calls it once the windows exist.
void InstallSocialWindowCallbacks(SessionState& state);
// Destroys the windows these handlers created (profiles, group notices, script dialog and
// permission) and empties the link dispatcher's members;
// shutdown calls it with the other floaters, while the user interface still exists.
void DestroySocialWindows(SessionState& state);

}  // namespace kt::session
