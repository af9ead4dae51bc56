/*
 * Plays the simulator end of a datagram circuit, with faults that tests can inject. A background
 * thread receives and parses datagrams, applies the inbound faults, records what survives and runs
 * matching responders, then resends unacknowledged messages and releases delayed ones. Outgoing
 * messages pass from Send through SendLocked, which attaches waiting acknowledgements, and
 * QueueOutgoingLocked, which applies the outbound faults, to FlushDueLocked, which transmits.
 * Nothing goes out until an admitted datagram has arrived, because the destination port is learned
 * from it. State shared with that thread is guarded by mutex_, and methods ending in Locked expect
 * the caller to hold it.
 */
#include "grid/test_simulator.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "grid/byte_builder.h"
#include "grid/region_bodies.h"

namespace kt::test {

namespace {

constexpr uint8_t kZeroCoded = 0x80;
constexpr uint8_t kReliable = 0x40;
constexpr uint8_t kResent = 0x20;
constexpr uint8_t kAcked = 0x10;
// The direction is hashed into each fault roll and also picks the seed, so the same message meets
// independent faults on its way in and out.
constexpr uint64_t kInbound = 1;
constexpr uint64_t kOutbound = 2;

int64_t RealMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t BigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Spreads a change in any input bit over the whole result, so nearby sequence counts or bytes give
// unrelated rolls. The unsigned arithmetic wraps on purpose.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Identifies a message by what it says, not by its sequence number, so the fault pattern a
// message meets does not depend on how many other datagrams happened to be numbered before it.
uint64_t ContentKey(SimFrequency frequency, uint32_t number, const std::vector<uint8_t>& body) {
    // The frequency fills the upper half and the number the lower, so equal numbers of different
    // frequencies start from different values. Chaining through Mix makes the byte order matter
    // too.
    uint64_t h = Mix((static_cast<uint64_t>(frequency) << 32) | number);
    for (uint8_t byte : body) h = Mix(h ^ byte);
    return h;
}

// Zero-codes the message number and body: every run of up to 255 zeros becomes 00 n.
std::vector<uint8_t> ZeroCode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] != 0) {
            out.push_back(in[i++]);
            continue;
        }
        uint8_t run = 0;
        while (i < in.size() && in[i] == 0 && run < 255) {
            ++run;
            ++i;
        }
        out.push_back(0);
        out.push_back(run);
    }
    return out;
}

}  // namespace

// The returned function moves the clock forward to the deadline instead of waiting for it, then
// sleeps briefly in real time so that other threads can run. It captures this, so the clock must
// outlive it.
std::function<void(int64_t)> ManualClock::SleepFunction(int realMicroseconds) {
    return [this, realMicroseconds](int64_t deadline) {
        int64_t current = now_.load();
        // A failed exchange reloads current, so the loop also ends when another thread has already
        // moved the clock past the deadline. The clock is therefore not set back here.
        while (current < deadline && !now_.compare_exchange_weak(current, deadline)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(realMicroseconds));
    };
}

// ---- Framing, from the datagram layout: flags, big-endian sequence, extra header, message
// number (1, 2 or 4 bytes), body, then big-endian acknowledgements and their count.

