/*
 * Runs a voice call through GStreamer's webrtcbin with SDL audio devices. Connect builds the
 * pipeline and requests an SDP offer, which reaches the caller's callback; the answer comes back
 * through SetRemoteAnswer. Once connected, captured sound is pushed into the pipeline and received
 * sound waits in a buffer for the playout device. Events from GStreamer's threads become tasks
 * stamped with the connection's generation, and the caller's callbacks run when PumpCallbacks is
 * called. Disconnect advances the generation, so tasks left from an earlier connection are
 * skipped.
 */
#include "media/voice_client.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

#include "core/json.h"
#include "core/log_text.h"
#include "media/voice_pipeline.h"

#include <gst/app/gstappsrc.h>

namespace kt::voice {

// ---- Speaking reports and the answer check.

std::vector<SpeakingUpdate> ParseSpeakingUpdates(std::string_view text) {
    std::vector<SpeakingUpdate> updates;
    JsonParseResult parsed = ParseJson(text);
    // Text that is not a JSON object gives an empty list, which OnChannelText treats as nothing to
    // report.
    if (!parsed.ok || parsed.value.type != JsonType::Object) return updates;
    for (const auto& [key, value] : parsed.value.members) {
        if (value.type != JsonType::Object) continue;
        SpeakingUpdate update;
        update.agentId = key;
        const JsonValue* left = value.Find("l");
        // Only a JSON true counts; an absent "l" or one of another type reads as false.
        update.left = left && left->type == JsonType::Bool && left->boolean;
        const JsonValue* power = value.Find("p");
        if (power && power->type == JsonType::Number && std::isfinite(power->number)) {
            // The factor is 1/128: a power of 64 gives 0.5, 128 or more gives 1, and a negative
            // one gives 0.
            update.level = static_cast<float>(std::clamp(power->number * 0.0078125, 0.0, 1.0));
        }
        const JsonValue* active = value.Find("v");
        update.voiceActive = active && active->type == JsonType::Bool && active->boolean;
        updates.push_back(std::move(update));
    }
    return updates;
}

bool CheckAnswerSdp(std::string_view answer, size_t offerMediaCount) {
    if (answer.size() > kMaxAnswerBytes || offerMediaCount == 0) return false;
    // The first line must be exactly "v=0": the character after it, if there is one, has to end
    // the line, so "v=01" is refused.
    if (answer.substr(0, 3) != "v=0" ||
        (answer.size() > 3 && answer[3] != '\r' && answer[3] != '\n')) {
        return false;
    }
    GstSDPMessage* sdp = nullptr;
    // The view need not end in a zero byte, so it is copied into a string for the C parser.
    if (gst_sdp_message_new_from_text(std::string(answer).c_str(), &sdp) != GST_SDP_OK) {
        return false;
    }
    // An SDP answer carries one m-line for each m-line of the offer, so a different count cannot
    // belong to it.
    const bool sameMedia = gst_sdp_message_medias_len(sdp) == offerMediaCount;
    gst_sdp_message_free(sdp);
    return sameMedia;
}

// ---- The task queue.

bool VoiceTaskQueue::Post(uint64_t generation, Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the mutex that Advance takes, so no task of an old generation can enter once
    // Advance has returned. A full queue refuses the new task and keeps the old ones.
    if (generation != generation_.load() || queue_.size() >= limit_) return false;
    queue_.push_back({generation, std::move(task)});
    return true;
}

uint64_t VoiceTaskQueue::Advance() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks already queued stay where they are; Pump skips them by their generation.
    return ++generation_;
}

size_t VoiceTaskQueue::Pump() {
    std::deque<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The batch is taken out so that tasks run without the mutex and may post again; what they
        // post waits for the next Pump.
        taken.swap(queue_);
    }
    size_t run = 0;
    for (Entry& entry : taken) {
        // Compared before each task, not once per batch, so that when a task moves the generation
        // on, the rest of the batch is skipped.
        if (entry.generation != generation_.load()) continue;
        entry.task();
        ++run;
    }
    return run;
}

