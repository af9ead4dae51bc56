#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/hud_listeners.h"
#include "ui/quick_chat_listener.h"

namespace Rml {
class Context;
}

namespace kt::audio {
class ParcelAudioPlayer;
}

namespace kt::session {
struct SessionState;
}

namespace kt::app {

// Logs the seed capability reply (its count and every entry, each URL shown only as its
// origin: a capability URL grants access by itself) and hands each capability to the part of
// the session that uses it, writing one "Capabilities OK." line or one "not offered" line per
// name as the session set-up does. Starts what the capabilities feed: the script syntax load
// (SimulatorFeatures), the first materials fetch (RenderMaterials), the sky (ExtEnvironment, the
// default sky without), the display-name worker (GetDisplayNames) and the event-queue poll
// (EventQueueGet).
void ApplySeedCapabilities(const std::map<std::string, std::string>& capabilities,
                           session::SessionState& state, std::ostream& log);

// Starts the mesh and animation workers on the account's asset cache with the asset URLs the
// capabilities gave; nothing when they already run.
void StartAssetWorkers(session::SessionState& state);

// What the program lends the session before its circuit connects. Pointers may be null
// (headless tests); the session then goes without that piece.
struct SessionShell {
    Rml::Context* uiContext = nullptr;  // the interface's context "main": windows load into it
    std::string loginUri;               // the world map's tile server when the grid names none
    audio::ParcelAudioPlayer* parcelAudio = nullptr;
    // The audio devices the settings window offers (playback, capture).
    std::function<std::vector<std::string>()> listPlaybackDevices;
    std::function<std::vector<std::string>()> listCaptureDevices;
    // The local addresses voice may gather candidates on; empty: every address.
    std::vector<std::string> voiceIceAddresses;
};

// The shell's side of a session: the heads-up display's listeners and the settings applier,
// wired to the session's handlers. Owned by `main` for the whole session; it must outlive the
// interface's context (a destroyed element detaches its listeners).
class SessionWiring {
public:
    explicit SessionWiring(LoopState& loop);
    SessionWiring(const SessionWiring&) = delete;
    SessionWiring& operator=(const SessionWiring&) = delete;

    // Gives the root circuit every handler and the session every slot the shell fills: the
    // renderer's objects, the interface context, the login URI, the audio devices, the settings
    // change, the parcel music player, the media surface's closing and the heads-up display's
    // listeners with their callbacks. Call once, before the circuit connects.
    void Wire(session::SessionState& state, const SessionShell& shell);

    HudListeners hudListeners;
    SettingsApplier settingsApplier;

private:
    // Starts the voice session and connects the talk and lock buttons, the settings' voice
    // slots and the voice orbs to it.
    void WireVoice(session::SessionState& state, const SessionShell& shell);

    LoopState& loop_;
    // The quick chat field's Return (the display's listeners cover its button only).
    std::function<void(const std::string& text)> quickChat_;
    ui::QuickChatKeyListener quickChatKey_;
};

}  // namespace kt::app
