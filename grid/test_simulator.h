#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.h"
#include "grid/udp_peer.h"

namespace kt::test {

// Message classes as the simulator numbers them (the first bytes of the message number).
enum class SimFrequency : uint32_t { High = 0, Medium = 1, Low = 2, Fixed = 3 };

// One datagram from the viewer, as the simulator's own parser read it.
struct SimMessage {
    uint8_t flags = 0;
    uint32_t sequence = 0;
    bool reliable = false;
    bool resent = false;
    SimFrequency frequency = SimFrequency::High;
    uint32_t number = 0;  // Fixed numbers whole, as 0xFFFFFF00 plus the wire byte
    std::vector<uint8_t> body;
    std::vector<uint32_t> acks;  // appended acknowledgements, in wire order
    size_t datagramBytes = 0;
    uint16_t fromPort = 0;  // the viewer socket that sent it
};

// A repeatable pattern of lost and doubled datagrams. Whether a datagram is dropped or doubled
// depends only on the seed, its direction, its message (kind and body) and how many times that
// message has passed before, so a run does not depend on thread timing.
struct FaultPattern {
    uint64_t seed = 0;
    int dropPercent = 0;
    int duplicatePercent = 0;
    // Kinds (frequency, number) that meet both faults for sure: the first datagram of the kind
    // is lost and the second one doubled, whatever the seed says; later ones follow the seed.
    // A test that checks these messages knows they went through a loss and a copy.
    std::vector<std::pair<SimFrequency, uint32_t>> alwaysHit;
};

// What a fault pattern (or a drop/duplicate command) did to the datagrams of one direction.
struct FaultCounts {
    size_t dropped = 0;
    size_t duplicated = 0;
};

// Advances only when told: the circuit's clock in tests, so 1 s, 15 s and 30 s rules run in
// milliseconds. Sleeping jumps the time forward and yields a little real time, so a peer on
// another thread can answer.
class ManualClock {
public:
    explicit ManualClock(int64_t start = 1'000'000'000) : now_(start) {}
    int64_t Now() const { return now_.load(); }
    void Advance(int64_t ns) { now_.fetch_add(ns); }
    void AdvanceMs(int64_t ms) { Advance(ms * 1'000'000); }
    std::function<int64_t()> NowFunction() {
        return [this] { return now_.load(); };
    }
    std::function<void(int64_t)> SleepFunction(int realMicroseconds = 200);

private:
    std::atomic<int64_t> now_;
};

// What a simulator reads from the viewer's object, seat and money requests. The readers below
// take a delivered body apart by the wire layout and accept it only when every byte is used.
struct SimSurfaceInfo {
    std::array<float, 3> uv{};
    std::array<float, 3> st{};
    int32_t faceIndex = 0;
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 3> binormal{};
};

// ObjectGrab (with its grab offset) and ObjectDeGrab (without one).
struct SimObjectGrab {
    Uuid agentId;
    Uuid sessionId;
    uint32_t localId = 0;
    std::array<float, 3> grabOffset{};
    std::vector<SimSurfaceInfo> surfaces;
};

struct SimAgentRequestSit {
    Uuid agentId;
    Uuid sessionId;
    Uuid targetId;
    std::array<float, 3> offset{};
};

// ObjectSelect and ObjectDeselect.
struct SimObjectSelection {
    Uuid agentId;
    Uuid sessionId;
    std::vector<uint32_t> localIds;
};

struct SimMoneyTransferRequest {
    Uuid agentId;
    Uuid sessionId;
    Uuid sourceId;
    Uuid destId;
    uint8_t flags = 0;
    int32_t amount = 0;
    uint8_t aggregatePermNextOwner = 0;
    uint8_t aggregatePermInventory = 0;
    int32_t transactionType = 0;
    std::string description;
};

struct SimMapNameRequest {
    Uuid agentId;
    Uuid sessionId;
    uint32_t flags = 0;
    uint32_t estateId = 0;
    bool godlike = false;
    std::string name;  // without its NUL
};

struct SimMapBlockRequest {
    Uuid agentId;
    Uuid sessionId;
    uint32_t flags = 0;
    uint32_t estateId = 0;
    bool godlike = false;
    uint16_t minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// A region simulator for tests: a real UDP socket on 127.0.0.1 (port 0) that speaks the circuit
// protocol with its own framing code. It answers from the port it listens on, to the viewer
// socket that last wrote to it; like a real simulator it knows a viewer by its endpoint: a
// UseCircuitCode for an agent that already has a presence here from another viewer socket is
// refused (no acknowledgement, no answer) and that presence is dropped, and from then on both
// sockets are ignored (what they send is still recorded in Received, never delivered); acknowledges
// the viewer's reliable datagrams (appended to its own datagrams or in PacketAck bodies); sends
// reliable messages and resends them until they are acknowledged; and drops, doubles, delays or
// reorders datagrams on command. A thread of its own does the work; every method may be called from
// the test's thread.
class TestSimulator {
public:
    static constexpr uint32_t kPacketAck = 0xFFFFFFFB;
    // Low-frequency message numbers of a circuit's opening and closing, from the wire tables.
    static constexpr uint32_t kUseCircuitCode = 3;
    static constexpr uint32_t kAgentThrottle = 81;
    static constexpr uint32_t kRegionHandshake = 148;
    static constexpr uint32_t kRegionHandshakeReply = 149;
    static constexpr uint32_t kCompleteAgentMovement = 249;
    static constexpr uint32_t kAgentMovementComplete = 250;
    static constexpr uint32_t kLogoutRequest = 252;
    static constexpr uint32_t kLogoutReply = 253;