bool TestSimulator::ParseDatagram(const std::vector<uint8_t>& d, SimMessage& out) {
    // Six bytes are the fixed part: one of flags, four of sequence and one giving the length of
    // the extra header.
    if (d.size() < 6) return false;
    out.flags = d[0];
    out.reliable = (d[0] & kReliable) != 0;
    out.resent = (d[0] & kResent) != 0;
    out.sequence = BigEndian(&d[1]);
    out.datagramBytes = d.size();
    size_t begin = 6 + static_cast<size_t>(d[5]);
    size_t end = d.size();
    if (begin > end) return false;
    out.acks.clear();
    if (d[0] & kAcked) {
        if (end == begin) return false;
        size_t count = d[end - 1];
        // The trailer is four bytes for each acknowledgement plus the count byte. With a count of
        // 2 it needs 9 bytes after the header; a larger claim than the datagram holds is rejected
        // before anything is read.
        if (count * 4 + 1 > end - begin) return false;
        end -= count * 4 + 1;
        for (size_t i = 0; i < count; ++i) out.acks.push_back(BigEndian(&d[end + 4 * i]));
    }
    std::vector<uint8_t> payload;
    // The acknowledgements lie outside the zero-coded part, so they must be removed before this
    // expansion or their zero bytes would be taken for runs.
    if (d[0] & kZeroCoded) {
        for (size_t i = begin; i < end; ++i) {
            // A zero as the last byte has no run length after it and is kept as a plain zero.
            if (d[i] == 0 && i + 1 < end) {
                payload.insert(payload.end(), d[i + 1], 0);
                ++i;
            } else {
                payload.push_back(d[i]);
            }
        }
    } else {
        payload.assign(d.begin() + static_cast<std::ptrdiff_t>(begin),
                       d.begin() + static_cast<std::ptrdiff_t>(end));
    }
    size_t numberBytes;
    // Each leading FF moves on to the next longer form: 05 is High 5, FF 05 is Medium 5, FF FF 00
    // 05 is Low 5, and FF FF FF 05 is Fixed 0xFFFFFF05. The tests run after expansion because the
    // number itself may be zero-coded.
    if (payload.size() >= 1 && payload[0] != 0xFF) {
        out.frequency = SimFrequency::High;
        out.number = payload[0];
        numberBytes = 1;
    } else if (payload.size() >= 2 && payload[1] != 0xFF) {
        out.frequency = SimFrequency::Medium;
        out.number = payload[1];
        numberBytes = 2;
    } else if (payload.size() >= 4) {
        out.frequency = payload[2] == 0xFF ? SimFrequency::Fixed : SimFrequency::Low;
        out.number = payload[2] == 0xFF ? 0xFFFFFF00u | payload[3]
                                        : (static_cast<uint32_t>(payload[2]) << 8 | payload[3]);
        numberBytes = 4;
    } else {
        return false;
    }
    out.body.assign(payload.begin() + static_cast<std::ptrdiff_t>(numberBytes), payload.end());
    return true;
}