void VoiceTaskQueue::Clear() {
    // Declared before the lock, so it is destroyed after the mutex is released and the destructors
    // of the dropped tasks run outside it.
    std::deque<Entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
}

// ---- One peer connection.

namespace {

// One second of playback at 48 kHz: what arrives beyond it while the device lags is dropped.
constexpr size_t kPlaybackLimit = 48000;
// Caps how much of a channel message reaches the log; parsing still sees the whole message.
constexpr size_t kLoggedTextBytes = 256;

struct Connection;
using ConnectionRef = std::shared_ptr<Connection>;

// The state of one call. Signal handlers hold a ConnectionRef each, but the audio callbacks and
// the appsink get a plain pointer, so Teardown has to stop those before the last reference goes.
struct Connection {
    uint64_t generation = 0;
    std::shared_ptr<VoiceTaskQueue> queue;
    VoiceClient::Impl* owner = nullptr;  // reached only from tasks, which the owner runs

    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* mic = nullptr;           // the appsrc; null when the microphone is silence
    GstElement* mute = nullptr;          // the volume element that mutes the microphone
    std::vector<gulong> webrtcHandlers;  // main thread

    // 0 means the device is not open; the call goes on without it.
    SDL_AudioDeviceID capture = 0;
    SDL_AudioDeviceID playout = 0;
    std::atomic<float> gain{1.0f};
    // Raised first in Teardown, so that callbacks still arriving return early.
    std::atomic<bool> closing{false};

    // Guards mids, the speaking channel and its handlers, and playback; taken by GStreamer's
    // threads, the audio device's thread and the main thread.
    std::mutex mutex;
    std::vector<std::string> mids;  // a=mid of each m-line of the local offer
    // Holds a reference of its own, released by DetachChannelLocked.
    GstWebRTCDataChannel* channel = nullptr;
    std::vector<gulong> channelHandlers;
    // Mono samples at 48 kHz, oldest first: OnReceivedSample appends, OnPlayout takes from the
    // front.
    std::deque<float> playback;

    // Drops the task silently when the generation is over or the queue is full.
    void Post(std::function<void()> task) { queue->Post(generation, std::move(task)); }
};

// GLib carries one plain pointer per handler, so each handler gets its own heap copy of the shared
// pointer. The two free functions differ only in the signature GLib expects: closures pass a
// second argument, destroy notifies do not.
ConnectionRef* NewRef(const ConnectionRef& c) { return new ConnectionRef(c); }
void FreeRef(gpointer data, GClosure*) { delete static_cast<ConnectionRef*>(data); }
void FreeRefNotify(gpointer data) { delete static_cast<ConnectionRef*>(data); }
Connection& Of(gpointer data) { return **static_cast<ConnectionRef*>(data); }

}  // namespace

struct VoiceClient::Impl {
    explicit Impl(VoiceClientOptions o) : options(std::move(o)) {
        // A failure is not fatal: no device is opened, and the call sends silence and plays
        // nothing.
        audioReady = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!audioReady) std::cout << "[Voice] audio init failed: " << SDL_GetError() << "\n";
    }
    ~Impl() {
        // Comes before the SDL quit because it closes the devices. It also advances the
        // generation, so a leftover connection reference cannot queue a task that points at this
        // object.
        Disconnect();
        queue->Clear();
        if (audioReady) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void Connect(const std::string& captureName, const std::string& playbackName, float volume,
                 bool muted);
    void Disconnect();
    void StartAudio();
    bool Build(const std::string& captureName, const std::string& playbackName);
    void OpenDevices(const std::string& captureName, const std::string& playbackName);
    void PostState(ConnectionState state);

    VoiceClientOptions options;
    bool audioReady = false;
    // Shared with each Connection, because handlers on GStreamer's threads post through it.
    std::shared_ptr<VoiceTaskQueue> queue = std::make_shared<VoiceTaskQueue>();
    ConnectionRef conn;
    LocalSdpCallback onLocalSdp;
    IceCandidateCallback onIceCandidate;
    StateCallback onState;
    SpeakingCallback onSpeaking;
    bool micMuted = false;
    bool audioStarted = false;
    float volume = 1.0f;
};

