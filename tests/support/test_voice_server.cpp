/*
 * Plays the far end of a WebRTC voice call with GStreamer. Each offer passed to Answer gets a
 * pipeline of its own that sends a tone and measures what it receives; signal callbacks on
 * GStreamer's threads record the progress in a Peer, and the getters report on the newest one.
 * VoiceRoutes puts this behind HTTP: the provision route feeds the offer to Answer, and the signal
 * route feeds later candidates to AddCandidate. A candidate therefore only has an effect once an
 * offer has created a peer.
 */
#include "tests/support/test_voice_server.h"

#include <cmath>
#include <thread>

#include "core/llsd.h"
#include "core/markup_text.h"
#include "media/voice_pipeline.h"

namespace kt::test {

using voice::MakeVoiceElement;

// State of one call, shared between GStreamer's threads and the test thread, hence the atomics.
// The callbacks get its plain address, so it must outlive the running pipeline; its destructor
// sees to that.
struct TestVoiceServer::Peer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::string report;

    // Guards gathered; the condition wakes Answer when gathering completes.
    std::mutex mutex;
    std::condition_variable changed;
    bool gathered = false;

    // The loudest block since the start or the last reset, as a root mean square, not the current
    // level.
    std::atomic<float> level{0.0f};
    std::atomic<size_t> blocks{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> channelOpen{false};
    std::atomic<bool> reportSent{false};
    // Written by GStreamer's threads before the pipeline stops, read after it stopped.
    std::atomic<GstWebRTCDataChannel*> channel{nullptr};

    ~Peer() {
        if (pipeline) {
            // Going to the null state stops the streaming threads before any member goes away.
            // Only then is the channel let go, with its handlers removed first, because others may
            // still hold a reference to it and it must not call back into a dead peer.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (GstWebRTCDataChannel* c = channel.load()) {
            g_signal_handlers_disconnect_by_data(c, this);
            g_object_unref(c);
        }
    }
};

namespace {

using Peer = TestVoiceServer::Peer;

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample comes back at the end of the stream, which is no error here.
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The bytes are taken as 32-bit floats, so the receive branch has to deliver that format.
        const auto* samples = reinterpret_cast<const float*>(map.data);
        const size_t count = map.size / sizeof(float);
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
        // Root mean square over the samples of all channels together: 0.5, -0.5, 0.5, -0.5 sum to
        // 1.0 when squared, 1.0 / 4 is 0.25, and the root is 0.5. An empty block counts as silence
        // instead of dividing by zero.
        const float rms = count ? static_cast<float>(std::sqrt(sum / double(count))) : 0.0f;
        peer->blocks.fetch_add(1);
        float seen = peer->level.load();
        // Raises the stored maximum without a lock. A failed exchange reloads seen, so the loop
        // ends once this block is stored or a louder value is there: with 0.2 stored, 0.35
        // replaces it and 0.1 changes nothing.
        while (rms > seen && !peer->level.compare_exchange_weak(seen, rms)) {
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    // One table serves every peer, since the peer itself travels as user data. Being static, it
    // stays valid after this call returns.
    static GstAppSinkCallbacks callbacks = [] {
        GstAppSinkCallbacks cb{};
        cb.new_sample = OnSample;
        return cb;
    }();
    voice::AddReceiveBranch(peer->pipeline, pad, &callbacks, peer);
}

void OnGathering(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    // The flag changes under the mutex so that Answer cannot test it, miss the notification and
    // sleep until its timeout.
    std::lock_guard<std::mutex> lock(peer->mutex);
    peer->gathered = true;
    peer->changed.notify_all();
}

void OnConnection(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // Follows the state in both directions: a connection that drops or closes sets it back to
    // false.
    static_cast<Peer*>(data)->connected.store(state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
}

void SendReportWhenOpen(GstWebRTCDataChannel* channel, Peer* peer) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    peer->channelOpen.store(state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || peer->report.empty()) return;
    // Both the arrival of the channel and its state change lead here, possibly at the same time.
    // The exchange lets exactly one of them send, so a peer sends its report at most once.
    if (peer->reportSent.exchange(true)) return;
    gst_webrtc_data_channel_send_string(channel, peer->report.c_str());
}

void OnChannelState(GstWebRTCDataChannel* channel, GParamSpec*, gpointer data) {
    SendReportWhenOpen(channel, static_cast<Peer*>(data));
}

void OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    // The signal only lends the channel, so a reference is taken for the peer; the destructor or
    // the next channel releases it.
    GstWebRTCDataChannel* previous =
        peer->channel.exchange(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
    if (previous) {
        // Keeps a replaced channel from changing channelOpen for the new one.
        g_signal_handlers_disconnect_by_data(previous, peer);
        g_object_unref(previous);
    }
    g_signal_connect(channel, "notify::ready-state", G_CALLBACK(OnChannelState), peer);
    // The handler is connected before the state is checked. A channel that was already open would
    // give no further notice, and one that opens in between is caught by the handler.
    SendReportWhenOpen(channel, peer);
}

// Runs one promise-returning action of webrtcbin and waits for its reply.
const GstStructure* Await(GstPromise* promise) {
    // The reply belongs to the promise, so a caller has to be done with it before releasing the
    // promise. An interrupted or expired promise gives null.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(promise);
}

}  // namespace

TestVoiceServer::TestVoiceServer() { voice::EnsureGstreamer(); }

TestVoiceServer::~TestVoiceServer() {
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The peers leave the list under the lock but are destroyed when the function returns, so
        // pipelines are not shut down while mutex_ is held.
        peers.swap(peers_);
    }
}