    TestSimulator();
    ~TestSimulator();
    TestSimulator(const TestSimulator&) = delete;
    TestSimulator& operator=(const TestSimulator&) = delete;

    bool IsRunning() const { return peer_.IsOpen(); }
    uint16_t Port() const { return peer_.Port(); }

    // --- What arrived (after inbound faults), in arrival order.
    std::vector<SimMessage> Received() const;
    // Only the first copy of each reliable sequence number per viewer socket, and every
    // unreliable datagram: what a simulator acts on.
    std::vector<SimMessage> Delivered() const;
    std::vector<SimMessage> ReceivedOf(SimFrequency frequency, uint32_t number) const;
    void ClearReceived();
    // Polls `done` (every millisecond of real time) until it holds or timeoutMs pass.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000) const;
    bool WaitForCount(SimFrequency frequency, uint32_t number, size_t count,
                      int timeoutMs = 3000) const;

    // --- Sending to the viewer socket that last wrote (or to `ToPort` when set).
    // Returns the sequence number used. Reliable messages are resent until acknowledged.
    uint32_t Send(SimFrequency frequency, uint32_t number, const std::vector<uint8_t>& body,
                  bool reliable, bool zeroCoded = false);
    // Bytes as given, past every fault.
    bool SendRaw(const std::vector<uint8_t>& datagram);
    size_t UnackedCount() const;
    // The lowest sequence number still waiting for an acknowledgement, 0 when none.
    uint32_t OldestUnacked() const;
    uint16_t ViewerPort() const;
    // UseCircuitCodes refused because the agent was already present from another viewer socket.
    size_t RefusedCircuits() const;
    // The viewer socket the agent's presence came from; 0 when it has none.
    uint16_t PresencePort(const Uuid& agentId) const;

    // --- Behaviour.
    void SetAutoAck(bool on);
    // true: acknowledgements go in PacketAck bodies; false (default): appended to the next
    // datagram, or to a PacketAck when none leaves within the ack delay.
    void SetAckInBody(bool on);
    void SetAckDelayMs(int ms);
    void SetResendAfterMs(int ms);
    // Called on the simulator's thread for each delivered message of that kind.
    void SetResponder(SimFrequency frequency, uint32_t number,
                      std::function<void(TestSimulator&, const SimMessage&)> respond);
    void SetInboundFaults(const FaultPattern& pattern);
    void SetOutboundFaults(const FaultPattern& pattern);
    // What the faults did so far, in all or to one kind of message (frequency, number).
    FaultCounts InboundFaultCounts() const;
    FaultCounts OutboundFaultCounts() const;
    FaultCounts InboundFaultCountsOf(SimFrequency frequency, uint32_t number) const;
    FaultCounts OutboundFaultCountsOf(SimFrequency frequency, uint32_t number) const;
    void DropNextInbound(int count);
    void DropNextOutbound(int count);
    void DuplicateNextOutbound(int count);
    void DelayNextOutbound(int count, int ms);
    // Holds the next outgoing datagram back until the one after it has left.
    void ReorderNextOutbound();

    // Region mode: CompleteAgentMovement is answered with AgentMovementComplete and a
    // RegionHandshake naming `regionName`, LogoutRequest with LogoutReply, all reliable. Replaces
    // any responder set for those two messages.
    void ActAsRegion(const Uuid& agentId, const Uuid& sessionId, const std::string& regionName);
    // Region mode for a grid of several regions, as each simulator behaves: every circuit that
    // opens (UseCircuitCode, a child circuit too) gets the full RegionHandshake of the region;
    // CompleteAgentMovement gets AgentMovementComplete at `arrival` with the region's handle;
    // LogoutRequest gets LogoutReply. All reliable.
    struct RegionAct {
        Uuid agentId;
        Uuid sessionId;
        std::string name;
        uint64_t regionHandle = 0;
        std::array<float, 3> arrival{128.0f, 128.0f, 25.0f};
        std::array<float, 3> lookAt{1.0f, 0.0f, 0.0f};
        std::array<Uuid, 4> terrainDetail{};
        float waterHeight = 20.0f;
    };
    void ActAsRegion(const RegionAct& region);

    // --- Bodies of the messages a simulator sends, written from the wire tables.
    // AgentData (agent, session) and an empty InventoryData block.
    static std::vector<uint8_t> LogoutReplyBody(const Uuid& agentId, const Uuid& sessionId);
    static std::vector<uint8_t> RegionHandshakeBody(const std::string& regionName);
    static std::vector<uint8_t> AgentMovementCompleteBody(const Uuid& agentId,
                                                          const Uuid& sessionId,
                                                          uint32_t timestamp);
    static std::vector<uint8_t> StartPingCheckBody(uint8_t pingId);
    static std::vector<uint8_t> KickUserBody(const std::string& reason, bool withTargetBlock);
    static std::vector<uint8_t> U32ListBody(const std::vector<uint32_t>& values);

