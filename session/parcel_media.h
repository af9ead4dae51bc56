#pragma once

// The current parcel's media and music: what ParcelProperties and ParcelMediaUpdate say about
// them, the media type probe, and the heads-up display's music and media buttons. Main thread
// only, except the probe task, which touches nothing but the probe hand-over.

#include <string>

namespace kt::msg {
struct ParcelMediaUpdateMsg;
struct ParcelPropertiesMsg;
}  // namespace kt::msg

namespace kt::session {

struct SessionState;

// From the root circuit and from the event queue's ParcelProperties.
void OnParcelProperties(SessionState& state, const msg::ParcelPropertiesMsg& message);
void OnParcelMediaUpdate(SessionState& state, const msg::ParcelMediaUpdateMsg& message);

// Asks for the content type of `url` on the task runner; nothing for an empty URL or the URL
// probed last. A probe still in flight is cancelled and its result dropped.
void StartParcelMediaProbe(SessionState& state, const std::string& url);
// Main loop, once per frame: a finished probe's type becomes the parcel's media type when it
// is for the current media URL and not empty.
void TakeParcelMediaProbe(SessionState& state);

// Main loop, once per frame: a music stream that failed stops and the music button shows the
// play glyph again; one that opened turns the button from opening to playing.
void UpdateParcelAudio(SessionState& state);

// The media button: usable with a media URL and a media id; on while media is switched on.
void UpdateMediaButton(SessionState& state);
// The music button's glyph and classes from the player: "playing" (pause glyph) once the stream
// plays, "opening" (spinner glyph) while it connects, neither (play glyph) when idle; with
// `setDisabled` also its "disabled" class from the parcel's music URL.
void UpdateMusicButton(SessionState& state, bool setDisabled);

// The heads-up display's `media-button` and `music-button` clicks.
void OnMediaButtonClicked(SessionState& state);
void OnMusicButtonClicked(SessionState& state);

}  // namespace kt::session
