/*
 * Turns clicks on the heads-up display into session callbacks, request flags and media actions,
 * and carries changed settings into the running session and its file. ConnectShellToSession fills
 * callback slots and leaves a hook that runs Attach on a display document, where listeners are
 * bound to elements by id. Settings take effect inside OnSettingsChanged, while the file write
 * waits for a later Pump or Flush. The listeners and the applier keep pointers or references into
 * the LoopState, so it must outlive their use.
 */
#include "app/hud_listeners.h"

#include "rml/core.h"

#include <iostream>

#include "media/parcel_audio_player.h"
#include "render/swapchain.h"
#include "session/parcel_media.h"
#include "session/session_state.h"
#include "session/window_wiring.h"

namespace kt::app {

namespace {

const std::string& IdOf(Rml::Element* e) { return e->GetId(); }

}  // namespace

// Climbs from the clicked element towards the root, so a click on an icon inside a button still
// finds the button. Reaching the bar first means no button was hit, and the event then travels on.
// A matched button stops the event even when its slot is empty.
void DockClickListener::ProcessEvent(Rml::Event& event) {
    const std::pair<const char*, std::function<void()>*> buttons[] = {
        {"btn-inventory", &onInventory}, {"btn-map", &onWorldMap}, {"btn-chat", &onChat},
        {"btn-settings", &onSettings},   {"btn-about", &onAbout},  {"btn-people", &onPeople},
        {"btn-groups", &onGroups}};
    for (Rml::Element* e = event.GetTargetElement(); e; e = e->GetParentNode()) {
        const std::string& id = IdOf(e);
        if (id == "hud-bottom-bar" || id == "bottom-bar") return;
        for (const auto& [name, callback] : buttons) {
            if (id != name) continue;
            if (*callback) (*callback)();
            event.StopPropagation();
            return;
        }
    }
}

void StandClickListener::ProcessEvent(Rml::Event& event) {
    if (flag_) *flag_ = true;
    event.StopPropagation();
}

// Serves clicks from both the bar and the drop-down, which is why the drop-down is looked up
// through the target's document instead of among the parents walked here.
void MenuBarListener::ProcessEvent(Rml::Event& event) {
    Rml::Element* target = event.GetTargetElement();
    if (!target) return;
    Rml::ElementDocument* doc = target->GetOwnerDocument();
    Rml::Element* dropdown = doc ? doc->GetElementById("menu-dropdown-advanced") : nullptr;
    for (Rml::Element* e = target; e; e = e->GetParentNode()) {
        const std::string& id = IdOf(e);
        if (id == "menu-bar") return;
        if (id == "menu-advanced") {
            if (dropdown) dropdown->SetClass("hidden", !dropdown->IsClassSet("hidden"));
            event.StopPropagation();
            return;
        }
        if (id == "menu-request-admin") {
            if (onAdmin) onAdmin();
            if (dropdown) dropdown->SetClass("hidden", true);
            event.StopPropagation();
            return;
        }
    }
}

void EventCallbackListener::ProcessEvent(Rml::Event& event) {
    if (callback) callback(event);
    event.StopPropagation();
}

void VoiceSpeakListener::ProcessEvent(Rml::Event& event) {
    if (callback) callback(event.GetType());
    event.StopPropagation();
}

// Tests the clicked element's own id only, without climbing to its parents as the dock does. A
// null object id means there is no surface to act on, so the click is dropped.
void MediaBarListener::ProcessEvent(Rml::Event& event) {
    Rml::Element* target = event.GetTargetElement();
    if (!target || !loop_ || !loop_->primMediaAction) return;
    // Taken by value, so object and face stay the same throughout the handler even if the action
    // records another click.
    const MoapClick click = loop_->lastMoapClick;
    if (click.objectId.IsNull()) return;
    const std::string& id = IdOf(target);
    static const std::pair<const char*, const char*> kActions[] = {{"media-back", "back"},
                                                                   {"media-forward", "forward"},
                                                                   {"media-reload", "reload"},
                                                                   {"media-stop", "stop"}};
    for (const auto& [element, action] : kActions) {
        if (id == element) {
            loop_->primMediaAction(click.objectId, click.face, action, std::string());
            return;
        }
    }
    if (id != "media-home") return;
    auto media = loop_->objectMedia.find(click.objectId);
    if (media == loop_->objectMedia.end()) return;
    // The first entry for the clicked face decides: with an empty home address nothing is sent,
    // and the search still ends there.
    for (const MediaEntry& entry : media->second) {
        if (entry.face != click.face) continue;
        if (!entry.homeUrl.empty()) {
            loop_->primMediaAction(click.objectId, click.face, "home", entry.homeUrl);
        }
        return;
    }
}

void ClickCallbackListener::ProcessEvent(Rml::Event&) {
    if (callback) callback();
}

void HudListeners::Attach(Rml::ElementDocument* hud) {
    if (!hud) return;
    const auto bind = [hud](const char* id, const char* type, Rml::EventListener* listener) {
        if (Rml::Element* e = hud->GetElementById(id)) e->AddEventListener(type, listener);
    };
    bind("hud-bottom-bar", "click", &dock);
    bind("btn-stand", "click", &stand);
    bind("menu-bar", "click", &menuBar);
    // The drop-down is the menu bar's sibling in the document, so its items are heard there.
    bind("menu-dropdown-advanced", "click", &menuBar);
    bind("btn-nearby-chat", "click", &quickChat);
    // Click too: in talk-lock mode a click toggles talking.
    for (const char* type : {"click", "mousedown", "mouseup", "mouseout"}) {
        bind("btn-voice-speak", type, &voiceSpeak);
    }
    bind("btn-voice-lock", "click", &voiceLock);
    bind("media-bar", "click", &mediaBar);
    bind("media-button", "click", &media);
    bind("music-button", "click", &music);
}

SettingsApplier::SettingsApplier(LoopState& loop) : loop_(loop) {
    session::SessionState& s = loop.session;
    // The argument is ignored because the player needs the master volume as well. Both values come
    // from the session settings, which must therefore be up to date before this slot is called.
    setMusicVolume = [&s](float) {
        if (s.parcelAudio)
            s.parcelAudio->SetVolume(s.settings.masterVolume, s.settings.musicVolume);
    };
}

void SettingsApplier::OnSettingsChanged(const settings::AppSettings& previous,
                                        const settings::AppSettings& next) {
    // Compared before the copy: `previous` may be the session's own record.
    const settings::SettingsDiff diff = settings::DiffSettings(previous, next);
    settings::AppSettings& current = loop_.session.settings;
    // Copied before any slot runs, since the default music slot reads the session record. From
    // here on `previous` may already hold the new values, so only `diff` tells what changed.
    if (&current != &next) current = next;
    if (diff.vsyncChanged) {
        // The preference is set before the rebuild is requested, so the new swapchain can be made
        // with it.
        render::Swapchain::SetVsyncPreference(next.vsync);
        loop_.swapchainRebuildRequested.store(true);
    }
    if (diff.volumesChanged) {
        if (setSpeakerVolume) setSpeakerVolume(next.voiceVolume);
        if (setMusicVolume) setMusicVolume(next.musicVolume);
    }
    if (diff.micMutedChanged && setMicMuted) setMicMuted(next.micMuted);
    if (diff.audioDevicesChanged && voiceChannelKnown && reconnectVoice) reconnectVoice();
    MarkChanged();
}

// Without a settings folder there is nowhere to write, so no change is marked.
void SettingsApplier::SaveCurrentSettings() {
    if (loop_.session.settingsFolder.empty()) return;
    MarkChanged();
}

// Keeps the time of the first unsaved change, so later changes don't push the write back. With
// changes at 5.0 s and 5.6 s, the first Pump at or after 6.0 s writes both. The clock used here
// must be the one whose time is passed to Pump.
void SettingsApplier::MarkChanged() {
    if (pending_) return;
    pending_ = true;
    firstChange_ = loop_.now ? loop_.now() : loop_.frameTime;
}

void SettingsApplier::Pump(int64_t nowNs) {
    // A non-empty folder is taken as the sign that the session's settings are loaded; the flag
    // keeps this from repeating every frame.
    if (!loadedVolumeApplied_ && !loop_.session.settingsFolder.empty()) {
        loadedVolumeApplied_ = true;
        if (setMusicVolume) setMusicVolume(loop_.session.settings.musicVolume);
    }
    if (pending_ && nowNs - firstChange_ >= kWriteDelayNs) Write();
}

void SettingsApplier::Flush() {
    if (pending_) Write();
}

void SettingsApplier::Write() {
    // Cleared before the attempt, so a failed save is logged once and tried again only after
    // another change, not on each frame.
    pending_ = false;
    const std::string& folder = loop_.session.settingsFolder;
    if (folder.empty()) return;
    std::string error;
    if (!settings::SaveSettings(folder, loop_.session.settings, error)) {
        std::cout << "[Settings] save failed: " << error << "\n";
        return;
    }
    ++writes_;
}

// The stored lambdas hold references to `state`, `hud` and `settings`, so all three must live as
// long as the callbacks can be called.
void ConnectShellToSession(session::SessionState& state, HudListeners& hud,
                           SettingsApplier& settings) {
    const session::HudCallbacks callbacks = session::MakeHudCallbacks(state);
    DockClickListener& dock = hud.dock;
    std::function<void()>* slots[] = {&dock.onInventory, &dock.onWorldMap, &dock.onChat,
                                      &dock.onSettings,  &dock.onAbout,    &dock.onPeople,
                                      &dock.onGroups};
    // Slots are paired by position: the order of `slots` must match that of `callbacks.dock`,
    // which may hold at most seven entries.
    for (size_t i = 0; i < callbacks.dock.size(); ++i) *slots[i] = callbacks.dock[i];
    hud.menuBar.onAdmin = callbacks.menuBar;
    if (callbacks.quickChatButton) {
        // The button function is copied into the lambda because `callbacks` is a local that ends
        // with this function.
        hud.quickChat.callback = [button = callbacks.quickChatButton](Rml::Event&) { button(); };
    }
    hud.media.callback = [&state] { session::OnMediaButtonClicked(state); };
    hud.music.callback = [&state] { session::OnMusicButtonClicked(state); };
    state.windows.attachHudListeners = [&hud](Rml::ElementDocument* document) {
        hud.Attach(document);
    };
    state.windows.settingsChanged = [&settings](const settings::AppSettings& previous,
                                                const settings::AppSettings& current) {
        settings.OnSettingsChanged(previous, current);
    };
}

}  // namespace kt::app