    // --- Readers of the viewer's requests; false when the body does not have exactly the
    // message's layout.
    static bool ReadObjectGrab(const std::vector<uint8_t>& body, SimObjectGrab& out);
    static bool ReadObjectDeGrab(const std::vector<uint8_t>& body, SimObjectGrab& out);
    static bool ReadAgentRequestSit(const std::vector<uint8_t>& body, SimAgentRequestSit& out);
    static bool ReadObjectSelect(const std::vector<uint8_t>& body, SimObjectSelection& out);
    static bool ReadObjectDeselect(const std::vector<uint8_t>& body, SimObjectSelection& out);
    static bool ReadMoneyTransferRequest(const std::vector<uint8_t>& body,
                                         SimMoneyTransferRequest& out);
    static bool ReadMapNameRequest(const std::vector<uint8_t>& body, SimMapNameRequest& out);
    static bool ReadMapBlockRequest(const std::vector<uint8_t>& body, SimMapBlockRequest& out);

    // The simulator's own framing, exposed for tests of malformed input.
    static bool ParseDatagram(const std::vector<uint8_t>& datagram, SimMessage& out);
    static std::vector<uint8_t> BuildDatagram(uint8_t flags, uint32_t sequence,
                                              SimFrequency frequency, uint32_t number,
                                              const std::vector<uint8_t>& body,
                                              const std::vector<uint32_t>& acks, bool zeroCode);

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        int64_t releaseAtUs;
    };
    struct SentReliable {
        SimFrequency frequency;
        uint32_t number;
        std::vector<uint8_t> body;
        bool zeroCoded;
        int64_t sentAtUs;
    };

    void Run();
    void HandleDatagram(
        const ReceivedDatagram& datagram,
        std::vector<std::pair<std::function<void(TestSimulator&, const SimMessage&)>, SimMessage>>&
            calls);
    // Builds and queues one datagram under mutex_, taking appended acknowledgements.
    uint32_t SendLocked(uint8_t flags, uint32_t sequence, SimFrequency frequency, uint32_t number,
                        const std::vector<uint8_t>& body, bool zeroCode);
    void QueueOutgoingLocked(std::vector<uint8_t> bytes, uint64_t key, SimFrequency frequency,
                             uint32_t number);
    // Whether the pattern's `alwaysHit` decides this datagram: true with `drop`/`duplicate` set
    // for a listed kind's first two datagrams (`kindNth` 0 and 1).
    static bool AlwaysHit(const FaultPattern& pattern, SimFrequency frequency, uint32_t number,
                          uint32_t kindNth, bool& drop, bool& duplicate);
    void FlushDueLocked(int64_t nowUs);
    // The endpoint rule for one arriving message; false when the simulator ignores it.
    bool AdmitEndpointLocked(const SimMessage& m);
    void TransmitLocked(const std::vector<uint8_t>& bytes);
    bool Decide(uint64_t direction, uint64_t key, uint32_t nth, int percent, uint64_t salt) const;

    UdpPeer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;  // guards everything below; taken by the test and the sim thread
    std::vector<SimMessage> received_;
    std::vector<SimMessage> delivered_;
    std::set<std::pair<uint16_t, uint32_t>> seenReliable_;
    uint16_t viewerPort_ = 0;
    // The endpoint rule: each agent's presence by viewer socket, and the sockets refused or
    // dropped by it.
    std::map<Uuid, uint16_t> presence_;
    std::set<uint16_t> ignoredPorts_;
    size_t refusedCircuits_ = 0;
    uint32_t nextSequence_ = 1;
    std::map<uint32_t, SentReliable> unacked_;
    std::deque<uint32_t> pendingAcks_;
    int64_t oldestPendingAckUs_ = 0;
    std::deque<Outgoing> delayed_;
    bool holdNext_ = false;
    std::vector<uint8_t> held_;
    bool autoAck_ = true;
    bool ackInBody_ = false;
    int ackDelayMs_ = 5;
    int resendAfterMs_ = 100;
    std::map<std::pair<SimFrequency, uint32_t>,
             std::function<void(TestSimulator&, const SimMessage&)>>
        responders_;
    FaultPattern inbound_;
    FaultPattern outbound_;
    std::map<uint64_t, uint32_t> inboundSeen_;  // by message content
    std::map<uint64_t, uint32_t> outboundSent_;
    using Kind = std::pair<SimFrequency, uint32_t>;
    std::map<Kind, uint32_t> inboundKindSeen_;
    std::map<Kind, uint32_t> outboundKindSent_;
    std::map<Kind, FaultCounts> inboundFaults_;
    std::map<Kind, FaultCounts> outboundFaults_;
    int dropInbound_ = 0;
    int dropOutbound_ = 0;
    int duplicateOutbound_ = 0;
    int delayOutbound_ = 0;
    int delayMs_ = 0;
};

}  // namespace kt::test
