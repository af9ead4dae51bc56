/*
 * Keeps the parcel's music and media details in the session state and shows them on two HUD
 * buttons. Parcel messages write the URLs; when no media type is known, a background task probes
 * the URL, and TakeParcelMediaProbe later copies its answer into the state. The probe record is
 * what the task shares with the session, guarded by its mutex, and its generation tells the newest
 * probe from older ones. Button clicks flip the user's choice, save it and redraw the button.
 */
#include "session/parcel_media.h"

#include <iostream>

#include "core/log_text.h"
#include "media/parcel_audio_player.h"
#include "msg/region_messages.h"
#include "msg/session_messages.h"
#include "rml/element_document.h"
#include "session/session_state.h"
#include "session/ui_calls.h"

namespace kt::session {

namespace {

// Icon font code points: pause and play.
constexpr const char* kPauseGlyph = "\xef\x81\x8c";    // U+F04C
constexpr const char* kPlayGlyph = "\xef\x81\x8b";     // U+F04B
constexpr const char* kOpeningGlyph = "\xef\x84\x90";  // U+F110, a spinner

std::string UrlOrNone(const std::string& url, const char* none) {
    return url.empty() ? none : UrlForLog(url);
}

bool Playing(const SessionState& state) {
    return state.parcelAudio != nullptr && state.parcelAudio->IsPlaying();
}

void SaveCurrentSettings(SessionState& state) {
    // Without a folder the settings last for this session only. A failed save is just logged, and
    // the changed setting stays in force.
    if (state.settingsFolder.empty()) return;
    std::string error;
    if (!settings::SaveSettings(state.settingsFolder, state.settings, error)) {
        std::cout << "[Settings] save failed: " << error << "\n";
    }
}

}  // namespace

void OnParcelProperties(SessionState& state, const msg::ParcelPropertiesMsg& message) {
    // Properties can arrive again for the same parcel; the callback runs only when the id differs,
    // and after the new id is stored.
    if (message.localId != state.currentParcelLocalId) {
        state.currentParcelLocalId = message.localId;
        if (state.parcelChanged) state.parcelChanged(message.localId);
    }
    state.parcelMusicUrl = message.musicUrl;
    ParcelMediaInfo& media = state.parcelMedia;
    media.mediaId = message.mediaId;
    media.mediaUrl = message.mediaUrl;
    media.autoScale = message.mediaAutoScale != 0;
    std::cout << "[ParcelMedia] url=" << UrlOrNone(media.mediaUrl, "(none)")
              << " mediaId=" << media.mediaId.ToString()
              << " autoScale=" << (media.autoScale ? 1 : 0) << "\n";
    // A type once known stays, also for a later URL.
    if (media.mediaType.empty()) StartParcelMediaProbe(state, media.mediaUrl);
    UpdateMediaButton(state);
    std::cout << "Parcel: " << SanitizeLogText(message.name)
              << " musicUrl=" << UrlOrNone(state.parcelMusicUrl, "(none)") << "\n";
    // The user's remembered wish for music starts the new parcel's stream by itself; a stream
    // that already plays (another parcel's) is left alone.
    if (state.settings.musicEnabled && !state.parcelMusicUrl.empty() &&
        state.parcelAudio != nullptr && !state.parcelAudio->IsPlaying()) {
        std::cout << "[ParcelAudio] resuming remembered stream " << UrlForLog(state.parcelMusicUrl)
                  << "\n";
        state.parcelAudio->Play(state.parcelMusicUrl);
    }
    // The music URL may just have changed, so the disabled look is redone too.
    UpdateMusicButton(state, true);
}

void OnParcelMediaUpdate(SessionState& state, const msg::ParcelMediaUpdateMsg& message) {
    ParcelMediaInfo& media = state.parcelMedia;
    media.mediaId = message.mediaId;
    media.mediaUrl = message.mediaUrl;
    media.autoScale = message.mediaAutoScale != 0;
    // An empty type or a zero size means not given and leaves the earlier value: 0x480 changes the
    // height and keeps the width. The id, URL, scale and loop are overwritten each time.
    if (!message.mediaType.empty()) media.mediaType = message.mediaType;
    if (message.mediaWidth > 0) media.mediaWidth = message.mediaWidth;
    if (message.mediaHeight > 0) media.mediaHeight = message.mediaHeight;
    media.mediaLoop = message.mediaLoop != 0;
    std::cout << "[ParcelMedia] update url=" << UrlOrNone(message.mediaUrl, "(none)")
              << " mediaId=" << message.mediaId.ToString() << " type="
              << (message.mediaType.empty() ? "(unset)" : SanitizeLogText(message.mediaType))
              << " size=" << message.mediaWidth << "x" << message.mediaHeight
              << " loop=" << (message.mediaLoop != 0 ? 1 : 0) << "\n";
    UpdateMediaButton(state);
}

void StartParcelMediaProbe(SessionState& state, const std::string& url) {
    // The last URL queued is not probed again, even if its probe failed.
    if (url.empty() || url == state.lastProbedMediaUrl) return;
    // The task holds its own reference, so the record lives until the task is done with it.
    std::shared_ptr<ParcelMediaProbe> probe = state.mediaProbe;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        // Outdates every earlier probe. If number 4 is fetching when this makes 5, it is
        // cancelled, and should it finish all the same, its result fails the generation test.
        generation = ++probe->generation;
        if (probe->inFlight != nullptr) probe->inFlight->Cancel();
        probe->inFlight = nullptr;
    }
    const bool queued = state.tasks.Post([probe, url, generation](const TaskContext& ctx) {
        {
            std::lock_guard<std::mutex> lock(probe->mutex);
            // A newer URL came while this task waited in the queue, so no request is made.
            if (probe->generation != generation) return;
            // Set under the same lock as the test above: a newer probe is either noticed there or
            // finds this token to cancel.
            probe->inFlight = &ctx.Http();
        }
        // Runs without the lock, so StartParcelMediaProbe and TakeParcelMediaProbe do not wait for
        // the network.
        const HttpResponse response = HttpProbeContentType(url, &ctx.Http());
        std::lock_guard<std::mutex> lock(probe->mutex);
        // Taken back before the task ends, so a later Cancel never reaches the worker's token
        // while it runs another task.
        if (probe->inFlight == &ctx.Http()) probe->inFlight = nullptr;
        if (probe->generation != generation) return;  // a newer URL is being probed
        probe->probedMediaUrl = url;
        // A failure is filed as an empty type, which TakeParcelMediaProbe discards.
        probe->probedMediaType = response.ok ? response.body : std::string();
        std::cout << "[ParcelMedia] probe -> "
                  << (response.ok ? SanitizeLogText(response.body)
                                  : "FAILED: " + SanitizeLogText(response.error))
                  << " (status " << response.status << ")\n";
    });
    if (queued) {
        // Recorded only once queued, so a URL whose task was refused can be tried again with the
        // next parcel message.
        state.lastProbedMediaUrl = url;
    } else {
        std::cout << "[ParcelMedia] probe not queued\n";
    }
}

