/*
 * Runs a circuit's connection from opening to closing. Connecting resets the send state, opens a
 * socket and sends the first reliable messages; from there the circuit can move to another
 * simulator, swap roles with a child circuit, or log out. A change of simulator carries the
 * socket, unacknowledged packets and sequence number as one set, so the numbering stays true for
 * the simulator at the other end. sendMutex_ is held while that set changes.
 */
#include <string>
#include <utility>

#include "msg/circuit.h"
#include "msg/control_bodies.h"

namespace kt::msg {

namespace {

constexpr int64_t kLogoutWait = 1'499'999'999;  // at most about 1.5 s
constexpr int64_t kLogoutPoll = 10'000'000;     // 10 ms between pumps

}  // namespace

// Numbering starts again at 1 for a new connection, and acks owed or awaited on the old one are
// dropped because they refer to its numbering.
void Circuit::ResetSendState() {
    nextSequence_ = 1;
    unacked_.clear();
    pendingAcks_.clear();
    recentReliable_.clear();
}

void Circuit::ForgetLoggedDrops() {
    malformedLogged_ = false;
    failedKindsLogged_.clear();
}

void Circuit::SendThrottle() {
    SendReliable(kAgentThrottle,
                 EncodeAgentThrottle(agentId, sessionId, circuitCode, 1, kDefaultThrottles));
}

bool Circuit::Connect(const CircuitParams& params) {
    // The send lock is held while the socket and the send state change, so a keep-alive
    // SendPacketAck in flight can never go out on a descriptor that was just closed and reused.
    std::lock_guard lock(sendMutex_);
    // These fields are overwritten before the socket is opened, so after a failed Connect they
    // already name the new target. SwitchSimulator differs: it changes them only once its socket
    // is open.
    host = params.host;
    port = params.port;
    circuitCode = params.circuitCode;
    agentId = params.agentId;
    sessionId = params.sessionId;
    isChild = params.isChild;
    ResetSendState();
    logoutReplyReceived_ = false;
    ForgetLoggedDrops();

    if (!socket_.Open(host, port)) {
        Log("Circuit: failed to open UDP socket to " + host);
        // A circuit that was in use now has no socket: it is closed, not half-connected.
        const CircuitState previous = state.load();
        if (previous == CircuitState::Connecting || previous == CircuitState::Connected) {
            state.store(CircuitState::Closed);
            FailDownloads();
        }
        return false;
    }
    state.store(CircuitState::Connecting);
    const int64_t now = Now();
    lastAckSentAt_ = now;
    lastAgentUpdateAt_ = now;
    lastReceiveAt_ = now;
    excusedStall_ = 0;

    SendReliable(kUseCircuitCode, EncodeUseCircuitCode(circuitCode, sessionId, agentId));
    // A child circuit only registers its circuit code; CompleteAgentMovement follows later, when
    // PromoteChildToRoot makes it the root.
    if (!isChild) {
        SendReliable(kCompleteAgentMovement,
                     EncodeAgentSessionU32(agentId, sessionId, circuitCode));
    }
    SendThrottle();
    Log(std::string("Circuit: UseCircuitCode ") +
        (isChild ? "(child)" : "+ CompleteAgentMovement") +
        " + AgentThrottle sent, awaiting handshake");
    return true;
}

bool Circuit::SwitchSimulator(const std::string& newHost, uint16_t newPort,
                              uint32_t newCircuitCode) {
    return SwitchSimulator(newHost, newPort, newCircuitCode, nullptr);
}

// With keepOld null the old connection is given up; otherwise it lives on as a child circuit
// handed back through keepOld.
bool Circuit::SwitchSimulator(const std::string& newHost, uint16_t newPort, uint32_t newCircuitCode,
                              std::unique_ptr<Circuit>* keepOld) {
    const std::string where = newHost + ":" + std::to_string(newPort);
    Log("Circuit: switching simulator to " + where +
        " (circuitCode=" + std::to_string(newCircuitCode) + ")");
    // Opened in a local first, so a failure returns with the current socket, state and downloads
    // untouched.
    UdpSocket fresh;
    if (!fresh.Open(newHost, newPort)) {
        Log("Circuit: failed to open socket for new simulator " + where +
            " -- staying on current circuit");
        return false;
    }
    // The simulator that was asked for the pending downloads is left behind.
    FailDownloads();
    std::unique_ptr<Circuit> demoted;
    {
        std::lock_guard lock(sendMutex_);
        // Must come before the next two lines, which overwrite the socket and clear the send state
        // that DemoteConnection moves out.
        if (keepOld != nullptr) demoted = DemoteConnection(Now());
        socket_ = std::move(fresh);
        ResetSendState();
        ForgetLoggedDrops();
        state.store(CircuitState::Connecting);
        lastReceiveAt_ = Now();
        excusedStall_ = 0;
        host = newHost;
        port = newPort;
        circuitCode = newCircuitCode;
        SendReliable(kUseCircuitCode, EncodeUseCircuitCode(circuitCode, sessionId, agentId));
        SendReliable(kCompleteAgentMovement,
                     EncodeAgentSessionU32(agentId, sessionId, circuitCode));
    }
    // The previous occupant of the slot ends up in the local and is destroyed on return, after the
    // lock is released.
    if (keepOld != nullptr) std::swap(*keepOld, demoted);
    return true;
}

// Moves the live connection into a new child circuit. The caller must hold sendMutex_ and then
// give this circuit another socket and sequence number, as both callers do.
std::unique_ptr<Circuit> Circuit::DemoteConnection(int64_t now) {
    auto demoted = std::make_unique<Circuit>();
    Circuit& n = *demoted;
    // Sharing the clock keeps the copied receive time comparable with the new circuit's own Now().
    n.SetClock(now_, sleepUntil_);
    n.socket_ = std::move(socket_);
    n.host = host;
    n.port = port;
    n.circuitCode = circuitCode;
    n.agentId = agentId;
    n.sessionId = sessionId;
    n.isChild = true;
    n.state.store(CircuitState::Connected);
    n.unacked_ = std::exchange(unacked_, {});
    n.pendingAcks_ = std::exchange(pendingAcks_, {});
    n.recentReliable_ = std::exchange(recentReliable_, {});
    // Copied rather than reset, so the demoted circuit goes on after the last number its simulator
    // saw.
    n.nextSequence_ = nextSequence_;
    n.lastReceiveAt_ = lastReceiveAt_;
    n.excusedStall_ = excusedStall_;
    n.lastAckSentAt_ = now;
    n.lastAgentUpdateAt_ = now;
    return demoted;
}

void Circuit::PromoteChildToRoot(Circuit& child, std::unique_ptr<Circuit>* slot) {
    std::unique_ptr<Circuit> demoted;
    {
        std::lock_guard rootLock(sendMutex_);
        // The root is locked before the child; code that takes both locks must keep this order or
        // risk a deadlock.
        std::lock_guard childLock(child.sendMutex_);
        const int64_t now = Now();

        if (slot != nullptr) {
            demoted = DemoteConnection(now);
        } else {
            socket_.Close();
        }

        socket_ = std::move(child.socket_);
        host = child.host;
        port = child.port;
        circuitCode = child.circuitCode;
        agentId = child.agentId;
        sessionId = child.sessionId;
        isChild = false;
        state.store(child.state.load());
        unacked_ = std::exchange(child.unacked_, {});
        pendingAcks_ = std::exchange(child.pendingAcks_, {});
        recentReliable_ = std::exchange(child.recentReliable_, {});
        nextSequence_ = child.nextSequence_;
        lastReceiveAt_ = child.lastReceiveAt_;
        excusedStall_ = child.excusedStall_;
        lastAckSentAt_ = now;
        lastAgentUpdateAt_ = now;

        Log("Circuit: Promoted child circuit to root simulator " + host + ":" +
            std::to_string(port));
        // UseCircuitCode isn't repeated, since the child's own Connect already sent it on this
        // socket.
        SendReliable(kCompleteAgentMovement,
                     EncodeAgentSessionU32(agentId, sessionId, circuitCode));
        SendThrottle();
    }
    // Both circuits now talk to other simulators than the ones their downloads were asked of.
    FailDownloads();
    child.FailDownloads();
    // Filled last and outside the locks: the slot's former occupant may be `child` itself.
    if (slot != nullptr) std::swap(*slot, demoted);
}

void Circuit::Logout() {
    const CircuitState current = state.load();
    // A child or an unconnected circuit skips the request and the wait, and is simply closed
    // below.
    if (!isChild && (current == CircuitState::Connecting || current == CircuitState::Connected) &&
        IsSocketOpen()) {
        // Cleared before the request goes out, so a reply left from an earlier logout can't end
        // the wait early.
        logoutReplyReceived_ = false;
        SendReliable(kLogoutRequest, EncodeAgentSession(agentId, sessionId));
        Log("Circuit: LogoutRequest sent, awaiting simulator confirmation...");
        const int64_t start = Now();
        // Pumping here lets the reply come in while the caller is blocked. The flag is tested
        // after the sleep, so even an immediate reply costs one 10 ms poll.
        while (Now() - start <= kLogoutWait) {
            Pump();
            sleepUntil_(Now() + kLogoutPoll);
            if (logoutReplyReceived_) break;
        }
        Log(logoutReplyReceived_ ? "Circuit: Clean logout confirmed by simulator."
                                 : "Circuit: Logout confirmation timed out, terminating session.");
    }
    {
        std::lock_guard lock(sendMutex_);
        state.store(CircuitState::Closed);
        socket_.Close();
    }
    // The state is already Closed here, so a new RequestTransfer or RequestXfer is refused at
    // once.
    FailDownloads();
}

}  // namespace kt::msg
