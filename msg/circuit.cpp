/*
 * Carries one circuit's traffic with a simulator over a datagram socket. Outgoing messages go
 * through SendPacket, which attaches waiting acknowledgements; reliable ones also stay in a table
 * until acknowledged or given up. Pump, called once per frame, drives the rest: it drains the
 * socket, detects a dead simulator, resends, checks the downloads' time-outs and sends the agent's
 * state. The keep-alive thread sends too, so the socket, the sequence counter and the
 * acknowledgement list are used under sendMutex_.
 */
#include "msg/circuit.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <iostream>
#include <string>
#include <thread>

#include "msg/control_bodies.h"
#include "msg/message_writer.h"

namespace kt::msg {

namespace {

constexpr int64_t kMillisecond = 1'000'000;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kStallGap = 2 * kSecond;
constexpr int64_t kSilenceTimeout = 30 * kSecond;
constexpr int64_t kResendAfter = 1 * kSecond;
// With a second between attempts, a message sent at 0 s is repeated at about 1, 2, 3, 4 and 5 s
// and given up at about 6 s.
constexpr int32_t kMaxResends = 5;
constexpr int64_t kAckFlushAfter = 500 * kMillisecond;
// At most about 45 updates a second while the control flags stay the same.
constexpr int64_t kAgentUpdateEvery = 22 * kMillisecond;
// One datagram's trailer holds at most 255 acknowledgements (its count is one byte).
constexpr size_t kMaxAcksPerDatagram = 255;

// Counts AgentUpdates of all child circuits together; the first five are written out.
std::atomic<uint32_t> childAgentUpdates{0};

// A steady clock, so a change of the system's wall time can neither trigger nor delay a time-out.
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The deadline is in nanoseconds on the scale of SteadyNow, which is why SetClock replaces the two
// functions as a pair.
void SteadySleepUntil(int64_t deadline) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(deadline))));
}

}  // namespace

Circuit::Circuit() : now_(SteadyNow), sleepUntil_(SteadySleepUntil) {}

Circuit::~Circuit() {
    // Waits for a send in progress on another thread before the socket is closed under it.
    std::lock_guard lock(sendMutex_);
    socket_.Close();
}

void Circuit::SetClock(std::function<int64_t()> now, std::function<void(int64_t)> sleepUntil) {
    now_ = std::move(now);
    sleepUntil_ = std::move(sleepUntil);
}

void Circuit::Log(const std::string& line) const {
    // SendPacket logs failures with sendMutex_ held, possibly on the keep-alive thread, so the
    // handler must not wait for another thread that wants to send.
    if (onLog) onLog(line);
}

size_t Circuit::PendingAckCount() const {
    std::lock_guard lock(sendMutex_);
    return pendingAcks_.size();
}

uint32_t Circuit::NextSequence() const {
    std::lock_guard lock(sendMutex_);
    return nextSequence_;
}

bool Circuit::IsSocketOpen() const {
    std::lock_guard lock(sendMutex_);
    return socket_.IsOpen();
}

bool Circuit::RefuseOversize(MessageId id, size_t bodySize) const {
    // Checked before a sequence number is drawn, so a refused message leaves no gap in the
    // numbering and no entry to resend. A body of exactly kMaxBodyBytes passes.
    if (bodySize <= kMaxBodyBytes) return false;
    Log("Circuit: refused to send message number " + std::to_string(id.number) + " -- body of " +
        std::to_string(bodySize) + " bytes does not fit in one datagram");
    return true;
}

void Circuit::SendReliable(MessageId id, std::vector<uint8_t> body) {
    if (RefuseOversize(id, body.size())) return;
    std::lock_guard lock(sendMutex_);
    const uint32_t sequence = nextSequence_++;
    // The entry takes over the body before the send, so a datagram that is lost, or that the
    // socket refuses, can be repeated from it with the same bytes.
    PendingReliable& entry = unacked_[sequence];
    entry = PendingReliable{id, std::move(body), Now(), 0};
    SendPacket(sequence, true, false, id, entry.body);
}

void Circuit::SendUnreliable(MessageId id, const std::vector<uint8_t>& body) {
    if (RefuseOversize(id, body.size())) return;
    std::lock_guard lock(sendMutex_);
    SendPacket(nextSequence_++, false, false, id, body);
}