void TakeParcelMediaProbe(SessionState& state) {
    ParcelMediaProbe& probe = *state.mediaProbe;
    std::lock_guard<std::mutex> lock(probe.mutex);
    if (probe.probedMediaUrl.empty()) return;
    // The generation does not cover this case: OnParcelMediaUpdate can change the URL without
    // starting a probe, and the type found for the old URL must not be given to the new one.
    if (probe.probedMediaUrl == state.parcelMedia.mediaUrl && !probe.probedMediaType.empty()) {
        state.parcelMedia.mediaType = probe.probedMediaType;
    }
    probe.probedMediaUrl.clear();
    probe.probedMediaType.clear();
}

void UpdateParcelAudio(SessionState& state) {
    const bool failed = state.parcelAudio != nullptr && state.parcelAudio->Update();
    // The button follows the stream from opening to playing as well.
    const bool streaming = state.parcelAudio != nullptr && state.parcelAudio->IsStreaming();
    Rml::Element* button =
        state.hudDocument ? state.hudDocument->GetElementById("music-button") : nullptr;
    // Redraws only on a change instead of at every call. A stream that fails while opening never
    // had the "playing" class, so the comparison alone would miss it and leave the spinner up;
    // `failed` covers that.
    if (failed || (button && button->IsClassSet("playing") != streaming))
        UpdateMusicButton(state, false);
}

void UpdateMediaButton(SessionState& state) {
    if (state.hudDocument == nullptr) return;
    const ParcelMediaInfo& media = state.parcelMedia;
    // Media needs both a URL and a texture id to show on; lacking either, the button is disabled
    // and shows play even if media is enabled.
    const bool usable = !media.mediaUrl.empty() && !media.mediaId.IsNull();
    const bool on = usable && state.mediaEnabled;
    SetElementText(state.hudDocument, "media-button", on ? kPauseGlyph : kPlayGlyph);
    SetElementClass(state.hudDocument, "media-button", "playing", on);
    SetElementClass(state.hudDocument, "media-button", "disabled", !usable);
}

void UpdateMusicButton(SessionState& state, bool setDisabled) {
    if (state.hudDocument == nullptr) return;
    // Asked for but not yet heard: the stream still connects or its format is not known.
    const bool streaming = Playing(state) && state.parcelAudio->IsStreaming();
    const bool opening = Playing(state) && !streaming;
    if (setDisabled) {
        SetElementClass(state.hudDocument, "music-button", "disabled",
                        state.parcelMusicUrl.empty());
    }
    SetElementText(state.hudDocument, "music-button",
                   streaming ? kPauseGlyph : (opening ? kOpeningGlyph : kPlayGlyph));
    SetElementClass(state.hudDocument, "music-button", "playing", streaming);
    SetElementClass(state.hudDocument, "music-button", "opening", opening);
}

void OnMediaButtonClicked(SessionState& state) {
    const ParcelMediaInfo& media = state.parcelMedia;
    if (media.mediaUrl.empty() || media.mediaId.IsNull()) return;
    state.mediaEnabled = !state.mediaEnabled;
    state.settings.mediaEnabled = state.mediaEnabled;
    SaveCurrentSettings(state);
    std::cout << "[ParcelMedia] " << (state.mediaEnabled ? "start" : "stop") << " requested for "
              << UrlForLog(media.mediaUrl) << "\n";
    // Turning media off closes the surface at once; turning it on opens nothing here.
    if (!state.mediaEnabled && state.closeMediaSurface) state.closeMediaSurface();
    UpdateMediaButton(state);
}

void OnMusicButtonClicked(SessionState& state) {
    std::cout << "musicClickListener fired, currentParcelMusicUrl="
              << UrlOrNone(state.parcelMusicUrl, "(empty)") << "\n";
    // This is also true while a stream is still opening, so a click on the spinner stops it.
    // Clearing musicEnabled keeps the next parcel from starting its music by itself.
    if (Playing(state)) {
        state.parcelAudio->Stop();
        state.settings.musicEnabled = false;
    } else if (!state.parcelMusicUrl.empty()) {
        if (state.parcelAudio != nullptr) state.parcelAudio->Play(state.parcelMusicUrl);
        // The wish is kept even without a player. With no URL and nothing playing, a click leaves
        // the setting as it was.
        state.settings.musicEnabled = true;
    }
    SaveCurrentSettings(state);
    UpdateMusicButton(state, false);
}

}  // namespace kt::session