namespace {

ConnectionState MapState(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return ConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return ConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        // A disconnected state may recover in WebRTC, but here it is reported as Failed just like
        // a closed one.
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return ConnectionState::Failed;
        default:
            return ConnectionState::Idle;
    }
}

void PostStateOf(Connection& c, ConnectionState state) {
    VoiceClient::Impl* owner = c.owner;
    c.Post([owner, state] {
        // Audio starts before the caller hears of Connected. The flag keeps a second Connected on
        // the same connection from starting it again.
        if (state == ConnectionState::Connected && !owner->audioStarted) owner->StartAudio();
        if (owner->onState) owner->onState(state);
    });
}

// ---- Audio devices (the device threads).

void OnCaptured(void* data, Uint8* stream, int length) {
    auto& c = *static_cast<Connection*>(data);
    if (c.closing.load() || !c.mic || length <= 0) return;
    // SDL's buffer is valid only during this callback, hence the copy. The appsrc takes ownership
    // of it, so it is not unreferenced here.
    GstBuffer* buffer = gst_buffer_new_memdup(stream, static_cast<gsize>(length));
    gst_app_src_push_buffer(GST_APP_SRC(c.mic), buffer);
}

void OnPlayout(void* data, Uint8* stream, int length) {
    auto& c = *static_cast<Connection*>(data);
    auto* out = reinterpret_cast<float*>(stream);
    const size_t count = static_cast<size_t>(length) / sizeof(float);
    const float gain = c.gain.load();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Takes what is queued and fills up with silence. Example: with 700 samples waiting and 960
    // wanted, the last 260 are 0.
    for (size_t i = 0; i < count; ++i) {
        if (c.playback.empty()) {
            out[i] = 0.0f;
            continue;
        }
        out[i] = c.playback.front() * gain;
        c.playback.pop_front();
    }
}

GstFlowReturn OnReceivedSample(GstAppSink* sink, gpointer data) {
    auto& c = *static_cast<Connection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // Without a playout device nothing would drain the buffer, so samples are not stored.
    if (c.playout != 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const float*>(map.data);
        const size_t count = map.size / sizeof(float);
        std::lock_guard<std::mutex> lock(c.mutex);
        // Appends everything, then trims the oldest. Example: 47,900 waiting plus 960 new makes
        // 48,860, so 860 are dropped and the delay stays within one second.
        for (size_t i = 0; i < count; ++i) c.playback.push_back(samples[i]);
        while (c.playback.size() > kPlaybackLimit) c.playback.pop_front();
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The index of the device called `name` exactly; 0 when the name is empty or not listed.
int FindDeviceIndex(const std::string& name, bool capture) {
    if (name.empty()) return 0;
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const char* listed = SDL_GetAudioDeviceName(i, capture ? 1 : 0);
        if (listed && name == listed) return i;
    }
    return 0;
}

SDL_AudioDeviceID OpenDevice(int index, bool capture, Connection* c) {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 960;  // 20 ms, one Opus frame
    // An SDL device opens paused, so neither callback runs until StartAudio unpauses it.
    want.callback = capture ? OnCaptured : OnPlayout;
    want.userdata = c;
    SDL_AudioSpec have{};
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    // With no listed device the name stays null, which asks SDL for its default device.
    const char* name = count > 0 ? SDL_GetAudioDeviceName(index, capture ? 1 : 0) : nullptr;
    // No changes allowed: SDL converts to what the hardware wants.
    return SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have, 0);
}

// ---- Data channel (GStreamer's threads).