// Inverse of ParseDatagram, written without an extra header. For Fixed just the low byte of the
// number is stored, since the three FF bytes imply the rest. At most 255 acknowledgements fit the
// one-byte count; SendLocked keeps to that limit.
std::vector<uint8_t> TestSimulator::BuildDatagram(uint8_t flags, uint32_t sequence,
                                                  SimFrequency frequency, uint32_t number,
                                                  const std::vector<uint8_t>& body,
                                                  const std::vector<uint32_t>& acks,
                                                  bool zeroCode) {
    std::vector<uint8_t> payload;
    switch (frequency) {
        case SimFrequency::High:
            payload = {static_cast<uint8_t>(number)};
            break;
        case SimFrequency::Medium:
            payload = {0xFF, static_cast<uint8_t>(number)};
            break;
        case SimFrequency::Low:
            payload = {0xFF, 0xFF, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
            break;
        case SimFrequency::Fixed:
            payload = {0xFF, 0xFF, 0xFF, static_cast<uint8_t>(number)};
            break;
    }
    payload.insert(payload.end(), body.begin(), body.end());
    if (zeroCode) {
        payload = ZeroCode(payload);
        flags |= kZeroCoded;
    }
    // The flag must agree with the trailer, because the parser looks for a count byte exactly when
    // the flag is set.
    if (!acks.empty()) flags |= kAcked;
    std::vector<uint8_t> out = {flags};
    PutBigEndian(out, sequence);
    out.push_back(0);
    out.insert(out.end(), payload.begin(), payload.end());
    if (!acks.empty()) {
        for (uint32_t a : acks) PutBigEndian(out, a);
        out.push_back(static_cast<uint8_t>(acks.size()));
    }
    return out;
}

// ---- Bodies.

std::vector<uint8_t> TestSimulator::RegionHandshakeBody(const std::string& regionName) {
    ByteBuilder b;
    b.U32(0x12345678).U8(13);                                                  // flags, access
    // The length byte includes the closing zero, so "Test" is stored with length 5. That leaves
    // room for names of up to 254 characters.
    b.U8(static_cast<uint8_t>(regionName.size() + 1)).Text(regionName).U8(0);  // name
    b.Id(IdOf(0x0A)).U8(1);                                    // owner, estate manager
    b.F32(20.0f).F32(1.0f);                                    // water height, billable factor
    b.Id(IdOf(0x0C));                                          // cache id
    for (int i = 0; i < 4; ++i) b.Id(IdOf(0x0B));              // terrain base textures
    for (int i = 0; i < 4; ++i) b.Id(IdOf(0x0D));              // terrain detail textures
    for (int i = 0; i < 8; ++i) b.F32(static_cast<float>(i));  // heights and ranges
    b.Id(IdOf(0x0E));                                          // region id
    return b;
}

std::vector<uint8_t> TestSimulator::AgentMovementCompleteBody(const Uuid& agentId,
                                                              const Uuid& sessionId,
                                                              uint32_t timestamp) {
    ByteBuilder b;
    b.Id(agentId).Id(sessionId);
    b.Vec3(128.0f, 128.0f, 25.0f).Vec3(1.0f, 0.0f, 0.0f);  // position, look-at
    b.U64((uint64_t{256000} << 32) | 256000).U32(timestamp);
    return b;
}

std::vector<uint8_t> TestSimulator::StartPingCheckBody(uint8_t pingId) {
    return ByteBuilder().U8(pingId).U32(0);  // oldest unacknowledged
}

std::vector<uint8_t> TestSimulator::KickUserBody(const std::string& reason, bool withTargetBlock) {
    ByteBuilder b;
    // The port is written high byte first: 0x30 0x39 is 12345.
    if (withTargetBlock) b.Bytes({127, 0, 0, 1, 0x30, 0x39});  // address and port
    b.Id(IdOf(0x42)).Id(IdOf(0x42));                           // agent and session ids
    // Here the length takes two bytes and again counts the closing zero.
    b.U16(static_cast<uint16_t>(reason.size() + 1)).Text(reason).U8(0);
    return b;
}

// One count byte and then the values, so a list may hold at most 255. HandleDatagram reads a
// PacketAck body in the same layout.
std::vector<uint8_t> TestSimulator::U32ListBody(const std::vector<uint32_t>& values) {
    ByteBuilder b;
    b.U8(static_cast<uint8_t>(values.size()));
    for (uint32_t v : values) b.U32(v);
    return b;
}

// ---- Running.

TestSimulator::TestSimulator() {
    // The thread starts in the constructor body, after the members Run uses have been initialised.
    // Without an open socket there is no thread, and the destructor then has nothing to join.
    if (peer_.IsOpen()) thread_ = std::thread([this] { Run(); });
}

TestSimulator::~TestSimulator() {
    // The flag must be set before the join, or Run would not leave its loop. A thread still
    // joinable when destroyed would end the program.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

// Each pass drains the socket, runs the responders, sends overdue acknowledgements, repeats
// unacknowledged messages and releases delayed datagrams. Responders come before the
// acknowledgement step so that their replies can carry the acknowledgements.
void TestSimulator::Run() {
    while (!stop_.load()) {
        std::vector<std::pair<std::function<void(TestSimulator&, const SimMessage&)>, SimMessage>>
            calls;
        auto datagram = peer_.Receive(1);
        {
            std::lock_guard lock(mutex_);
            while (datagram) {
                HandleDatagram(*datagram, calls);
                datagram = peer_.Receive(0);
            }
        }
        // Runs without the lock, because responders call Send, which takes mutex_ itself. The list
        // holds copies, so replacing a responder meanwhile does not affect a call already
        // collected.
        for (auto& [respond, message] : calls) respond(*this, message);

        std::lock_guard lock(mutex_);
        const int64_t now = RealMicros();
        if (!pendingAcks_.empty() && now - oldestPendingAckUs_ >= ackDelayMs_ * 1000) {
            // Nothing left to carry them: a PacketAck does.
            SendLocked(0, nextSequence_++, SimFrequency::Fixed, kPacketAck, U32ListBody({}), false);
        }
        // A resend keeps its sequence number, so the receiver can recognise it and its
        // acknowledgement still finds the entry. There is no retry limit; the entry stays until it
        // is acknowledged.
        for (auto& [sequence, sent] : unacked_) {
            if (now - sent.sentAtUs < resendAfterMs_ * 1000) continue;
            sent.sentAtUs = now;
            SendLocked(kReliable | kResent, sequence, sent.frequency, sent.number, sent.body,
                       sent.zeroCoded);
        }
        FlushDueLocked(now);
    }
}

void TestSimulator::HandleDatagram(
    const ReceivedDatagram& datagram,
    std::vector<std::pair<std::function<void(TestSimulator&, const SimMessage&)>, SimMessage>>&
        calls) {
    SimMessage m;
    if (!ParseDatagram(datagram.bytes, m)) return;
    m.fromPort = datagram.fromPort;
    const uint64_t key = ContentKey(m.frequency, m.number, m.body);
    // Both counters advance before any fault is chosen, so dropped messages count as well and a
    // resend of the same content gets a new roll.
    const uint32_t nth = inboundSeen_[key]++;
    const Kind kind{m.frequency, m.number};
    const uint32_t kindNth = inboundKindSeen_[kind]++;
    bool drop = false, duplicate = false;
    if (!AlwaysHit(inbound_, m.frequency, m.number, kindNth, drop, duplicate)) {
        drop = Decide(kInbound, key, nth, inbound_.dropPercent, 1);
        duplicate = Decide(kInbound, key, nth, inbound_.duplicatePercent, 2);
    }
    // A forced drop overrides the pattern and uses up one count even if the pattern had already
    // chosen to drop this message.
    if (dropInbound_ > 0) {
        --dropInbound_;
        drop = true;
    }
    if (drop) {
        ++inboundFaults_[kind].dropped;
        return;
    }
    const int copies = duplicate ? 2 : 1;
    if (duplicate) ++inboundFaults_[kind].duplicated;
    // A refused message is recorded as received, but its acknowledgements are ignored, it gets
    // none in return, and no responder sees it.
    if (!AdmitEndpointLocked(m)) {
        received_.push_back(m);
        return;
    }
    // Replies follow the port of the latest admitted datagram.
    viewerPort_ = datagram.fromPort;

    for (int copy = 0; copy < copies; ++copy) {
        received_.push_back(m);
        for (uint32_t a : m.acks) unacked_.erase(a);
        if (m.frequency == SimFrequency::Fixed && m.number == kPacketAck && !m.body.empty()) {
            // Stops at the stated count or at the end of the body, whichever comes first. These
            // numbers are little-endian, unlike the appended ones: 02 01 00 00 is 258.
            for (size_t i = 0; i < m.body[0] && 1 + 4 * i + 4 <= m.body.size(); ++i) {
                const uint8_t* p = &m.body[1 + 4 * i];
                unacked_.erase(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
            }
        }
        // Acknowledges repeats too, before the duplicate check below. If an earlier
        // acknowledgement was lost, the sender would otherwise go on resending.
        if (m.reliable && autoAck_) {
            // The delay runs from the first waiting acknowledgement, so a steady stream of
            // messages cannot keep postponing it.
            if (pendingAcks_.empty()) oldestPendingAckUs_ = RealMicros();
            pendingAcks_.push_back(m.sequence);
        }
        // The port is part of the key because a new circuit may reuse sequence numbers. Unreliable
        // duplicates pass this check and are delivered twice.
        if (m.reliable && !seenReliable_.insert({m.fromPort, m.sequence}).second) continue;
        delivered_.push_back(m);
        auto responder = responders_.find({m.frequency, m.number});
        if (responder != responders_.end()) calls.emplace_back(responder->second, m);
    }
}

// Lets an agent be present from one port at a time. If UseCircuitCode names an agent already
// present on another port, both ports are ignored from then on and the presence is removed, so a
// later attempt from a third port succeeds. With the agent on port 5000 and a new attempt from
// 5001, neither is heard again.
bool TestSimulator::AdmitEndpointLocked(const SimMessage& m) {
    if (ignoredPorts_.count(m.fromPort) != 0) return false;
    const bool useCircuitCode = m.frequency == SimFrequency::Low && m.number == kUseCircuitCode;
    const bool logout = m.frequency == SimFrequency::Low && m.number == kLogoutRequest;
    // UseCircuitCode: circuit code (4 bytes), session id, agent id. LogoutRequest: agent id,
    // session id.
    const size_t agentAt = useCircuitCode ? 20 : 0;
    // Other messages, and bodies too short to hold the agent id, are admitted without touching the
    // presence table.
    if ((!useCircuitCode && !logout) || m.body.size() < agentAt + 16) return true;
    Uuid agent;
    std::memcpy(agent.bytes, m.body.data() + agentAt, 16);
    const auto present = presence_.find(agent);
    if (logout) {
        // A logout from a port that does not hold the presence leaves it in place.
        if (present != presence_.end() && present->second == m.fromPort) presence_.erase(present);
        return true;
    }
    if (present != presence_.end() && present->second != m.fromPort) {
        ignoredPorts_.insert(m.fromPort);
        ignoredPorts_.insert(present->second);
        // Port 0 means no destination, so transmission stops until another endpoint is admitted.
        if (viewerPort_ == present->second) viewerPort_ = 0;
        presence_.erase(present);
        ++refusedCircuits_;
        return false;
    }
    presence_[agent] = m.fromPort;
    return true;
}

size_t TestSimulator::RefusedCircuits() const {
    std::lock_guard lock(mutex_);
    return refusedCircuits_;
}

uint16_t TestSimulator::PresencePort(const Uuid& agentId) const {
    std::lock_guard lock(mutex_);
    const auto present = presence_.find(agentId);
    return present == presence_.end() ? 0 : present->second;
}

// For a listed kind, the first message is dropped and the second duplicated; returning true skips
// the percentage rolls. From the third on, the percentages decide. The count covers the
// simulator's whole life, so messages seen before the pattern was set use up these places.
bool TestSimulator::AlwaysHit(const FaultPattern& pattern, SimFrequency frequency, uint32_t number,
                              uint32_t kindNth, bool& drop, bool& duplicate) {
    if (kindNth > 1) return false;
    for (const auto& [f, n] : pattern.alwaysHit) {
        if (f != frequency || n != number) continue;
        drop = kindNth == 0;
        duplicate = kindNth == 1;
        return true;
    }
    return false;
}

// Gives the same answer for the same seed, direction, content and repeat count, whatever the
// thread timing. A remainder of 37 is a hit at 40 percent and a miss at 30. The salt keeps the
// drop and duplicate rolls for one message apart.
bool TestSimulator::Decide(uint64_t direction, uint64_t key, uint32_t nth, int percent,
                           uint64_t salt) const {
    if (percent <= 0) return false;
    const uint64_t seed = direction == kInbound ? inbound_.seed : outbound_.seed;
    const uint64_t h = Mix(seed ^ Mix(direction * 1000003 + salt) ^ Mix(key ^ Mix(nth)));
    return static_cast<int>(h % 100) < percent;
}

uint32_t TestSimulator::SendLocked(uint8_t flags, uint32_t sequence, SimFrequency frequency,
                                   uint32_t number, const std::vector<uint8_t>& body,
                                   bool zeroCode) {
    std::vector<uint32_t> acks;
    std::vector<uint8_t> messageBody = body;
    // Acknowledgements leave the waiting list here even if the datagram is then dropped; the
    // peer's resend puts them back. In body mode only a PacketAck takes them, replacing the body
    // passed in, and other messages leave them waiting.
    if (!pendingAcks_.empty()) {
        const bool isAck = frequency == SimFrequency::Fixed && number == kPacketAck;
        if (ackInBody_ && isAck) {
            const size_t n = std::min<size_t>(pendingAcks_.size(), 255);
            std::vector<uint32_t> list(pendingAcks_.begin(), pendingAcks_.begin() + n);
            pendingAcks_.erase(pendingAcks_.begin(), pendingAcks_.begin() + n);
            messageBody = U32ListBody(list);
        } else if (!ackInBody_) {
            const size_t n = std::min<size_t>(pendingAcks_.size(), 255);
            acks.assign(pendingAcks_.begin(), pendingAcks_.begin() + n);
            pendingAcks_.erase(pendingAcks_.begin(), pendingAcks_.begin() + n);
        }
        // More than 255 were waiting, so the rest start a new delay. With 300, 45 remain for a
        // later datagram.
        if (!pendingAcks_.empty()) oldestPendingAckUs_ = RealMicros();
    }
    QueueOutgoingLocked(
        BuildDatagram(flags, sequence, frequency, number, messageBody, acks, zeroCode),
        ContentKey(frequency, number, messageBody), frequency, number);
    return sequence;
}

void TestSimulator::QueueOutgoingLocked(std::vector<uint8_t> bytes, uint64_t key,
                                        SimFrequency frequency, uint32_t number) {
    const uint32_t nth = outboundSent_[key]++;
    const Kind kind{frequency, number};
    const uint32_t kindNth = outboundKindSent_[kind]++;
    bool drop = false, duplicate = false;
    if (!AlwaysHit(outbound_, frequency, number, kindNth, drop, duplicate)) {
        drop = Decide(kOutbound, key, nth, outbound_.dropPercent, 1);
        duplicate = Decide(kOutbound, key, nth, outbound_.duplicatePercent, 2);
    }
    if (dropOutbound_ > 0) {
        --dropOutbound_;
        drop = true;
    }
    // A dropped datagram returns before the forced duplicate and delay counters, so it uses up
    // neither. A reliable message remains in unacked_ and is tried again later.
    if (drop) {
        ++outboundFaults_[kind].dropped;
        return;
    }
    if (duplicateOutbound_ > 0) {
        --duplicateOutbound_;
        duplicate = true;
    }
    const int copies = duplicate ? 2 : 1;
    if (duplicate) ++outboundFaults_[kind].duplicated;
    int64_t release = RealMicros();
    if (delayOutbound_ > 0) {
        --delayOutbound_;
        release += delayMs_ * 1000;
    }
    // Both copies get the same release time and count as one delayed message.
    for (int i = 0; i < copies; ++i) delayed_.push_back({bytes, release});
    FlushDueLocked(RealMicros());
}

// Walks the queue in the order of sending but skips entries not yet due, so an undelayed datagram
// can overtake a delayed one.
void TestSimulator::FlushDueLocked(int64_t nowUs) {
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->releaseAtUs > nowUs) {
            ++it;
            continue;
        }
        // The bytes are moved out first because erase destroys the entry.
        std::vector<uint8_t> bytes = std::move(it->bytes);
        it = delayed_.erase(it);
        // Reordering sets the first due datagram aside until another has gone out: A then B is
        // transmitted as B then A. If nothing follows, A stays held.
        if (holdNext_ && held_.empty()) {
            held_ = std::move(bytes);
            continue;
        }
        TransmitLocked(bytes);
        if (!held_.empty()) {
            TransmitLocked(held_);
            held_.clear();
            holdNext_ = false;
        }
    }
}

void TestSimulator::TransmitLocked(const std::vector<uint8_t>& bytes) {
    if (viewerPort_ != 0) peer_.SendTo(viewerPort_, bytes);
}

// ---- Commands and queries.

uint32_t TestSimulator::Send(SimFrequency frequency, uint32_t number,
                             const std::vector<uint8_t>& body, bool reliable, bool zeroCoded) {
    std::lock_guard lock(mutex_);
    const uint32_t sequence = nextSequence_++;
    // Stored before the first transmission, so a message that is dropped or has no destination yet
    // is still resent. An unreliable one is simply lost in those cases.
    if (reliable) unacked_[sequence] = {frequency, number, body, zeroCoded, RealMicros()};
    return SendLocked(reliable ? kReliable : 0, sequence, frequency, number, body, zeroCoded);
}

// Bypasses numbering, acknowledgements, resending and faults, which lets a test send malformed
// bytes exactly as given.
bool TestSimulator::SendRaw(const std::vector<uint8_t>& datagram) {
    std::lock_guard lock(mutex_);
    return viewerPort_ != 0 && peer_.SendTo(viewerPort_, datagram);
}

// Includes duplicates and messages from ignored ports; Delivered leaves out both repeated reliable
// messages and ignored ports.
std::vector<SimMessage> TestSimulator::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<SimMessage> TestSimulator::Delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::vector<SimMessage> TestSimulator::ReceivedOf(SimFrequency frequency, uint32_t number) const {
    std::lock_guard lock(mutex_);
    std::vector<SimMessage> out;
    for (const SimMessage& m : received_) {
        if (m.frequency == frequency && m.number == number) out.push_back(m);
    }
    return out;
}

// Clears just the two records. Sequence numbers already seen stay known, so a repeated reliable
// message is still not delivered again.
void TestSimulator::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    delivered_.clear();
}

