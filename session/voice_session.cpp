/*
 * Takes parcel voice from channel lookup to a live connection. A parcel change posts an info
 * request; PumpVoice reads the reply and calls ConnectVoice; the client's offer posts a provision
 * request, whose reply supplies the remote answer and releases the waiting candidates. The request
 * tasks hold no pointer to the session: they share only the reply queue, and each result carries
 * the generation it was posted under. The candidate sender is shared with its task in the same way
 * and is stopped by a flag, so the session can be destroyed while tasks still run.
 */
#include "session/voice_session.h"

#include <charconv>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

#include "core/log_text.h"
#include "services/capabilities.h"
#include "session/session_state.h"
#include "session/ui_calls.h"

namespace kt::session {

// The current connection's ICE candidates on their way to the signalling capability: held
// until the viewer session is known, then sent in the order they came by one task at a time
// (never a thread per candidate). A connection that was replaced makes its sender stale; the
// task then stops.
class CandidateSender : public std::enable_shared_from_this<CandidateSender> {
public:
    struct Candidate {
        std::string candidate;
        std::string sdpMid;
        int mLineIndex = 0;
    };
    // Candidates a connection may hold back before its session is known.
    static constexpr size_t kLimit = 256;

    // Takes no lock because the flag is atomic. Drain reads it before each send, so a request
    // already under way finishes but no further candidate is sent.
    void MakeStale() { stale_.store(true); }

    // Main thread.
    void Add(TaskRunner& tasks, Candidate candidate) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A full queue drops the newcomer and keeps the earlier candidates: with 256 waiting, the
        // 257th is lost.
        if (queue_.size() >= kLimit) return;
        queue_.push_back(std::move(candidate));
        StartLocked(tasks);
    }
    // Candidates may already be waiting when the session arrives, so this can start the drain
    // itself instead of leaving it to the next Add.
    void SetSession(TaskRunner& tasks, std::string session, std::string url) {
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = std::move(session);
        url_ = std::move(url);
        StartLocked(tasks);
    }

private:
    // With the session known and nothing draining, one task takes the queue in order.
    void StartLocked(TaskRunner& tasks) {
        // An empty session_ means that the provision reply has not come yet, so the queue just
        // grows. draining_ keeps a second task from starting, since two tasks sending at once
        // could break the order.
        if (session_.empty() || draining_ || queue_.empty()) return;
        draining_ = true;
        // The task owns a reference, so the sender stays alive for it after the voice session has
        // replaced or released it.
        std::shared_ptr<CandidateSender> keep = shared_from_this();
        if (!tasks.Post([keep](const TaskContext& ctx) { keep->Drain(ctx); })) {
            draining_ = false;  // the next candidate tries again
        }
    }
    // Each pass takes one candidate under the lock and sends it with the lock released, so the
    // main thread's Add does not wait for an HTTP request.
    void Drain(const TaskContext& ctx) {
        for (;;) {
            Candidate next;
            std::string session, url;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty() || stale_.load() || ctx.Cancelled()) {
                    // Cleared under the same lock that found the queue empty. An Add that follows
                    // sees false and posts a new task, so no candidate is stranded between this
                    // check and the task's end.
                    draining_ = false;
                    return;
                }
                next = std::move(queue_.front());
                queue_.pop_front();
                // Copied while locked, because SetSession may write both strings while the request
                // is running.
                session = session_;
                url = url_;
            }
            voice::SendIceCandidate(url, session, next.candidate, next.sdpMid, next.mLineIndex,
                                    &ctx.Http());
        }
    }

    std::atomic<bool> stale_{false};
    // Guards the queue, the session, the URL and draining_; taken by the main thread and the
    // draining task.
    std::mutex mutex_;
    std::deque<Candidate> queue_;
    std::string session_;
    std::string url_;
    bool draining_ = false;
};

namespace {

std::shared_ptr<CandidateSender> NewSender() { return std::make_shared<CandidateSender>(); }

// Ends the current connection's signalling: a new connection gets a new sender.
void ReplaceSender(VoiceSession& voice) {
    // Marked before it is released: a running task may keep the old sender alive and would
    // otherwise go on sending its queue for the replaced connection.
    if (voice.candidates) voice.candidates->MakeStale();
    voice.candidates = NewSender();
}

// std::to_chars ignores the locale and writes the shortest text that reads back as the same float,
// so 0.5 becomes "0.5".
std::string LevelText(float level) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, level);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

void SaveRemembered(VoiceSession& voice) {
    // Calling an empty std::function throws, so the optional callback is tested first.
    if (voice.options.saveCurrentSettings) voice.options.saveCurrentSettings();
}