void OnChannelText(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    Connection& c = Of(data);
    const std::string_view message = text ? std::string_view(text) : std::string_view();
    std::cout << "[Voice DC] msg len=" << message.size() << " binary=0\n";
    // An oversized message leaves only its length in the log; it is neither printed nor parsed.
    if (message.size() > kMaxChannelTextBytes) return;
    size_t cut = std::min(message.size(), kLoggedTextBytes);
    // Steps back over UTF-8 continuation bytes so the log does not end inside a character.
    // Example: a three-byte character at 255 to 257 moves the cut from 256 to 255 and is left out
    // whole.
    while (cut > 0 && cut < message.size() && (static_cast<uint8_t>(message[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::cout << "[Voice DC] text: " << SanitizeLogText(message.substr(0, cut)) << "\n";
    std::vector<SpeakingUpdate> updates = ParseSpeakingUpdates(message);
    if (updates.empty()) return;
    VoiceClient::Impl* owner = c.owner;
    // Parsing is done on this thread; the task carries only the result to the thread that pumps.
    c.Post([owner, updates = std::move(updates)] {
        if (owner->onSpeaking) owner->onSpeaking(updates);
    });
}

void OnChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer) {
    std::cout << "[Voice DC] msg len=" << (bytes ? g_bytes_get_size(bytes) : 0) << " binary=1\n";
}

// Drops the speaking channel and its handlers; the caller holds the connection's mutex.
void DetachChannelLocked(Connection& c) {
    if (!c.channel) return;
    // Disconnecting a handler frees its ConnectionRef. Connection and channel refer to each other
    // through these handlers, so without this step neither would ever be freed. The caller needs a
    // reference of its own, or the mutex could vanish while held.
    for (gulong id : c.channelHandlers) g_signal_handler_disconnect(c.channel, id);
    c.channelHandlers.clear();
    g_object_unref(c.channel);
    c.channel = nullptr;
}

// Makes `channel` the speaking channel: the previous one loses its handlers first.
void AttachChannel(const ConnectionRef& ref, GstWebRTCDataChannel* channel) {
    Connection& c = *ref;
    std::lock_guard<std::mutex> lock(c.mutex);
    DetachChannelLocked(c);
    if (!channel) return;
    c.channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
    c.channelHandlers.push_back(g_signal_connect_data(channel, "on-message-string",
                                                      G_CALLBACK(OnChannelText), NewRef(ref),
                                                      FreeRef, GConnectFlags(0)));
    c.channelHandlers.push_back(g_signal_connect_data(channel, "on-message-data",
                                                      G_CALLBACK(OnChannelData), NewRef(ref),
                                                      FreeRef, GConnectFlags(0)));
}

int ChannelId(GstWebRTCDataChannel* channel) {
    gint id = -1;
    g_object_get(channel, "id", &id, nullptr);
    return id;
}

// A channel opened by the other side replaces the one Build created; speaking reports are then
// read from the new one.
void OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    std::cout << "[Voice] OnDataChannel label=" << SanitizeLogText(label ? label : "")
              << " id=" << ChannelId(channel) << "\n";
    g_free(label);
    AttachChannel(*static_cast<ConnectionRef*>(data), channel);
}

// ---- webrtcbin (GStreamer's threads).

void OnIceCandidate(GstElement*, guint mLineIndex, gchar* candidate, gpointer data) {
    Connection& c = Of(data);
    // An empty candidate marks the end of gathering and is not passed on.
    if (!candidate || !*candidate) return;
    std::string mid;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // The mid stays empty when the index lies beyond the m-lines of the offer.
        if (mLineIndex < c.mids.size()) mid = c.mids[mLineIndex];
    }
    VoiceClient::Impl* owner = c.owner;
    // The candidate text belongs to the signal, so the task takes a copy.
    c.Post([owner, text = std::string(candidate), mid, index = static_cast<int>(mLineIndex)] {
        if (owner->onIceCandidate) owner->onIceCandidate(text, mid, index);
    });
}

void OnConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    PostStateOf(Of(data), MapState(state));
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    Connection& c = Of(data);
    if (c.closing.load()) return;
    // The table holds no state of a connection, so a single copy serves them all; the last
    // argument below says which connection a sample belongs to.
    static GstAppSinkCallbacks callbacks = [] {
        GstAppSinkCallbacks cb{};
        cb.new_sample = OnReceivedSample;
        return cb;
    }();
    AddReceiveBranch(c.pipeline, pad, &callbacks, &c);
}

