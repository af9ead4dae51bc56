/*
 * Creates the session's windows in two passes and connects them to the rest of the program through
 * callback members. The early pass needs the interface context and the login response; the late
 * pass also needs the arrival's grid cell, and it ends by handing the social windows to
 * WireSocialCallbacks. WireSettingsWindow has to follow the late pass, because it does nothing
 * until the settings window exists. The callbacks keep raw window pointers or a reference to the
 * state that owns the windows, so these must live as long as a callback can run.
 */
#include "session/window_wiring.h"

#include <vector>

#include "render/vulkan_context.h"
#include "session/chat_handlers.h"
#include "session/map_search.h"
#include "session/money_handlers.h"
#include "session/name_handlers.h"
#include "session/pie_actions.h"
#include "session/profile_handlers.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "session/teleport.h"
#include "ui/about_floater.h"
#include "ui/app_url.h"
#include "ui/chat_floater.h"
#include "ui/edit_floater.h"
#include "ui/groups_floater.h"
#include "ui/inventory_floater.h"
#include "ui/pay_floater.h"
#include "ui/people_floater.h"
#include "ui/pie_menu.h"
#include "ui/script_editor_floater.h"
#include "ui/settings_floater.h"
#include "ui/world_map_floater.h"

namespace kt::session {

namespace {

// Creates the window once and loads its document into the interface's context. A window whose
// document does not load still exists; its operations then do nothing.
template <typename Window>
Window* Create(SessionState& state, std::unique_ptr<Window>& slot) {
    // Null means the window was already there, not that creation failed. Callers put their
    // first-time setup inside an if on the result, so a second pass leaves the window's contents
    // alone.
    if (slot) return nullptr;
    slot = std::make_unique<Window>();
    slot->Load(state.uiContext);
    return slot.get();
}

// The map window must already be in state.floaters, because the lambdas copy its raw pointer here
// and use it unchecked later. A slot that is already filled keeps its function.
void WireWorldMapSlots(SessionState& state) {
    WindowSlots& w = state.windows;
    ui::WorldMapFloater* map = state.floaters.worldMap.get();
    if (!w.worldMapSetCurrentRegion) {
        w.worldMapSetCurrentRegion = [map](const std::string& name, uint32_t x, uint32_t y) {
            // The slot carries 32-bit grid coordinates and the window takes 16-bit ones, so the
            // cast keeps the low 16 bits: 1000 stays 1000, while 65536 would become 0.
            map->SetCurrentRegion(name, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        };
    }
    if (!w.worldMapSetStatus) {
        w.worldMapSetStatus = [map](const std::string& text) { map->SetStatus(text); };
    }
    if (!w.worldMapSetSearchResults) {
        w.worldMapSetSearchResults = [map](const msg::MapBlockReplyMsg& reply) {
            map->SetSearchResults(reply);
        };
    }
}

}  // namespace

// The login response must be filled in before the first call: the inventory gets its root folder,
// skeleton and agent id from it only when the window is created.
void CreateEarlyWindows(SessionState& state) {
    // Windows need the interface; a session without one (handler tests) has none.
    if (!state.uiContext) return;
    SessionFloaters& f = state.floaters;
    if (ui::InventoryFloater* inventory = Create(state, f.inventory)) {
        const LoginResponse& login = state.loginResponse;
        inventory->LoadSkeleton(login.inventoryRoot, login.inventorySkeleton);
        inventory->SetFetchCapability(state.fetchInventoryUrl, login.agentId);
        inventory->SetCacheDirectory(state.assetCacheDir);
        // The call above runs only at creation, so this slot is a way for a URL obtained
        // afterwards to reach the existing window.
        if (!state.windows.inventorySetFetchCapability) {
            state.windows.inventorySetFetchCapability = [inventory](const std::string& url,
                                                                    const Uuid& agent) {
                inventory->SetFetchCapability(url, agent);
            };
        }
    }
    Create(state, f.scriptEditor);
    Create(state, f.edit);
    if (!f.pieMenu) {
        f.pieMenu = std::make_unique<ui::PieMenu>();
        f.pieMenu->Load(state.uiContext);
    }
    // Checked apart from the creation above, so a pie menu that was put in place without a closing
    // callback still gets one.
    if (!f.pieMenu->onHidden) {
        f.pieMenu->onHidden = [&state] { OnPieMenuClosed(state.rootCircuit, state.selection); };
    }
}

void CreateLateWindows(SessionState& state, uint32_t gridX, uint32_t gridY) {
    if (!state.uiContext) return;
    SessionFloaters& f = state.floaters;
    const LoginResponse& login = state.loginResponse;

    // The grid cell is read only on the pass that creates the map; a later change of region can
    // reach the window through its worldMapSetCurrentRegion slot.
    if (!f.worldMap) {
        f.worldMap = std::make_unique<ui::WorldMapFloater>();
        ui::WorldMapFloater& map = *f.worldMap;
        map.SetMapServer(login.mapServerUrl.empty() ? state.loginUri : login.mapServerUrl,
                         login.simIp, state.assetCacheDir);
        map.Load(state.uiContext);
        map.SetCurrentRegion(state.regionName, static_cast<uint16_t>(gridX),
                             static_cast<uint16_t>(gridY));
        msg::Circuit* circuit = &state.rootCircuit;
        const uint16_t x = static_cast<uint16_t>(gridX);
        const uint16_t y = static_cast<uint16_t>(gridY);
        map.onSearchRegion = [circuit, x, y](const std::string& text) {
            SearchMapRegions(*circuit, x, y, text);
        };
        map.onTeleport = [&state](uint64_t handle, const glm::vec3& position) {
            RequestTeleport(state, handle, position);
        };
        WireWorldMapSlots(state);
    }

    if (ui::ChatFloater* chat = Create(state, f.chat)) {
        std::string name = login.firstName;
        // The separating space comes only with a last name, so a single name gets no trailing
        // space.
        if (!login.lastName.empty()) name += " " + login.lastName;
        chat->SetUser(name, state.appDataDir);
    }

    if (ui::PeopleFloater* people = Create(state, f.people)) {
        people->SetFriends(login.buddyList);
        std::vector<Uuid> buddies;
        buddies.reserve(login.buddyList.size());
        for (const BuddyListEntry& b : login.buddyList) buddies.push_back(b.buddyId);
        state.rootCircuit.SendRequestOnlineNotification(buddies);
    }

    if (ui::GroupsFloater* groups = Create(state, f.groups)) {
        groups->Hide();
        groups->SetGroupsFromLogin(login.groups, login.activeGroupId, "");
    }

    if (ui::AboutFloater* about = Create(state, f.about)) {
        about->Hide();
        if (state.vulkan) about->SetPhysicalDevice(state.vulkan->physicalDevice);
    }

    if (ui::PayFloater* pay = Create(state, f.pay)) {
        pay->Hide();
        // A balance can be known before this window exists, and moneyBalanceKnown tells a real
        // balance of zero from one that is not known yet.
        if (state.moneyBalanceKnown) pay->SetBalance(state.moneyBalance);
    }

    Create(state, f.settings);
    // Runs on every pass and after the Create calls, because it copies the raw window pointers;
    // called earlier, it would copy null for windows not made yet.
    WireSocialCallbacks(state);
}

void WireSettingsWindow(SessionState& state) {
    ui::SettingsFloater* window = state.floaters.settings.get();
    if (!window) return;
    // Values and device lists are pushed on every call, so calling again refreshes the window. On
    // the first call the change callback below is not installed yet, so this fill is not forwarded
    // by it.
    window->SetSettings(state.settings);
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    if (state.windows.listPlaybackDevices) outputs = state.windows.listPlaybackDevices();
    if (state.windows.listCaptureDevices) inputs = state.windows.listCaptureDevices();
    window->SetAudioDevices(outputs, inputs);
    if (!window->onSettingsChanged) {
        window->onSettingsChanged = [&state](const settings::AppSettings& previous,
                                             const settings::AppSettings& current) {
            ForwardSettingsChanged(state, previous, current);
        };
    }
}

void WireSocialCallbacks(SessionState& state) {
    SessionFloaters& f = state.floaters;
    SocialState& social = state.social;
    social.chat = f.chat.get();
    social.people = f.people.get();
    social.groups = f.groups.get();
    social.pay = f.pay.get();
    social.edit = f.edit.get();
    social.scriptEditor = f.scriptEditor.get();
    social.about = f.about.get();
    InstallSocialWindowCallbacks(state);
    if (f.people && !f.people->onOpenProfile) {
        f.people->onOpenProfile = [](const Uuid& id, const std::string& name) {
            OpenProfileFromPeople(id, name);
        };
    }
}

void ToggleInventoryFloater(SessionState& state) {
    if (state.floaters.inventory) state.floaters.inventory->Toggle();
}

void ToggleWorldMapFloater(SessionState& state) {
    if (state.floaters.worldMap) state.floaters.worldMap->Toggle();
}

void ToggleChatFloater(SessionState& state) {
    if (state.floaters.chat) state.floaters.chat->Toggle();
}

void ToggleSettingsFloater(SessionState& state) {
    if (state.floaters.settings) state.floaters.settings->Toggle();
}

void ToggleGroupsFloater(SessionState& state) {
    ui::GroupsFloater* groups = state.floaters.groups.get();
    if (!groups) return;
    // Shown, the window asks for the agent's own profile through its refresh callback (the
    // reply lists the groups); hidden, nothing.
    groups->Toggle();
}

void OpenProfileFromPeople(const Uuid& agentId, const std::string& name) {
    ui::KgUrlDispatcher& dispatcher = ui::KgUrlDispatcher::Instance();
    // The handler is looked up at the click, so it may be installed after the people window was
    // wired; with none installed the click does nothing.
    if (dispatcher.onOpenProfile) dispatcher.onOpenProfile(agentId, name);
}

void ForwardSettingsChanged(SessionState& state, const settings::AppSettings& previous,
                            const settings::AppSettings& current) {
    if (state.windows.settingsChanged) state.windows.settingsChanged(previous, current);
}

// The toggles look their window up when they run, so these callbacks can be made before the
// windows exist. The state is held by reference and must outlive them.
HudCallbacks MakeHudCallbacks(SessionState& state) {
    HudCallbacks c;
    c.dock[0] = [&state] { ToggleInventoryFloater(state); };
    c.dock[1] = [&state] { ToggleWorldMapFloater(state); };
    c.dock[2] = [&state] { ToggleChatFloater(state); };
    c.dock[3] = [&state] { ToggleSettingsFloater(state); };
    c.dock[4] = [&state] { ShowAboutInfo(state); };
    c.dock[5] = [&state] { RequestOnlineNotifications(state); };
    c.dock[6] = [&state] { ToggleGroupsFloater(state); };
    c.menuBar = [&state] { ToggleAdminStatus(state); };
    c.quickChat = [&state](const std::string& text) { ParseChatInput(state, text); };
    c.quickChatButton = [&state] { ToggleChatFloater(state); };
    return c;
}

}  // namespace kt::session