void Circuit::SendPacket(uint32_t sequence, bool reliable, bool resent, MessageId id,
                         std::span<const uint8_t> body) {
    // Callers may already hold this lock, so the mutex has to allow the same thread to take it
    // again.
    std::lock_guard lock(sendMutex_);
    std::vector<uint32_t> acks;
    // With 300 acknowledgements waiting, 255 leave with this datagram and 45 stay for the next.
    const size_t take = std::min(pendingAcks_.size(), kMaxAcksPerDatagram);
    if (take > 0) {
        const auto end = pendingAcks_.begin() + static_cast<std::ptrdiff_t>(take);
        acks.assign(pendingAcks_.begin(), end);
        pendingAcks_.erase(pendingAcks_.begin(), end);
        // Acknowledgements that ride on ordinary traffic also restart the flush timer, so Pump
        // sends a separate PacketAck only when they have had no such ride.
        lastAckSentAt_ = Now();
    }
    const std::vector<uint8_t> datagram = BuildPacket(sequence, reliable, resent, id, body, acks);
    if (!socket_.Send(datagram.data(), static_cast<int>(datagram.size()))) {
        Log("Circuit: send failed for seq " + std::to_string(sequence));
    }
}

void Circuit::SendPacketAck() {
    // The keep-alive thread calls this: the state is read without the lock first, and read again
    // under it, because a switch or logout may have replaced or closed the socket in between.
    if (state.load() != CircuitState::Connected) return;
    std::lock_guard lock(sendMutex_);
    if (state.load() != CircuitState::Connected || !socket_.IsOpen()) return;
    SendPacket(nextSequence_++, false, false, kPacketAck, EncodePacketAck());
}

void Circuit::Pump() {
    if (state.load() == CircuitState::Closed || !IsSocketOpen()) return;

    const int64_t now = Now();
    // A stalled frame is not held against the simulator, but only up to one silence time-out's
    // worth since it was last heard: a loop slow on every frame must still find a dead one.
    if (lastPumpAt_ != 0 && now - lastPumpAt_ > kStallGap && excusedStall_ < kSilenceTimeout) {
        const int64_t gap = now - lastPumpAt_;
        // Moves the last-heard time forward by the gap, never past now. If the last pump was at 10
        // s, the last packet at 11 s and now is 45 s, the sum of 46 is cut to 45. The 35 s excused
        // exceed the 30 s allowance, so no further stall is excused until a datagram arrives.
        lastReceiveAt_ = std::min(lastReceiveAt_ + gap, now);
        excusedStall_ += gap;
        Log("Circuit: frame loop stalled for " + std::to_string(gap / kMillisecond) +
            "ms -- not counting it against the connection timeout");
    }
    lastPumpAt_ = now;

    std::vector<uint8_t> datagram;
    for (;;) {
        // A false result is a socket error; an empty datagram means nothing more is waiting. Both
        // leave the loop, and the timers below still run.
        if (!socket_.Receive(datagram)) {
            Log("Circuit: socket receive error");
            break;
        }
        if (datagram.empty()) break;
        // Set before parsing, so even a malformed datagram counts as a sign of life.
        lastReceiveAt_ = Now();
        excusedStall_ = 0;
        Packet packet;
        if (!ParsePacket(datagram.data(), datagram.size(), packet)) {
            if (!malformedLogged_) Log("Circuit: dropped malformed packet");
            malformedLogged_ = true;
            continue;
        }
        HandlePacket(packet);
        // A callback may have logged out, switched or closed this circuit.
        if (state.load() == CircuitState::Closed || !IsSocketOpen()) return;
    }

    {
        // A flood of reliable datagrams must not grow the pending list without bound: send
        // PacketAcks until fewer than one datagram's worth remain.
        std::lock_guard lock(sendMutex_);
        // Each pass removes 255 entries, so the loop ends: 600 waiting become 345, then 90.
        while (pendingAcks_.size() >= kMaxAcksPerDatagram) {
            SendPacket(nextSequence_++, false, false, kPacketAck, EncodePacketAck());
        }
    }

    // The same silence rule holds while the circuit waits for a simulator's first answer (after
    // Connect or a switch): a destination that never answers must not leave the session waiting
    // for good.
    const CircuitState current = state.load();
    // Datagrams read above may have set lastReceiveAt_ later than now; the signed difference is
    // then negative and does not count as silence.
    if ((current == CircuitState::Connected || current == CircuitState::Connecting) &&
        now - lastReceiveAt_ > kSilenceTimeout) {
        Log(current == CircuitState::Connected
                ? "Circuit: no packet received from simulator in over 30s -- treating connection "
                  "as lost"
                : "Circuit: simulator " + host + ":" + std::to_string(port) +
                      " did not answer in over 30s -- treating connection as lost");
        // Closed is stored first, so download callbacks and the connection-lost handler see a
        // closed circuit, and a later Pump returns at its first line instead of reporting the loss
        // again.
        state.store(CircuitState::Closed);
        FailDownloads();
        if (onConnectionLost) onConnectionLost();
        return;
    }

    ResendUnacked();
    transfers_.CheckTimeouts();
    xfers_.CheckTimeouts();

    {
        std::lock_guard lock(sendMutex_);
        // Waiting up to half a second gives the acknowledgements a chance to travel on other
        // messages.
        if (!pendingAcks_.empty() && Now() - lastAckSentAt_ >= kAckFlushAfter) {
            SendPacket(nextSequence_++, false, false, kPacketAck, EncodePacketAck());
        }
    }

    SendAgentUpdate();
}