void OnOfferCreated(GstPromise* promise, gpointer data) {
    Connection& c = Of(data);
    GstWebRTCSessionDescription* offer = nullptr;
    // This function is the promise's change callback, so the promise is already settled and the
    // wait returns at once.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply) {
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        }
    }
    // The reply belongs to the promise, but `offer` is a copy taken out of it, so it outlives this
    // call and must be freed on each path below.
    gst_promise_unref(promise);
    // A failed offer is not reported: the connection simply never gets further.
    if (!offer || c.closing.load()) {
        if (offer) gst_webrtc_session_description_free(offer);
        return;
    }
    std::string text = SdpText(offer->sdp);
    {
        // Stored before the local description is set, because that starts ICE gathering and
        // OnIceCandidate looks the mids up by index.
        std::lock_guard<std::mutex> lock(c.mutex);
        c.mids.clear();
        for (guint i = 0; i < gst_sdp_message_medias_len(offer->sdp); ++i) {
            const char* mid =
                gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer->sdp, i), "mid");
            // An m-line without a mid keeps an empty entry, so later indexes still match.
            c.mids.push_back(mid ? mid : "");
        }
    }
    g_signal_emit_by_name(c.webrtc, "set-local-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    VoiceClient::Impl* owner = c.owner;
    c.Post([owner, text = std::move(text)] {
        if (owner->onLocalSdp) owner->onLocalSdp(text);
    });
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::cout << "[Voice] GStreamer error: " << (error ? error->message : "unknown") << "\n";
        if (error) g_error_free(error);
        // Only reports the failure. Teardown waits for the streaming threads, and this handler may
        // be running on one of them.
        PostStateOf(Of(data), ConnectionState::Failed);
    }
    return GST_BUS_PASS;
}

// Stops whatever can still call into the connection, then releases what it holds. It also serves a
// Build that failed halfway, hence the null checks.
void Teardown(Connection& c) {
    c.closing.store(true);
    for (gulong id : c.webrtcHandlers) g_signal_handler_disconnect(c.webrtc, id);
    c.webrtcHandlers.clear();
    // Closing a device waits for its callback to return, so neither touches the pipeline after.
    if (c.capture) SDL_CloseAudioDevice(c.capture);
    if (c.playout) SDL_CloseAudioDevice(c.playout);
    c.capture = c.playout = 0;
    if (c.pipeline) {
        // NULL joins the streaming threads; no signal of this connection runs after it.
        gst_element_set_state(c.pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(c.pipeline);
        // Removing the handler frees the ConnectionRef it was given.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        DetachChannelLocked(c);
        c.playback.clear();
    }
    // The pipeline owns its elements, so one unref covers them; webrtc, mic and mute are borrowed
    // pointers and are only cleared.
    if (c.pipeline) gst_object_unref(c.pipeline);
    c.pipeline = c.webrtc = c.mic = c.mute = nullptr;
}

}  // namespace

// ---- The client.

void VoiceClient::Impl::PostState(ConnectionState state) {
    Impl* owner = this;
    // Uses the queue's current generation, as there may be no connection to take it from. A
    // failure inside Connect is therefore reported by a later pump, not during the call.
    queue->Post(queue->Current(), [owner, state] {
        if (owner->onState) owner->onState(state);
    });
}

void VoiceClient::Impl::OpenDevices(const std::string& captureName,
                                    const std::string& playbackName) {
    Connection& c = *conn;
    const int recording = audioReady ? FindDeviceIndex(captureName, true) : 0;
    const int playing = audioReady ? FindDeviceIndex(playbackName, false) : 0;
    if (audioReady) c.capture = OpenDevice(recording, true, &c);
    std::cout << "[Voice] SetRecordingDevice(" << recording << ") = " << (c.capture ? 0 : -1)
              << "\n";
    if (audioReady) c.playout = OpenDevice(playing, false, &c);
    std::cout << "[Voice] SetPlayoutDevice(" << playing << ") = " << (c.playout ? 0 : -1) << "\n";
    // For the log only; playback uses the float gain. Example: 0.5 gives 127.5 + 0.5 = 128.
    const int v = static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * 255.0f + 0.5f);
    std::cout << "[Voice] SetSpeakerVolume(" << v << ") = " << (c.playout ? 0 : -1) << "\n";
}