// Polls without holding mutex_, so the condition may call the locking queries. It is tested before
// the deadline, so even a timeout of 0 checks it once.
bool TestSimulator::WaitUntil(const std::function<bool()>& done, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts received messages, so an injected duplicate adds to the total.
bool TestSimulator::WaitForCount(SimFrequency frequency, uint32_t number, size_t count,
                                 int timeoutMs) const {
    return WaitUntil([&] { return ReceivedOf(frequency, number).size() >= count; }, timeoutMs);
}

size_t TestSimulator::UnackedCount() const {
    std::lock_guard lock(mutex_);
    return unacked_.size();
}

uint32_t TestSimulator::OldestUnacked() const {
    std::lock_guard lock(mutex_);
    // 0 stands for nothing waiting.
    return unacked_.empty() ? 0 : unacked_.begin()->first;
}

uint16_t TestSimulator::ViewerPort() const {
    std::lock_guard lock(mutex_);
    return viewerPort_;
}

void TestSimulator::SetAutoAck(bool on) {
    std::lock_guard lock(mutex_);
    autoAck_ = on;
}

void TestSimulator::SetAckInBody(bool on) {
    std::lock_guard lock(mutex_);
    ackInBody_ = on;
}

void TestSimulator::SetAckDelayMs(int ms) {
    std::lock_guard lock(mutex_);
    ackDelayMs_ = ms;
}

void TestSimulator::SetResendAfterMs(int ms) {
    std::lock_guard lock(mutex_);
    resendAfterMs_ = ms;
}

// Sends the handshake after the movement reply, whereas the overload taking a RegionAct sends it
// in answer to UseCircuitCode. The lambdas copy their arguments because they run later on the
// simulator thread.
void TestSimulator::ActAsRegion(const Uuid& agentId, const Uuid& sessionId,
                                const std::string& regionName) {
    SetResponder(SimFrequency::Low, kCompleteAgentMovement,
                 [agentId, sessionId, regionName](TestSimulator& sim, const SimMessage&) {
                     sim.Send(SimFrequency::Low, kAgentMovementComplete,
                              AgentMovementCompleteBody(agentId, sessionId, 1700000000), true);
                     sim.Send(SimFrequency::Low, kRegionHandshake, RegionHandshakeBody(regionName),
                              true, true);
                 });
    SetResponder(SimFrequency::Low, kLogoutRequest,
                 [agentId, sessionId](TestSimulator& sim, const SimMessage&) {
                     sim.Send(SimFrequency::Low, kLogoutReply, LogoutReplyBody(agentId, sessionId),
                              true);
                 });
}

void TestSimulator::ActAsRegion(const RegionAct& region) {
    RegionHandshakeSpec handshake;
    handshake.simName = region.name;
    handshake.terrainDetail = region.terrainDetail;
    handshake.waterHeight = region.waterHeight;
    // The test:: qualifier is needed because the member function of the same name hides the one in
    // the namespace.
    const std::vector<uint8_t> handshakeBody = test::RegionHandshakeBody(handshake);
    SetResponder(SimFrequency::Low, kUseCircuitCode,
                 [handshakeBody](TestSimulator& sim, const SimMessage&) {
                     sim.Send(SimFrequency::Low, kRegionHandshake, handshakeBody, true, true);
                 });
    SetResponder(
        SimFrequency::Low, kCompleteAgentMovement, [region](TestSimulator& sim, const SimMessage&) {
            sim.Send(SimFrequency::Low, kAgentMovementComplete,
                     test::AgentMovementCompleteBody(region.agentId, region.sessionId,
                                                     region.arrival, region.lookAt,
                                                     region.regionHandle, region.name + " 1.0"),
                     true);
        });
    SetResponder(SimFrequency::Low, kLogoutRequest,
                 [region](TestSimulator& sim, const SimMessage&) {
                     sim.Send(SimFrequency::Low, kLogoutReply,
                              LogoutReplyBody(region.agentId, region.sessionId), true);
                 });
}

std::vector<uint8_t> TestSimulator::LogoutReplyBody(const Uuid& agentId, const Uuid& sessionId) {
    ByteBuilder b;
    b.Id(agentId).Id(sessionId).U8(0);
    return b;
}

void TestSimulator::SetResponder(SimFrequency frequency, uint32_t number,
                                 std::function<void(TestSimulator&, const SimMessage&)> respond) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier responder for the same message, so each kind has at most one.
    responders_[{frequency, number}] = std::move(respond);
}