void OnProvisioned(SessionState& state, VoiceSession& voice,
                   const voice::VoiceProvisionResult& result) {
    if (!result.ok) {
        std::cout << "[Voice] ProvisionVoiceAccount failed: " << SanitizeLogText(result.error)
                  << "\n";
        // No half-open peer: the connection ends and the user sees that voice failed.
        voice.replies->Invalidate();
        ReplaceSender(voice);
        voice.client.Disconnect();
        UpdateVoiceIndicator(state, true, voice::ConnectionState::Failed);
        return;
    }
    voice.viewerSession = result.viewerSession;
    voice.client.SetRemoteAnswer(result.answerSdp);
    // This releases the candidates gathered since the offer. The signalling URL is read now, on
    // the main thread, and handed over as a copy for the task to use.
    voice.candidates->SetSession(state.tasks, result.viewerSession,
                                 state.voiceUrls.Get().voiceSignalingRequest);
}

}  // namespace

VoiceSession::VoiceSession(VoiceStartOptions o)
    : options(std::move(o)),
      client(voice::VoiceClientOptions{options.stunServer, options.iceAddresses}),
      candidates(NewSender()) {}

VoiceSession::~VoiceSession() {
    // Tasks may outlive the session through their own references to the queue and the sender.
    // Invalidating makes a late result count as old, and the stale flag ends the sending.
    replies->Invalidate();
    if (candidates) candidates->MakeStale();
}

// ---- The shell's calls.

std::string VoiceStunServer(const std::string& loginUri) {
    if (const char* configured = std::getenv("KELTO_VOICE_STUN")) return configured;
    const UrlAuthority authority = ParseUrlAuthority(loginUri);
    if (authority.host.empty()) return {};
    // An IPv6 literal goes back into brackets before the port.
    const bool v6 = authority.host.find(':') != std::string::npos;
    return "stun://" + (v6 ? "[" + authority.host + "]" : authority.host) + ":19302";
}

void StartVoice(SessionState& state, VoiceStartOptions options) {
    // Must come before the new handler is set below, because StopVoice clears parcelChanged.
    StopVoice(state);
    state.voice = std::make_unique<VoiceSession>(std::move(options));
    // Records the capabilities present now as seen, so the first PumpVoice does not take them for
    // a change of region.
    state.voice->capabilityGeneration = state.voiceUrls.Generation();
    state.parcelChanged = [&state](int32_t localId) { OnVoiceParcelChanged(state, localId); };
    UpdateVoiceButtons(state);
}

void StopVoice(SessionState& state) {
    if (!state.voice) return;
    state.parcelChanged = nullptr;
    // Closed while state.voice still points at the session, because the callbacks given to Connect
    // reach the session through that pointer.
    state.voice->client.Disconnect();
    state.voice.reset();
}

void PumpVoice(SessionState& state) {
    if (!state.voice) return;
    VoiceSession& voice = *state.voice;
    const uint64_t capabilities = state.voiceUrls.Generation();
    if (capabilities != voice.capabilityGeneration) {
        // Another region: the same local id there is another parcel.
        voice.capabilityGeneration = capabilities;
        voice.replies->Invalidate();
        // Without the reset, FetchParcelVoiceInfoAsync would take an equal id in the new region
        // for a repeat and skip the request.
        voice.lastVoiceInfoParcelId.reset();
    }
    const uint64_t generation = voice.replies->Generation();
    // TakeAll has moved these replies out of the queue, so a later Invalidate no longer covers
    // them; the generation is therefore compared again before each one.
    for (VoiceReply& reply : voice.replies->TakeAll()) {
        // A reply that started a new connection or ended this one makes the rest stale.
        if (voice.replies->Generation() != generation) break;
        if (reply.kind == VoiceReply::Kind::Provision) {
            OnProvisioned(state, voice, reply.provision);
            continue;
        }
        const voice::ParcelVoiceInfoResult& info = reply.info;
        // The avatar may have moved on since the request: a reply for parcel 5 is skipped once
        // parcel 6 is current.
        if (info.parcelLocalId != state.currentParcelLocalId) continue;
        if (info.ok && !info.channelUri.empty()) {
            // Records that this parcel has a channel, which is what ReconnectVoice checks before
            // it connects again.
            voice.voiceStarted = true;
            ConnectVoice(state, state.currentParcelLocalId);
        } else {
            UpdateVoiceIndicator(state, false, voice::ConnectionState::Idle);
        }
    }
    // The callbacks given to Connect run inside this call on the main thread, so they can use the
    // session state without a lock.
    voice.client.PumpCallbacks();
}

// ---- The session's steps.

