#pragma once

// A loopback voice server for tests: every offer it is handed gets a peer of its own (webrtcbin
// on 127.0.0.1) that sends a 440 Hz Opus tone, measures the level of what it receives, and
// writes a scripted speaking report on the data channel once the viewer opens it. The answer is
// returned once gathering has completed, so it carries the server's candidates; the viewer's
// candidates arrive by trickle. VoiceRoutes serves the three voice capabilities on an HTTP test
// server, answering offers through a TestVoiceServer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grid/http_test_server.h"

namespace kt::test {

class TestVoiceServer {
public:
    TestVoiceServer();
    ~TestVoiceServer();
    TestVoiceServer(const TestVoiceServer&) = delete;
    TestVoiceServer& operator=(const TestVoiceServer&) = delete;

    // A new peer answers `offerSdp`; empty when the offer is refused or gathering does not end
    // within `timeout`.
    std::string Answer(const std::string& offerSdp,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A trickled candidate of the viewer, for the newest peer.
    void AddCandidate(int mLineIndex, const std::string& candidate);
    // The text written on each peer's channel when it opens (nothing when empty).
    void SetSpeakingReport(std::string text);

    size_t PeerCount() const;
    // The loudest block (RMS) of decoded audio the newest peer received since the last reset.
    float ReceivedLevel() const;
    void ResetReceivedLevel();
    // Blocks of decoded audio the newest peer received so far.
    size_t ReceivedBlocks() const;
    // Whether the newest peer's connection is connected / its data channel is open.
    bool Connected() const;
    bool ChannelOpen() const;
    // Waits (true) until `condition` holds or `timeout` passes (false).
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

    struct Peer;

private:
    // Guards peers_ and report_; taken by the test thread and GStreamer's threads.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Peer>> peers_;
    std::string report_;
};

// The voice capabilities on `server`: "/cap/voice-info", "/cap/voice-provision" and
// "/cap/voice-signal". Voice info replies with `infoBody` (the parcel and a channel); the
// provisioning route answers the offer through `voice` with the viewer session "vs-<n>" (n counts
// provisions); signalling hands candidates to `voice`. Any route may be scripted instead.
class VoiceRoutes {
public:
    VoiceRoutes(HttpTestServer& server, TestVoiceServer& voice);

    std::string InfoUrl() const { return server_.Url("/cap/voice-info"); }
    std::string ProvisionUrl() const { return server_.Url("/cap/voice-provision"); }
    std::string SignalUrl() const { return server_.Url("/cap/voice-signal"); }

    // The voice-info reply for a parcel with a channel.
    void SetParcel(int32_t parcelLocalId);
    // Replaces a route's computed answer with `reply` (status, stall, body).
    void ScriptInfo(std::optional<ScriptedReply> reply);
    void ScriptProvision(std::optional<ScriptedReply> reply);
    // The provisioning answer is computed, then held until server.ReleaseStalled().
    void StallProvision(bool stall);

    std::vector<std::string> InfoBodies() const;
    std::vector<std::string> ProvisionBodies() const;
    std::vector<std::string> SignalBodies() const;

private:
    HttpTestServer& server_;
    TestVoiceServer& voice_;
    // Guards the scripts below; taken by the test thread and the server's threads.
    mutable std::mutex mutex_;
    int32_t parcel_ = 0;
    std::optional<ScriptedReply> info_;
    std::optional<ScriptedReply> provision_;
    bool stallProvision_ = false;
    int provisions_ = 0;
};

}  // namespace kt::test
