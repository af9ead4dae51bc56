/*
 * Brings the session up to date when the region confirms the agent's arrival. Each arrival moves
 * the avatar, chooses a heading, sends the circuit's requests and refreshes the heads-up display,
 * while windows and settings are set up once, guarded by arrivedOnce. Position and look-at come
 * from the network, so they are tested for finite values before use. The steps pass their results
 * on through SessionState, which makes their order matter.
 */
#include "session/arrival.h"

#include <cmath>
#include <iostream>

#include "core/log_text.h"
#include "core/number_text.h"
#include "core/settings.h"
#include "render/swapchain.h"
#include "rml/element_document.h"
#include "session/appearance_request.h"
#include "session/neighbors.h"
#include "session/parcel_media.h"
#include "session/placement.h"
#include "session/region_handlers.h"
#include "session/session_state.h"
#include "session/ui_calls.h"
#include "session/window_wiring.h"

namespace kt::session {

namespace {

std::string Num(double value) { return DoubleToShortText(value); }

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void LoadSessionSettings(SessionState& state) {
    state.settingsFolder = state.userDataDir.string();
    // Asked before the save below creates the file, after which a first run could no longer be
    // told from a later one.
    bool existed = settings::SettingsFileExists(state.settingsFolder);
    std::string message;
    state.settings = settings::LoadSettings(state.settingsFolder, message);
    // Set after loading, so the session starts muted whatever the file says.
    state.settings.micMuted = true;
    if (!message.empty()) std::cout << "[Settings] " << message << "\n";
    if (!existed) {
        // Filled apart from the loaded settings, so a preset that cannot be applied leaves the
        // loaded graphics values as they were.
        settings::GraphicsSettings graphics;
        graphics.shadowsEnabled = true;
        graphics.shadowResolution = 2048;
        graphics.renderDistance = 384.0f;
        std::string error;
        if (settings::ApplyPreset(state.presetsPath, state.settings.graphicsPreset, graphics,
                                  error)) {
            state.settings.graphics = graphics;
        } else {
            std::cout << "[Settings] first run, could not stamp preset \""
                      << state.settings.graphicsPreset << "\": " << error << "\n";
        }
        // Saved even when the preset failed. The next start then finds a file and does not try to
        // stamp the preset again.
        if (!settings::SaveSettings(state.settingsFolder, state.settings, error)) {
            std::cout << "[Settings] first save failed: " << error << "\n";
        }
    }
    const settings::AppSettings& s = state.settings;
    std::cout << "[Settings] " << state.settingsFolder << " preset=" << s.graphicsPreset
              << " vsync=" << (s.vsync ? "on" : "off")
              << " shadows=" << (s.graphics.shadowsEnabled ? "on" : "off")
              << " shadowRes=" << s.graphics.shadowResolution
              << " drawDist=" << Num(s.graphics.renderDistance) << "\n";
    state.mediaEnabled = s.mediaEnabled;
    if (state.swapchain) state.swapchain->SetVsyncPreference(s.vsync);
}

void LoadHud(SessionState& state) {
    // Later arrivals stop here because the document is already loaded. After a failed load the
    // pointer is still null, so the next arrival tries again.
    if (state.hudDocument || !state.loadDocument) return;
    state.hudDocument = state.loadDocument("UI/hud.rml");
    if (!state.hudDocument) return;
    // The listeners of the display's buttons belong to the shell; it attaches them here.
    if (state.windows.attachHudListeners) state.windows.attachHudListeners(state.hudDocument);
    ShowDocument(state.hudDocument);
}

void RefreshHud(SessionState& state) {
    Rml::ElementDocument* hud = state.hudDocument;
    if (!hud) return;
    SetElementText(hud, "region-name",
                   state.regionName.empty() ? "Unknown Region" : state.regionName);
    SetElementClass(hud, "music-button", "disabled", state.parcelMusicUrl.empty());
    UpdateMediaButton(state);
    // Uses the same threshold as the menu text below, so the two agree: at 199 the indicator gets
    // "hidden" and the menu offers the request, at 200 both switch.
    SetElementClass(hud, "god-indicator", "hidden", state.godLevel < 200);
    SetElementText(hud, "menu-request-admin",
                   state.godLevel >= 200 ? "Leave Admin Status" : "Request Admin Status");
}

}  // namespace

void OnAgentMovementComplete(SessionState& state, const msg::AgentMovementCompleteMsg& message) {
    const glm::vec3& p = message.position;
    const glm::vec3& l = message.lookAt;
    std::cout << "Circuit established. Ctrl+C or close the window to log out and exit.\n";
    std::cout << "Avatar position: (" << Num(p.x) << ", " << Num(p.y) << ", " << Num(p.z)
              << ") lookAt=(" << Num(l.x) << ", " << Num(l.y) << ", " << Num(l.z) << ")\n";
    // A position that is not finite skips the avatar move, the camera and the parcel request. The
    // rest of the arrival still runs, so the windows and settings are created all the same.
    const bool placeable = Finite(p);
    if (placeable) {
        // The avatar's object may not be in the scene yet, in which case there is nothing to move.
        // Its velocities are zeroed so that motion from before the arrival does not carry it away
        // from the new position.
        if (SceneObject* avatar = state.scene.FindAvatar(state.loginResponse.agentId)) {
            avatar->position = p;
            avatar->velocity = glm::vec3(0.0f);
            avatar->angularVelocity = glm::vec3(0.0f);
        }
    }
    RequestAvatarAppearance(state);

    float lx = std::isfinite(l.x) ? l.x : 0.0f;
    float ly = std::isfinite(l.y) ? l.y : 0.0f;
    const float loginX = static_cast<float>(state.loginResponse.lookAt.x);
    const float loginY = static_cast<float>(state.loginResponse.lookAt.y);
    // A look-at needs some horizontal length to give a direction: (0.6, 0.8) has length 1 and is
    // usable, (0, 0) is not. The height is left out, since the heading is built from x and y.
    const bool loginUsable =
        std::isfinite(loginX) && std::isfinite(loginY) && std::hypot(loginX, loginY) > 1e-4f;
    if (state.useLoginLookAtOnce) {
        if (loginUsable) {
            std::cout << "  using the login response's look-at (" << Num(loginX) << ","
                      << Num(loginY) << ") over the arrival's (" << Num(lx) << "," << Num(ly)
                      << ")\n";
            lx = loginX;
            ly = loginY;
        }
        // Cleared even when the login look-at was not usable, so a later arrival cannot pick up
        // the old direction.
        state.useLoginLookAtOnce = false;
    }
    // The fallback for an arrival without a direction. A look-at of (NaN, 0) became (0, 0) above,
    // has length 0 and so takes the login values if those are usable.
    if (std::hypot(lx, ly) < 1e-4f && loginUsable) {
        lx = loginX;
        ly = loginY;
    }
    float heading = HeadingFromLookAt(lx, ly, 1e-4f);
    if (placeable) PlaceAvatarCamera(state, p, heading);
    state.arrived = true;
    // An arrival behind the loading screen ends a teleport: the map's "Initiating teleport to
    // ..." is over.
    const bool endsTeleport = state.loadingDocument && state.loadingDocument->IsVisible();
    HideDocument(state.loadingDocument);
    if (endsTeleport && state.windows.worldMapSetStatus) state.windows.worldMapSetStatus("Ready");

    // An empty version keeps the one already stored.
    if (!message.channelVersion.empty()) {
        state.simulatorVersion = message.channelVersion;
        std::cout << "[Region] simulator version: " << SanitizeLogText(state.simulatorVersion)
                  << "\n";
    }
    state.rootCircuit.SendMoneyBalanceRequest();
    state.rootCircuit.SendEconomyDataRequest();
    state.rootCircuit.SendAvatarPropertiesRequest(state.loginResponse.agentId);

    // Taken before the flag is set, so both first-arrival steps below go by the same answer.
    const bool firstArrival = !state.arrivedOnce;
    state.arrivedOnce = true;
    if (firstArrival) CreateEarlyWindows(state);

    // Stored before the offsets are recomputed, because that call is given the state alone and has
    // to find the new region there.
    state.rootRegionHandle = message.regionHandle;
    RecomputeNeighborOffsets(state);
    uint32_t gx = 0;
    uint32_t gy = 0;
    GridCellOf(state.rootRegionHandle, gx, gy);

    if (firstArrival) {
        // These windows need the grid cell, which is known only once the region handle has been
        // split, so they cannot be made with the early ones.
        CreateLateWindows(state, gx, gy);
        if (state.windows.createWindows) state.windows.createWindows();
        LoadSessionSettings(state);
        WireSettingsWindow(state);
    }
    LoadHud(state);
    RefreshHud(state);
    if (placeable) {
        // Asks for a 2 by 2 square around the avatar: at (128, 128) it runs from 127 to 129 on
        // both axes.
        state.rootCircuit.SendParcelPropertiesRequest(p.x - 1.0f, p.y - 1.0f, p.x + 1.0f,
                                                      p.y + 1.0f);
    }
}

}  // namespace kt::session