void OnVoiceParcelChanged(SessionState& state, int32_t parcelLocalId) {
    if (!state.voice) return;
    VoiceSession& voice = *state.voice;
    voice.voiceStarted = false;
    // Invalidate has to precede the fetch at the end, which tags its request with the current
    // generation. The other way round, the new parcel's own reply would be dropped as old.
    voice.replies->Invalidate();
    ReplaceSender(voice);
    voice.client.Disconnect();
    voice.speakingAgents.clear();
    UpdateVoiceIndicator(state, false, voice::ConnectionState::Idle);
    FetchParcelVoiceInfoAsync(state, parcelLocalId);
}

void FetchParcelVoiceInfoAsync(SessionState& state, int32_t parcelLocalId) {
    if (!state.voice) return;
    VoiceSession& voice = *state.voice;
    // An empty optional equals no id, so the first request after a start or a change of region
    // always passes this test.
    if (voice.lastVoiceInfoParcelId == parcelLocalId) return;
    voice.lastVoiceInfoParcelId = parcelLocalId;
    // The URL and generation are copied here on the main thread, so the task touches neither the
    // state nor the session, either of which may change while it runs.
    const std::string url = state.voiceUrls.Get().parcelVoiceInfoRequest;
    const uint64_t generation = voice.replies->Generation();
    std::shared_ptr<ResultQueue<VoiceReply>> replies = voice.replies;
    state.tasks.Post([url, generation, replies](const TaskContext& ctx) {
        VoiceReply reply;
        // The kind stays at its default, Info, which PumpVoice uses to tell this reply from a
        // provision result.
        reply.info = voice::FetchParcelVoiceInfo(url, &ctx.Http());
        if (!ctx.Cancelled()) replies->Push(generation, std::move(reply));
    });
}

void ConnectVoice(SessionState& state, int32_t parcelLocalId) {
    if (!state.voice) return;
    VoiceSession& voice = *state.voice;
    // Both steps come before Connect, so that the offer's request carries the new generation and
    // the candidates go to the new sender. A provision reply still on its way for the previous
    // connection can then not be used as the answer to this one.
    voice.replies->Invalidate();
    ReplaceSender(voice);
    voice.viewerSession.clear();
    // Idle shows the indicator with none of its state classes; the connection callback below adds
    // them as the client reports its state.
    UpdateVoiceIndicator(state, true, voice::ConnectionState::Idle);
    SessionState* s = &state;
    const settings::AppSettings& settings = state.settings;
    voice.client.Connect(
        settings.audioInputDevice, settings.audioOutputDevice, settings.voiceVolume,
        settings.micMuted,
        [s, parcelLocalId](const std::string& offer) {
            // Dereferenced without a check because the callback runs from PumpVoice, which returns
            // early when there is no session.
            VoiceSession& v = *s->voice;
            const std::string url = s->voiceUrls.Get().provisionVoiceAccountRequest;
            const uint64_t generation = v.replies->Generation();
            std::shared_ptr<ResultQueue<VoiceReply>> replies = v.replies;
            // parcelLocalId is the parcel that ConnectVoice was called for, captured by value, so
            // the request does not depend on where the avatar stands by then.
            s->tasks.Post([url, parcelLocalId, offer, generation, replies](const TaskContext& ctx) {
                VoiceReply reply;
                reply.kind = VoiceReply::Kind::Provision;
                reply.provision =
                    voice::ProvisionVoiceAccount(url, parcelLocalId, offer, &ctx.Http());
                if (!ctx.Cancelled()) replies->Push(generation, std::move(reply));
            });
        },
        [s](const std::string& candidate, const std::string& mid, int index) {
            s->voice->candidates->Add(s->tasks, {candidate, mid, index});
        },
        [s](voice::ConnectionState connection) { UpdateVoiceIndicator(*s, true, connection); },
        [s](const std::vector<voice::SpeakingUpdate>& updates) { OnVoiceSpeaking(*s, updates); });
}

void OnVoiceSpeaking(SessionState& state, const std::vector<voice::SpeakingUpdate>& updates) {
    if (!state.voice) return;
    std::map<Uuid, VoiceSpeaker>& agents = state.voice->speakingAgents;
    for (const voice::SpeakingUpdate& update : updates) {
        const Uuid id = Uuid::FromString(update.agentId);
        // An id that yields the null UUID is skipped, so it cannot take up a place in the map.
        if (id.IsNull()) continue;
        std::cout << "[Voice Speaking] agent=" << update.agentId
                  << " v=" << (update.voiceActive ? 1 : 0) << " p=" << LevelText(update.level)
                  << "\n";
        if (update.left) {
            agents.erase(id);
            continue;
        }
        // The limit holds back new agents only. With 1000 entries a known agent is still updated,
        // and one that leaves frees a place for another.
        auto found = agents.find(id);
        if (found != agents.end()) {
            found->second = {update.level, update.voiceActive};
        } else if (agents.size() < kMaxSpeakingAgents) {
            agents.emplace(id, VoiceSpeaker{update.level, update.voiceActive});
        }
    }
}

