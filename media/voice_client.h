#pragma once

// The user's voice chat: one audio-only WebRTC peer connection to the region's voice server
// (GStreamer's webrtcbin), the microphone sent with Opus, the other participants received on the
// same transceiver, and the data channel "JanusDataChannel" on which the server reports who is
// speaking. The client knows nothing of capabilities: it produces the local offer and local ICE
// candidates and takes the server's answer; the session glue carries them.
//
// Every GStreamer callback (signals, promise replies, the bus) arrives on one of GStreamer's
// threads and only queues a task; the main thread runs the tasks once per frame through
// PumpCallbacks, so the four callbacks given to Connect always run on the main thread. Every task
// carries the generation of the connection that queued it: after Connect or Disconnect replaced
// that connection, its tasks are dropped. Every public operation is for the main thread.
//
// The audio devices are SDL's: the capture device (f32, 48 kHz, mono) feeds the encoder, the
// decoded participants feed the playback device. Without a device (or when one fails to open)
// the microphone sends silence and what arrives is dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kt::voice {

// One participant's report from one data-channel message.
struct SpeakingUpdate {
    std::string agentId;  // the member key: the participant's agent id as text
    float level = 0.0f;   // "p" / 128, clamped to 0..1; 0 when "p" is not a number
    bool voiceActive = false;
    bool left = false;
};

enum class ConnectionState : int { Idle = 0, Connecting = 1, Connected = 2, Failed = 3 };

// The speaking reports of one data-channel text (a JSON object keyed by agent id, in key order);
// empty for anything else.
std::vector<SpeakingUpdate> ParseSpeakingUpdates(std::string_view text);

// Bounds on what the server sends: an answer SDP and a data-channel text longer than this are
// refused.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;
inline constexpr size_t kMaxChannelTextBytes = 64 * 1024;

// Whether `answer` may be applied to a connection whose offer had `offerMediaCount` m-lines: at
// most kMaxAnswerBytes, first line "v=0", parsed by the SDP parser, the same number of m-lines
// (at least one).
bool CheckAnswerSdp(std::string_view answer, size_t offerMediaCount);

// The main thread's queue of tasks from other threads, each tagged with the generation of the
// connection that queued it. Any thread may Post; Advance and Pump are the owner's.
class VoiceTaskQueue {
public:
    using Task = std::function<void()>;

    explicit VoiceTaskQueue(size_t limit = 4096) : limit_(limit) {}

    // Queues `task` unless its generation is already stale or the queue holds `limit` tasks.
    // True when queued.
    bool Post(uint64_t generation, Task task);
    // Makes every queued and later task of older generations stale; returns the new generation.
    uint64_t Advance();
    uint64_t Current() const { return generation_.load(); }
    // Runs the tasks queued before the call, in order, skipping each whose generation is stale
    // by the time it would run (a task may itself Advance). Tasks posted meanwhile wait for the
    // next Pump. Returns the number run.
    size_t Pump();
    // Drops every queued task.
    void Clear();

private:
    struct Entry {
        uint64_t generation;
        Task task;
    };
    const size_t limit_;
    std::atomic<uint64_t> generation_{1};
    // Guards queue_; taken by the posting threads and by Pump for the swap only.
    std::mutex mutex_;
    std::deque<Entry> queue_;
};

struct VoiceClientOptions {
    // "stun://host:port"; empty: no STUN server.
    std::string stunServer;
    // The local addresses ICE may use; empty: every address of the machine.
    std::vector<std::string> iceAddresses;
};

class VoiceClient {
public:
    using LocalSdpCallback = std::function<void(const std::string& sdp)>;
    using IceCandidateCallback = std::function<void(const std::string& candidate,
                                                    const std::string& sdpMid, int mLineIndex)>;
    using StateCallback = std::function<void(ConnectionState state)>;
    using SpeakingCallback = std::function<void(const std::vector<SpeakingUpdate>& updates)>;

    explicit VoiceClient(VoiceClientOptions options = {});
    ~VoiceClient();  // Disconnect
    VoiceClient(const VoiceClient&) = delete;
    VoiceClient& operator=(const VoiceClient&) = delete;

    // Ends any connection and starts a new one: the devices are chosen by name (empty or unknown:
    // the first), the offer follows through onLocalSdp, local candidates through onIceCandidate,
    // progress through onState (3 when the connection cannot be built).
    void Connect(const std::string& captureDevice, const std::string& playbackDevice,
                 float speakerVolume, bool micMuted, LocalSdpCallback onLocalSdp,
                 IceCandidateCallback onIceCandidate, StateCallback onState,
                 SpeakingCallback onSpeaking);
    // Ends the connection, closes the devices and drops the callbacks; nothing queued by the
    // connection runs afterwards. A no-op when idle.
    void Disconnect();
    // The server's answer; refused ("[Voice] answer rejected") unless CheckAnswerSdp passes.
    // Nothing without a connection.
    void SetRemoteAnswer(const std::string& answerSdp);
    void SetMicMuted(bool muted);
    void SetSpeakerVolume(float volume);  // 0..1
    // Main thread, once per frame.
    void PumpCallbacks();

    bool HasConnection() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kt::voice