// Negotiates one call and returns the answer's SDP, or an empty string when a step fails. The
// timeout bounds only the wait for candidate gathering, not the promises before it.
std::string TestVoiceServer::Answer(const std::string& offerSdp,
                                    std::chrono::milliseconds timeout) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offerSdp.c_str(), &sdp) != GST_SDP_OK) return {};
    auto peer = std::make_shared<Peer>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied once per call, so a report set later reaches only peers created after that.
        peer->report = report_;
    }
    GstElement* tone = MakeVoiceElement("audiotestsrc");
    GstElement* webrtc = MakeVoiceElement("webrtcbin");
    peer->pipeline = gst_pipeline_new("voice-server");
    peer->webrtc = webrtc;
    // The pipeline takes over both elements. The peer therefore releases only the pipeline, and
    // its webrtc pointer is valid just as long.
    gst_bin_add_many(GST_BIN(peer->pipeline), tone, webrtc, nullptr);
    // As a live source the tone is paced in real time like a microphone, instead of running as
    // fast as it can.
    g_object_set(tone, "is-live", TRUE, "freq", 440.0, "volume", 0.5, nullptr);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!voice::AddSendBranch(peer->pipeline, tone, webrtc)) return {};
    voice::RestrictIceAddresses(webrtc, {"127.0.0.1"});
    Peer* raw = peer.get();
    // All handlers are in place before the pipeline plays, so no pad, channel or state change goes
    // unnoticed.
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(OnPadAdded), raw);
    g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGathering), raw);
    g_signal_connect(webrtc, "notify::connection-state", G_CALLBACK(OnConnection), raw);
    g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(OnDataChannel), raw);
    gst_element_set_state(peer->pipeline, GST_STATE_PLAYING);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Listed before the negotiation, so candidates that arrive while the answer is still being
        // made find this peer. It also keeps the peer alive after Answer returns.
        peers_.push_back(peer);
    }

    // The description takes over the parsed message, so freeing the offer frees both.
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, promise);
    // Each step needs the result of the one before: an answer can only be created against a remote
    // offer, and only a created answer can become the local description.
    Await(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(offer);

    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (const GstStructure* reply = Await(promise)) {
        // Hands out a copy, so the answer survives the release of the promise and is freed
        // separately below.
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    gst_promise_unref(promise);
    if (!answer) return {};
    // Setting the local description is what starts the gathering awaited below.
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", answer, promise);
    Await(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);

    {
        std::unique_lock<std::mutex> lock(raw->mutex);
        // The flag is tested before waiting, so gathering that has already finished costs no time.
        if (!raw->changed.wait_for(lock, timeout, [raw] { return raw->gathered; })) return {};
    }
    GstWebRTCSessionDescription* local = nullptr;
    // Read again after gathering, because the answer created above predates the candidates. This
    // text contains them, so the caller needs no further message from this side.
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (!local) return {};
    std::string text = voice::SdpText(local->sdp);
    gst_webrtc_session_description_free(local);
    return text;
}

void TestVoiceServer::AddCandidate(int mLineIndex, const std::string& candidate) {
    std::shared_ptr<Peer> peer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peers_.empty()) return;
        // The copied pointer keeps the peer alive while the signal is emitted without the lock, so
        // getters on other threads are not held up. Without a peer the candidate is dropped.
        peer = peers_.back();
    }
    g_signal_emit_by_name(peer->webrtc, "add-ice-candidate", static_cast<guint>(mLineIndex),
                          candidate.c_str());
}

void TestVoiceServer::SetSpeakingReport(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(text);
}

size_t TestVoiceServer::PeerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.size();
}

float TestVoiceServer::ReceivedLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Like the other getters, this looks at the newest peer only; with none it reports silence.
    return peers_.empty() ? 0.0f : peers_.back()->level.load();
}

void TestVoiceServer::ResetReceivedLevel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets a test measure afresh after a change such as muting, since the stored level otherwise
    // only rises.
    if (!peers_.empty()) peers_.back()->level.store(0.0f);
}

size_t TestVoiceServer::ReceivedBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.empty() ? 0 : peers_.back()->blocks.load();
}