bool VoiceClient::Impl::Build(const std::string& captureName, const std::string& playbackName) {
    Connection& c = *conn;
    OpenDevices(captureName, playbackName);
    // Without a microphone the encoder is fed silence, so the stream still flows.
    GstElement* source = c.capture ? MakeVoiceElement("appsrc") : MakeVoiceElement("audiotestsrc");
    GstElement* mute = MakeVoiceElement("volume");
    GstElement* webrtc = MakeVoiceElement("webrtcbin");
    c.pipeline = gst_pipeline_new("voice");
    // Whatever was made is added before the check, so that on a failure the pipeline owns it and
    // Teardown frees it.
    for (GstElement* e : {source, mute, webrtc}) {
        if (e) gst_bin_add(GST_BIN(c.pipeline), e);
    }
    if (!source || !mute || !webrtc) return false;
    c.webrtc = webrtc;
    c.mute = mute;
    if (c.capture) {
        c.mic = source;
        GstCaps* raw = VoiceRawCaps();
        // Buffers from OnCaptured carry no timestamps, so the appsrc stamps them as they arrive.
        g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                     "caps", raw, nullptr);
        gst_caps_unref(raw);
    } else {
        g_object_set(source, "is-live", TRUE, "wave", 4 /* silence */, nullptr);
    }
    // Set before the pipeline runs, so a call that starts muted sends no sound first.
    g_object_set(mute, "mute", micMuted ? TRUE : FALSE, nullptr);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!options.stunServer.empty()) {
        g_object_set(webrtc, "stun-server", options.stunServer.c_str(), nullptr);
    }
    if (!gst_element_link(source, mute) || !AddSendBranch(c.pipeline, mute, webrtc)) return false;

    RestrictIceAddresses(webrtc, options.iceAddresses);
    // Each handler gets its own ConnectionRef, and its id is kept so that Teardown can disconnect
    // it.
    const auto connect = [&](const char* signal, GCallback callback) {
        c.webrtcHandlers.push_back(g_signal_connect_data(webrtc, signal, callback, NewRef(conn),
                                                         FreeRef, GConnectFlags(0)));
    };
    // Connected before the pipeline starts, so that no early signal is lost.
    connect("on-ice-candidate", G_CALLBACK(OnIceCandidate));
    connect("notify::connection-state", G_CALLBACK(OnConnectionState));
    connect("pad-added", G_CALLBACK(OnPadAdded));
    connect("on-data-channel", G_CALLBACK(OnDataChannel));
    GstBus* bus = gst_element_get_bus(c.pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, NewRef(conn), FreeRefNotify);
    gst_object_unref(bus);
    if (gst_element_set_state(c.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return false;
    }

    GstWebRTCDataChannel* channel = nullptr;
    // Created before the offer is requested, so that the offer includes an m-line for data.
    g_signal_emit_by_name(webrtc, "create-data-channel", "JanusDataChannel", nullptr, &channel);
    if (!channel) {
        std::cout << "[Voice] CreateDataChannel failed: the channel was refused\n";
    } else {
        AttachChannel(conn, channel);
        std::cout << "[Voice] Client created DataChannel 'JanusDataChannel' id="
                  << ChannelId(channel) << "\n";
        // Releases the reference the signal returned; AttachChannel took its own.
        g_object_unref(channel);
    }
    GstPromise* promise =
        gst_promise_new_with_change_func(OnOfferCreated, NewRef(conn), FreeRefNotify);
    // Returns without waiting: OnOfferCreated gets the reply and drops the promise. True from
    // Build means the offer was requested, not that the call is up.
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    return true;
}