void Circuit::ResendUnacked() {
    const int64_t now = Now();
    std::vector<uint32_t> expired;
    for (auto& [sequence, entry] : unacked_) {
        if (now - entry.sentAt < kResendAfter) continue;
        if (entry.retries < kMaxResends) {
            ++entry.retries;
            // Restarting the timer at now limits each message to one repeat per call, even after a
            // long stall.
            entry.sentAt = now;
            // The repeat keeps its first sequence number and sets the resent flag, so the receiver
            // can recognise it.
            SendPacket(sequence, true, true, entry.id, entry.body);
        } else {
            Log("Circuit: giving up on reliable seq " + std::to_string(sequence) + " after " +
                std::to_string(entry.retries) + " retries");
            expired.push_back(sequence);
        }
    }
    // Erased after the loop, because removing an entry during the walk would invalidate the
    // iterator.
    for (uint32_t sequence : expired) unacked_.erase(sequence);
}

void Circuit::SetAgentUpdateState(const glm::vec3& cameraCenter, const glm::vec3& cameraAt,
                                  const glm::vec3& cameraLeft, const glm::vec3& cameraUp,
                                  float drawDistance, uint32_t controlFlags, float bodyHeading) {
    // Only stores the values; Pump sends them. Until the first call, updates carry the default
    // camera and flags of AgentUpdateBody.
    cameraCenter_ = cameraCenter;
    cameraAt_ = cameraAt;
    cameraLeft_ = cameraLeft;
    cameraUp_ = cameraUp;
    drawDistance_ = drawDistance;
    controlFlags_ = controlFlags;
    bodyHeading_ = bodyHeading;
    cameraSet_ = true;
}

void Circuit::SendAgentUpdate() {
    if (state.load() != CircuitState::Connected) return;
    const int64_t now = Now();
    // A change of control flags skips the rate limit and goes out with the next Pump; unchanged
    // flags wait out the 22 ms.
    if (controlFlags_ == lastSentControlFlags_ && now - lastAgentUpdateAt_ < kAgentUpdateEvery) {
        return;
    }
    lastAgentUpdateAt_ = now;
    lastSentControlFlags_ = controlFlags_;

    AgentUpdateBody update;
    update.agentId = agentId;
    update.sessionId = sessionId;
    if (cameraSet_) {
        update.cameraCenter = cameraCenter_;
        update.cameraAt = cameraAt_;
        update.cameraLeft = cameraLeft_;
        update.cameraUp = cameraUp_;
        update.far = drawDistance_;
        update.controlFlags = controlFlags_;
        // The heading wrapped into [-180, 180), as a pure turn about the vertical axis.
        float heading = std::fmod(bodyHeading_ + 180.0f, 360.0f);
        // fmod keeps the sign of its input: a heading of -200 gives -20, which is lifted to 340
        // and ends as 160. A heading of 270 gives 90 and ends as -90.
        if (heading < 0.0f) heading += 360.0f;
        heading -= 180.0f;
        const float pi = 3.1415927f;
        // A quaternion holds the sine and cosine of half the angle: 90 degrees gives z and w of
        // about 0.707. Half the wrapped heading lies within 90 degrees of zero, so w is never
        // negative and the square root finds it; the max guards against rounding below zero.
        const float z = std::sin(heading * pi / 180.0f * 0.5f);
        update.bodyRotation = glm::quat(std::sqrt(std::max(0.0f, 1.0f - z * z)), 0.0f, 0.0f, z);
    }
    if (isChild) {
        const uint32_t count = ++childAgentUpdates;
        if (count <= 5) {
            std::cout << "[ChildCircuit Outbound] AgentUpdate #" << count << " camCenter=("
                      << update.cameraCenter.x << ", " << update.cameraCenter.y << ", "
                      << update.cameraCenter.z << ") far=" << update.far << "\n";
        }
    }
    SendUnreliable(kAgentUpdate, EncodeAgentUpdate(update));
}

}  // namespace kt::msg
