#pragma once

// The voice session of the parcel the avatar stands on: the parcel's voice channel asked for
// over the region's voice capabilities, the WebRTC connection made, provisioned and fed its
// candidates, and the heads-up display's voice controls kept in step (the connection indicator,
// the talk button, the lock check mark) with the speaking levels that the voice orbs show.
//
// Main thread only. The capability requests run on the session's task runner; their results
// come back through a hand-over tagged with the voice generation, which a new parcel, new voice
// capabilities (a crossing or teleport) and every new connection raise, so a late result of an
// older one is dropped. The voice client's own callbacks arrive through PumpVoice.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task_runner.h"
#include "core/uuid.h"
#include "media/voice_client.h"
#include "media/voice_signalling.h"

namespace kt::session {

struct SessionState;

struct VoiceStartOptions {
    std::string stunServer;                 // "stun://host:port"; empty: none
    std::vector<std::string> iceAddresses;  // empty: every local address
    // The shell's remembered-state save (the talk lock and its mute); empty: not saved.
    std::function<void()> saveCurrentSettings;
};

// One agent's speaking state as the voice orbs read it.
struct VoiceSpeaker {
    float level = 0.0f;
    bool voiceActive = false;
};

// At most this many agents are remembered as speaking; reports of more are dropped.
inline constexpr size_t kMaxSpeakingAgents = 1000;

// A result of a voice request task, for the main thread.
struct VoiceReply {
    enum class Kind { Info, Provision } kind = Kind::Info;
    voice::ParcelVoiceInfoResult info;
    voice::VoiceProvisionResult provision;
};

class CandidateSender;

class VoiceSession {
public:
    explicit VoiceSession(VoiceStartOptions options);
    ~VoiceSession();

    VoiceStartOptions options;
    voice::VoiceClient client;
    // The hand-over of the request tasks; its generation is the voice generation.
    std::shared_ptr<ResultQueue<VoiceReply>> replies =
        std::make_shared<ResultQueue<VoiceReply>>(16);
    uint64_t capabilityGeneration = 0;  // of state.voiceUrls, last seen
    std::optional<int32_t> lastVoiceInfoParcelId;
    bool voiceStarted = false;
    std::string viewerSession;
    // The current connection's candidates: held until the viewer session is known, then sent in
    // order by one task at a time.
    std::shared_ptr<CandidateSender> candidates;
    std::map<Uuid, VoiceSpeaker> speakingAgents;
};

// ---- The shell's calls.
// The STUN server the program gives the client: KELTO_VOICE_STUN when set (empty: none), else
// port 19302 on the login grid's own host ("stun://<host>:19302"); empty when the login URI
// names no host.
std::string VoiceStunServer(const std::string& loginUri);
// Creates the voice session (state.voice) with its client and takes the parcel changes
// (state.parcelChanged). A session already started is replaced.
void StartVoice(SessionState& state, VoiceStartOptions options);
// Main loop, once per frame: new voice capabilities, finished requests, the client's callbacks.
void PumpVoice(SessionState& state);
// Ends the connection and destroys the session; nothing is left for a task to reach.
void StopVoice(SessionState& state);

// ---- The session's steps.
void OnVoiceParcelChanged(SessionState& state, int32_t parcelLocalId);
void FetchParcelVoiceInfoAsync(SessionState& state, int32_t parcelLocalId);
void ConnectVoice(SessionState& state, int32_t parcelLocalId);
void OnVoiceSpeaking(SessionState& state, const std::vector<voice::SpeakingUpdate>& updates);

// ---- The heads-up display.
void UpdateVoiceIndicator(SessionState& state, bool shown, voice::ConnectionState connection);
void UpdateVoiceButtons(SessionState& state);
// "click", "mousedown", "mouseup" or "mouseout" on btn-voice-speak.
void OnVoiceSpeakButton(SessionState& state, const std::string& eventType);
// A click on btn-voice-lock.
void ToggleVoiceLock(SessionState& state);

// ---- The settings window's slots (app/hud_listeners.h SettingsApplier).
void SetVoiceSpeakerVolume(SessionState& state, float volume);
void SetVoiceMicMuted(SessionState& state, bool muted);  // the settings already hold `muted`
// Reconnects with the new audio devices while the parcel has a voice channel.
void ReconnectVoice(SessionState& state);

// The speaking state of `agentId` for the voice orbs; false when it is not speaking in voice.
bool VoiceSpeakingOf(const SessionState& state, const Uuid& agentId, VoiceSpeaker& out);

}  // namespace kt::session