void VoiceClient::Impl::Connect(const std::string& captureName, const std::string& playbackName,
                                float speakerVolume, bool muted) {
    volume = std::clamp(speakerVolume, 0.0f, 1.0f);
    micMuted = muted;
    audioStarted = false;
    if (!EnsureGstreamer()) {
        PostState(ConnectionState::Failed);
        return;
    }
    conn = std::make_shared<Connection>();
    // Read after the Disconnect that begins each VoiceClient::Connect, so it is a number no
    // earlier connection used.
    conn->generation = queue->Current();
    conn->queue = queue;
    conn->owner = this;
    conn->gain.store(volume);
    if (!Build(captureName, playbackName)) {
        // Dropping conn alone would not free a half-built connection, because handlers already
        // attached hold references to it.
        Teardown(*conn);
        conn.reset();
        PostState(ConnectionState::Failed);
    }
}

void VoiceClient::Impl::Disconnect() {
    // Comes first, so that events raised while Teardown is still stopping threads are refused by
    // the queue.
    queue->Advance();
    if (conn) {
        Teardown(*conn);
        conn.reset();
    }
    audioStarted = false;
    onLocalSdp = nullptr;
    onIceCandidate = nullptr;
    onState = nullptr;
    onSpeaking = nullptr;
}

void VoiceClient::Impl::StartAudio() {
    audioStarted = true;
    if (!conn) return;
    if (conn->playout) SDL_PauseAudioDevice(conn->playout, 0);
    std::cout << "[Voice] StartPlayout() = " << (conn->playout ? 0 : -1)
              << " PlayoutIsInitialized=" << (conn->playout ? 1 : 0) << "\n";
    if (conn->capture) SDL_PauseAudioDevice(conn->capture, 0);
    std::cout << "[Voice] StartRecording() = " << (conn->capture ? 0 : -1)
              << " RecordingIsInitialized=" << (conn->capture ? 1 : 0) << "\n";
}

VoiceClient::VoiceClient(VoiceClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

VoiceClient::~VoiceClient() = default;

void VoiceClient::Connect(const std::string& captureDevice, const std::string& playbackDevice,
                          float speakerVolume, bool micMuted, LocalSdpCallback onLocalSdp,
                          IceCandidateCallback onIceCandidate, StateCallback onState,
                          SpeakingCallback onSpeaking) {
    // Must come before the callbacks are stored, because Disconnect clears them.
    impl_->Disconnect();
    impl_->onLocalSdp = std::move(onLocalSdp);
    impl_->onIceCandidate = std::move(onIceCandidate);
    impl_->onState = std::move(onState);
    impl_->onSpeaking = std::move(onSpeaking);
    impl_->Connect(captureDevice, playbackDevice, speakerVolume, micMuted);
}

void VoiceClient::Disconnect() { impl_->Disconnect(); }

void VoiceClient::SetRemoteAnswer(const std::string& answerSdp) {
    Connection* c = impl_->conn.get();
    if (!c) return;
    size_t offered = 0;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        // Zero until the offer exists, and CheckAnswerSdp refuses a count of zero, so an early
        // answer is rejected.
        offered = c->mids.size();
    }
    GstSDPMessage* sdp = nullptr;
    if (!CheckAnswerSdp(answerSdp, offered) ||
        gst_sdp_message_new_from_text(answerSdp.c_str(), &sdp) != GST_SDP_OK) {
        std::cout << "[Voice] answer rejected\n";
        return;
    }
    // The description takes over the parsed message, so freeing the answer below frees both.
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(c->webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void VoiceClient::SetMicMuted(bool muted) {
    impl_->micMuted = muted;
    Connection* c = impl_->conn.get();
    if (!c || !c->mute) return;
    g_object_set(c->mute, "mute", muted ? TRUE : FALSE, nullptr);
    std::cout << "[Voice] Mic track enabled=" << (muted ? 0 : 1) << "\n";
}

void VoiceClient::SetSpeakerVolume(float volume) {
    impl_->volume = std::clamp(volume, 0.0f, 1.0f);
    // The gain is atomic because the device thread reads it, once per period, so a change takes
    // effect at the next one.
    if (impl_->conn) impl_->conn->gain.store(impl_->volume);
}

void VoiceClient::PumpCallbacks() { impl_->queue->Pump(); }

bool VoiceClient::HasConnection() const { return impl_->conn != nullptr; }

}  // namespace kt::voice
