#pragma once

// The heads-up display's buttons wired to the session through small event listeners, and the
// application of changed settings (at once) with their file written at most once a second.

#include "rml/core.h"

#include <cstdint>
#include <functional>
#include <string>

#include "app/main_loop.h"
#include "core/settings.h"

namespace Rml {
class Element;
class ElementDocument;
class Event;
}  // namespace Rml

namespace kt::app {

// The dock of window buttons: the first button on the way up from the clicked element picks
// its callback; the bar itself ends the walk.
class DockClickListener : public Rml::EventListener {
public:
    std::function<void()> onInventory, onWorldMap, onChat, onSettings, onAbout, onPeople, onGroups;
    void ProcessEvent(Rml::Event& event) override;
};

class StandClickListener : public Rml::EventListener {
public:
    explicit StandClickListener(bool* standUpRequested) : flag_(standUpRequested) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    bool* flag_;
};

// The top menu: "menu-advanced" toggles its drop-down, "menu-request-admin" asks for (or
// leaves) administrator status and closes it.
class MenuBarListener : public Rml::EventListener {
public:
    std::function<void()> onAdmin;
    void ProcessEvent(Rml::Event& event) override;
};

// Calls its callback with the event and stops the event (quick chat, voice lock).
class EventCallbackListener : public Rml::EventListener {
public:
    std::function<void(Rml::Event&)> callback;
    void ProcessEvent(Rml::Event& event) override;
};
using QuickChatBtnListener = EventCallbackListener;
using VoiceLockListener = EventCallbackListener;

// Push-to-talk: the callback gets "mousedown", "mouseup" or "mouseout".
class VoiceSpeakListener : public Rml::EventListener {
public:
    std::function<void(const std::string& type)> callback;
    void ProcessEvent(Rml::Event& event) override;
};

// The prim media bar: back, forward, reload, stop and home on the surface last clicked.
class MediaBarListener : public Rml::EventListener {
public:
    explicit MediaBarListener(LoopState* loop) : loop_(loop) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    LoopState* loop_;
};

// Calls its callback; the event goes on (media and music buttons).
class ClickCallbackListener : public Rml::EventListener {
public:
    std::function<void()> callback;
    void ProcessEvent(Rml::Event& event) override;
};
using MediaClickListener = ClickCallbackListener;
using MusicClickListener = ClickCallbackListener;

// Every listener of the heads-up display. Destroyed after the interface's context: a
// destroyed element detaches its listeners, so they must still exist then.
struct HudListeners {
    explicit HudListeners(LoopState& loop) : stand(&loop.standUpRequested), mediaBar(&loop) {}
    DockClickListener dock;
    StandClickListener stand;
    MenuBarListener menuBar;
    QuickChatBtnListener quickChat;
    VoiceSpeakListener voiceSpeak;
    VoiceLockListener voiceLock;
    MediaBarListener mediaBar;
    MediaClickListener media;
    MusicClickListener music;

    // Attaches each listener to its element of the document (missing elements are skipped).
    void Attach(Rml::ElementDocument* hud);
};

// Applies changed settings to the session at once and keeps the settings file up to date:
// written when a change has waited a second (so a slider drag writes once), and on Flush.
class SettingsApplier {
public:
    explicit SettingsApplier(LoopState& loop);
    ~SettingsApplier() = default;

    // What the changes reach outside the session record; empty slots are skipped. The voice
    // slots are the voice glue's.
    std::function<void(float voiceVolume)> setSpeakerVolume;
    std::function<void(bool muted)> setMicMuted;  // then the voice buttons are updated
    std::function<void()> reconnectVoice;         // when a parcel voice channel is known
    // By default the session's parcel music player (when there is one) takes the master and
    // music volumes of the session settings.
    std::function<void(float musicVolume)> setMusicVolume;
    bool voiceChannelKnown = false;

    // The settings window's change: copied into the session settings and applied; the file
    // is written later.
    void OnSettingsChanged(const settings::AppSettings& previous,
                           const settings::AppSettings& next);
    // A remembered state of the heads-up buttons changed (media, music, talk lock).
    void SaveCurrentSettings();
    // Once per frame: applies the music volume once after the session's settings were loaded,
    // and writes the file when a change has waited at least a second.
    void Pump(int64_t nowNs);
    // Writes a waiting change now (shutdown).
    void Flush();
    bool Pending() const { return pending_; }
    int WritesDone() const { return writes_; }

    static constexpr int64_t kWriteDelayNs = 1'000'000'000;

private:
    void MarkChanged();
    void Write();

    LoopState& loop_;
    bool pending_ = false;
    bool loadedVolumeApplied_ = false;
    int64_t firstChange_ = 0;
    int writes_ = 0;
};

// The shell's part of the session set-up, called once before the circuit connects: the heads-up
// display's listeners get the session's callbacks (dock, menu, quick chat, media and music
// buttons) and are attached when the display loads; the settings window's changes go to
// `settings`.
void ConnectShellToSession(session::SessionState& state, HudListeners& hud,
                           SettingsApplier& settings);

}  // namespace kt::app