// Takes effect from the next message; the counters that feed the rolls are not reset.
void TestSimulator::SetInboundFaults(const FaultPattern& pattern) {
    std::lock_guard lock(mutex_);
    inbound_ = pattern;
}

void TestSimulator::SetOutboundFaults(const FaultPattern& pattern) {
    std::lock_guard lock(mutex_);
    outbound_ = pattern;
}

namespace {

FaultCounts Total(const std::map<std::pair<SimFrequency, uint32_t>, FaultCounts>& byKind) {
    FaultCounts total;
    for (const auto& [kind, counts] : byKind) {
        total.dropped += counts.dropped;
        total.duplicated += counts.duplicated;
    }
    return total;
}

// A kind that has met no fault has no entry and reads as a default FaultCounts, without adding one
// to the map.
FaultCounts Of(const std::map<std::pair<SimFrequency, uint32_t>, FaultCounts>& byKind,
               SimFrequency frequency, uint32_t number) {
    const auto it = byKind.find({frequency, number});
    return it == byKind.end() ? FaultCounts{} : it->second;
}

}  // namespace

FaultCounts TestSimulator::InboundFaultCounts() const {
    std::lock_guard lock(mutex_);
    return Total(inboundFaults_);
}

FaultCounts TestSimulator::OutboundFaultCounts() const {
    std::lock_guard lock(mutex_);
    return Total(outboundFaults_);
}