// ---- The heads-up display.

void UpdateVoiceIndicator(SessionState& state, bool shown, voice::ConnectionState connection) {
    Rml::ElementDocument* hud = state.hudDocument;
    if (!hud) return;
    SetElementClass(hud, "voice-indicator", "hidden", !shown);
    // All three state classes are written on each call, so the previous state's class is switched
    // off and at most one is on. A hidden or idle indicator has none of them.
    SetElementClass(hud, "voice-indicator", "voice-connecting",
                    shown && connection == voice::ConnectionState::Connecting);
    SetElementClass(hud, "voice-indicator", "voice-connected",
                    shown && connection == voice::ConnectionState::Connected);
    SetElementClass(hud, "voice-indicator", "voice-failed",
                    shown && connection == voice::ConnectionState::Failed);
}

// Reads the settings and whether a session exists, so callers change those first and call this
// last.
void UpdateVoiceButtons(SessionState& state) {
    Rml::ElementDocument* hud = state.hudDocument;
    if (!hud) return;
    SetElementClass(hud, "voice-lock-check", "hidden", !state.settings.voiceLocked);
    SetElementClass(hud, "btn-voice-speak", "voice-speaking", !state.settings.micMuted);
    // The controls work once voice exists in this session.
    SetElementClass(hud, "btn-voice-speak", "disabled", !state.voice);
    SetElementClass(hud, "btn-voice-lock", "disabled", !state.voice);
}

// Works in two modes. With the lock on, each click flips the mute and the choice is saved. With it
// off, the button is push-to-talk: the microphone is open only while the button is held, and these
// brief changes are not saved. Both modes update the settings even without a session, and
// ConnectVoice later passes the mute on to the client.
void OnVoiceSpeakButton(SessionState& state, const std::string& eventType) {
    settings::AppSettings& settings = state.settings;
    if (settings.voiceLocked) {
        // One press also sends mousedown and mouseup; ignoring them makes the press toggle once.
        if (eventType != "click") return;
        settings.micMuted = !settings.micMuted;
        if (state.voice) state.voice->client.SetMicMuted(settings.micMuted);
        if (state.voice) SaveRemembered(*state.voice);
        UpdateVoiceButtons(state);
        return;
    }
    if (eventType == "mousedown") {
        // Leaving the button counts as letting go below, because a release outside it would not
        // arrive here as mouseup and the microphone would stay open.
        settings.micMuted = false;
    } else if (eventType == "mouseup" || eventType == "mouseout") {
        settings.micMuted = true;
    } else {
        return;
    }
    if (state.voice) state.voice->client.SetMicMuted(settings.micMuted);
    UpdateVoiceButtons(state);
}

void ToggleVoiceLock(SessionState& state) {
    settings::AppSettings& settings = state.settings;
    settings.voiceLocked = !settings.voiceLocked;
    // Unlocking returns to push-to-talk, which starts muted until the button is held. Locking
    // leaves the mute as it is.
    if (!settings.voiceLocked) {
        settings.micMuted = true;
        if (state.voice) state.voice->client.SetMicMuted(true);
    }
    // Saved after both settings have changed, so the lock and the mute that goes with it are
    // stored together.
    if (state.voice) SaveRemembered(*state.voice);
    UpdateVoiceButtons(state);
}

// ---- The settings window's slots.

void SetVoiceSpeakerVolume(SessionState& state, float volume) {
    // Affects a running session only; ConnectVoice passes settings.voiceVolume itself.
    if (state.voice) state.voice->client.SetSpeakerVolume(volume);
}

void SetVoiceMicMuted(SessionState& state, bool muted) {
    if (state.voice) state.voice->client.SetMicMuted(muted);
    UpdateVoiceButtons(state);
}

void ReconnectVoice(SessionState& state) {
    // voiceStarted is cleared on a parcel change and set again by a reply that names a channel, so
    // a device change in between does not connect for a parcel whose voice is not yet known.
    if (state.voice && state.voice->voiceStarted) ConnectVoice(state, state.currentParcelLocalId);
}

// True means that the agent has an entry, whose voiceActive may still be false. On false, out
// keeps its previous value.
bool VoiceSpeakingOf(const SessionState& state, const Uuid& agentId, VoiceSpeaker& out) {
    if (!state.voice) return false;
    auto found = state.voice->speakingAgents.find(agentId);
    if (found == state.voice->speakingAgents.end()) return false;
    out = found->second;
    return true;
}

}  // namespace kt::session
