#pragma once

// The first arrival creates the session's long-lived windows and installs their callbacks; each
// window and each callback is made once per process (a step finds its window or its member in
// place and leaves it). The heads-up display's listeners belong to the shell, which takes their
// callbacks from MakeHudCallbacks.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/settings.h"
#include "core/uuid.h"

namespace kt::session {

struct SessionState;

// Before the world map's grid cell is known: the inventory window (its skeleton, fetch
// capability and cache folder), the script editor, the edit window and the pie menu with its
// closing callback.
void CreateEarlyWindows(SessionState& state);
// After the arrival's grid cell (gx, gy) is known: the world map, chat, people, groups, About,
// pay and settings windows.
void CreateLateWindows(SessionState& state, uint32_t gridX, uint32_t gridY);
// Once the session's settings are loaded: the settings window's values and audio devices, and
// its change callback.
void WireSettingsWindow(SessionState& state);
// The callbacks whose handlers are the chat, name, profile, group and script handlers'.
void WireSocialCallbacks(SessionState& state);

// The dock's and menu's small handlers. Each does nothing while its window does not exist.
void ToggleInventoryFloater(SessionState& state);
void ToggleWorldMapFloater(SessionState& state);
void ToggleChatFloater(SessionState& state);
void ToggleSettingsFloater(SessionState& state);
// Shows or hides the groups window; shown, it asks for the agent's own profile, whose reply
// carries the group list.
void ToggleGroupsFloater(SessionState& state);
// The people window's profile action: the in-app link dispatcher's profile member.
void OpenProfileFromPeople(const Uuid& agentId, const std::string& name);
// The settings window's change: handed to the shell, previous settings first.
void ForwardSettingsChanged(SessionState& state, const settings::AppSettings& previous,
                            const settings::AppSettings& current);

// The callbacks of the heads-up display's listeners. Empty where the handler is not built.
struct HudCallbacks {
    // Dock buttons in order: inventory, world map, chat, settings, About, people, groups.
    std::array<std::function<void()>, 7> dock;
    std::function<void()> menuBar;
    std::function<void(const std::string& text)> quickChat;
    std::function<void()> quickChatButton;
};
HudCallbacks MakeHudCallbacks(SessionState& state);

}  // namespace kt::session