FaultCounts TestSimulator::InboundFaultCountsOf(SimFrequency frequency, uint32_t number) const {
    std::lock_guard lock(mutex_);
    return Of(inboundFaults_, frequency, number);
}

FaultCounts TestSimulator::OutboundFaultCountsOf(SimFrequency frequency, uint32_t number) const {
    std::lock_guard lock(mutex_);
    return Of(outboundFaults_, frequency, number);
}

// Sets the remaining count rather than adding to it, so 0 cancels drops still pending. The
// outbound counters work the same way.
void TestSimulator::DropNextInbound(int count) {
    std::lock_guard lock(mutex_);
    dropInbound_ = count;
}

// Resends and PacketAcks count as outgoing datagrams here too, not just calls to Send.
void TestSimulator::DropNextOutbound(int count) {
    std::lock_guard lock(mutex_);
    dropOutbound_ = count;
}

void TestSimulator::DuplicateNextOutbound(int count) {
    std::lock_guard lock(mutex_);
    duplicateOutbound_ = count;
}

void TestSimulator::DelayNextOutbound(int count, int ms) {
    std::lock_guard lock(mutex_);
    delayOutbound_ = count;
    delayMs_ = ms;
}

// Applies to one swap: FlushDueLocked clears the request once the held datagram has been
// transmitted.
void TestSimulator::ReorderNextOutbound() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
}

}  // namespace kt::test