bool TestVoiceServer::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !peers_.empty() && peers_.back()->connected.load();
}

bool TestVoiceServer::ChannelOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !peers_.empty() && peers_.back()->channelOpen.load();
}

// Checks every 10 ms and holds no lock meanwhile, so the condition may call the getters. It is
// tested before the clock, so a condition that already holds succeeds even with a zero timeout.
bool TestVoiceServer::WaitFor(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---- The capability routes.

namespace {

std::vector<std::string> BodiesOf(const HttpTestServer& server, const std::string& path) {
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : server.RequestsTo(path)) bodies.push_back(r.body);
    return bodies;
}

}  // namespace

// The handlers keep this object's address and use the voice server by reference, so both must
// exist for as long as the HTTP server can still call them.
VoiceRoutes::VoiceRoutes(HttpTestServer& server, TestVoiceServer& voice)
    : server_(server), voice_(voice) {
    server_.Handle("/cap/voice-info", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A scripted reply answers each request until it is replaced or reset with an empty
        // optional.
        if (info_) return *info_;
        // The id appears twice in the reply: parcel 7 gives the number 7 and a channel address
        // that starts with sip:parcel-7.
        const std::string id = std::to_string(parcel_);
        return MakeReply(200,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map>"
                         "<key>parcel_local_id</key><integer>" +
                             id +
                             "</integer>"
                             "<key>region_name</key><string>Alpha</string>"
                             "<key>voice_credentials</key><map><key>channel_uri</key>"
                             "<string>sip:parcel-" +
                             id + "@127.0.0.1</string></map></map></llsd>",
                         "application/llsd+xml");
    });
    server_.Handle("/cap/voice-provision", [this](const RecordedRequest& request) {
        int n = 0;
        bool stall = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A scripted reply returns before the counter moves, so session numbers count only the
            // requests that go on to the voice server. The first of those becomes vs-1, the next
            // vs-2.
            if (provision_) return *provision_;
            n = ++provisions_;
            stall = stallProvision_;
        }
        LlsdParseResult body = ParseLlsdXml(request.body);
        const LlsdValue* jsep = body.ok ? body.value.Find("jsep") : nullptr;
        const LlsdValue* sdp = jsep ? jsep->Find("sdp") : nullptr;
        if (!sdp) return MakeReply(400, "no offer");
        // The lock is already released, because the negotiation can take seconds and the setters
        // and the info route need the same mutex.
        const std::string answer = voice_.Answer(sdp->AsString());
        if (answer.empty()) return MakeReply(500, "no answer");
        // The SDP is escaped since it travels as text inside XML.
        ScriptedReply reply = MakeReply(
            200,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map><key>jsep</key><map>"
            "<key>type</key><string>answer</string><key>sdp</key><string>" +
                EscapeMarkupText(answer) + "</string></map><key>viewer_session</key><string>vs-" +
                std::to_string(n) + "</string></map></llsd>",
            "application/llsd+xml");
        // Set on the finished reply, so a stalled request has already created its peer and only
        // the response is held back.
        reply.stallBeforeHeaders = stall;
        return reply;
    });
    server_.Handle("/cap/voice-signal", [this](const RecordedRequest& request) {
        LlsdParseResult body = ParseLlsdXml(request.body);
        const LlsdValue* candidate = body.ok ? body.value.Find("candidate") : nullptr;
        const LlsdValue* text = candidate ? candidate->Find("candidate") : nullptr;
        const LlsdValue* index = candidate ? candidate->Find("sdpMLineIndex") : nullptr;
        // Tests that both members exist, not their values, so line index 0 is accepted. A request
        // without a usable candidate is ignored and still answered with 200.
        if (text && index)
            voice_.AddCandidate(static_cast<int>(index->AsInteger()), text->AsString());
        return MakeReply(200, "<llsd><undef/></llsd>", "application/llsd+xml");
    });
}

void VoiceRoutes::SetParcel(int32_t parcelLocalId) {
    std::lock_guard<std::mutex> lock(mutex_);
    parcel_ = parcelLocalId;
}

void VoiceRoutes::ScriptInfo(std::optional<ScriptedReply> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty optional brings back the reply built from the parcel id.
    info_ = std::move(reply);
}

void VoiceRoutes::ScriptProvision(std::optional<ScriptedReply> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    provision_ = std::move(reply);
}

void VoiceRoutes::StallProvision(bool stall) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallProvision_ = stall;
}

std::vector<std::string> VoiceRoutes::InfoBodies() const {
    return BodiesOf(server_, "/cap/voice-info");
}
std::vector<std::string> VoiceRoutes::ProvisionBodies() const {
    return BodiesOf(server_, "/cap/voice-provision");
}
std::vector<std::string> VoiceRoutes::SignalBodies() const {
    return BodiesOf(server_, "/cap/voice-signal");
}

}  // namespace kt::test
