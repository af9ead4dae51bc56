// Hostile datagrams through a whole circuit: a loopback peer on 127.0.0.1 plays the simulator,
// the circuit is opened to it and pumped as the main loop does, on a clock the input moves. The
// input is a list of steps:
//   0 len16 bytes  the peer sends the bytes as one datagram, then the circuit is pumped
//   1 n            the clock moves n x 50 ms, then the circuit is pumped (resends, time-outs)
//   2              the peer acknowledges every reliable datagram it has received, then a pump
//   3              the peer sends its last datagram again, then a pump
//   4              the circuit sends a reliable message of its own
// Every incoming message goes to its decoder (each callback member is set). Checked: the pending
// acknowledgements never reach a datagram's worth after a pump; once the peer acknowledged all it
// heard, nothing stays unacknowledged; a reliable datagram heard again within the duplicate
// window is acknowledged again but never handed to a callback twice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "msg/circuit.h"
#include "msg/control_bodies.h"
#include "msg/message_id.h"
#include "msg/packet.h"

namespace {

using namespace kt::msg;

constexpr int64_t kStep = 50'000'000;  // 50 ms
constexpr size_t kDuplicateWindow = 512;
constexpr size_t kMaxAcksPerDatagram = 255;

int64_t clockNow = 0;
uint64_t delivered = 0;  // callback calls so far

// The simulator's side: a datagram socket bound to a loopback port, which learns the circuit's
// address from the first datagram it receives.
class Peer {
public:
    Peer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }
    ~Peer() { close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint16_t Port() const { return port_; }

    // Reads everything the circuit sent, noting its reliable sequence numbers.
    void Drain() {
        uint8_t buffer[8192];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) return;
            circuit_ = from;
            known_ = true;
            Packet packet;
            if (ParsePacket(buffer, static_cast<size_t>(n), packet) && packet.reliable)
                heard_.insert(packet.sequence);
        }
    }
    void Send(const std::vector<uint8_t>& datagram) {
        if (!known_ || datagram.empty()) return;
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&circuit_),
               sizeof circuit_);
    }
    // Acknowledges every reliable datagram heard, in as many PacketAcks as that takes.
    void AcknowledgeAll() {
        std::vector<uint32_t> acks(heard_.begin(), heard_.end());
        heard_.clear();
        for (size_t i = 0; i < acks.size(); i += kMaxAcksPerDatagram) {
            const size_t n = std::min(kMaxAcksPerDatagram, acks.size() - i);
            Send(BuildPacket(0xF0000000u + ackSequence_++, false, false, kPacketAck,
                             EncodePacketAck(), std::span<const uint32_t>(acks.data() + i, n)));
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    sockaddr_in circuit_{};
    bool known_ = false;
    std::set<uint32_t> heard_;
    uint32_t ackSequence_ = 0;
};

// Sets every callback member, so every decoder the circuit dispatches to runs.
void Listen(Circuit& c) {
    const auto count = [](const auto&) { ++delivered; };
    c.onGrantGodlikePowers = count;
    c.onAvatarPickerReply = count;
    c.onGroupNoticesListReply = count;
    c.onUpdateCreateInventoryItem = count;
    c.onRegionHandshake = count;
    c.onEnableSimulator = count;
    c.onDisableSimulator = [] { ++delivered; };
    c.onParcelProperties = count;
    c.onParcelMediaUpdate = count;
    c.onAgentMovementComplete = count;
    c.onLayerData = count;
    c.onObjectUpdate = count;
    c.onTerseUpdate = count;
    c.onObjectUpdateCached = count;
    c.onKillObject = count;
    c.onAvatarAppearance = count;
    c.onAvatarAnimation = count;
    c.onMapBlockReply = count;
    c.onTeleportProgress = count;
    c.onTeleportFailed = count;
    c.onTeleportFinish = count;
    c.onTeleportLocal = count;
    c.onCrossedRegion = count;
    c.onScriptDialog = count;
    c.onScriptQuestion = count;
    c.onSimulatorViewerTime = count;
    c.onMoneyBalance = count;
    c.onEconomyData = count;
    c.onChatFromSimulator = count;
    c.onImprovedInstantMessage = count;
    c.onUuidNameReply = count;
    c.onObjectProperties = count;
    c.onOnlineNotification = count;
    c.onOfflineNotification = count;
    c.onAvatarPropertiesReply = count;
    c.onAvatarInterestsReply = count;
    c.onAvatarGroupsReply = count;
    c.onAgentDataUpdate = count;
    c.onAvatarSitResponse = count;
    c.onReplyTaskInventory = count;
    c.onScriptRunningReply = count;
    c.onConnectionLost = [] { ++delivered; };
    c.onKicked = count;
    c.onAlertMessage = count;
}

bool Open(const Circuit& c) { return c.state.load() != CircuitState::Closed && c.IsSocketOpen(); }

}  // namespace

// Decoders log their "stopping early" lines; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Peer peer;
    Circuit circuit;
    clockNow = 1'000'000'000;
    circuit.SetClock([] { return clockNow; },
                     [](int64_t at) { clockNow = std::max(clockNow, at); });
    Listen(circuit);
    CircuitParams params;
    params.host = "127.0.0.1";
    params.port = peer.Port();
    params.circuitCode = 7;
    params.agentId.bytes[0] = 1;
    params.sessionId.bytes[0] = 2;
    if (!circuit.Connect(params)) return 0;
    peer.Drain();

    std::vector<uint8_t> last;
    // Reliable sequences the peer sent, in order, for the duplicate check.
    std::vector<uint32_t> reliableSent;
    const auto pump = [&] {
        circuit.Pump();
        if (circuit.PendingAckCount() >= kMaxAcksPerDatagram) std::abort();
        peer.Drain();
    };
    size_t pos = 0;
    while (pos < size) {
        const uint8_t op = data[pos++] % 5;
        if (op == 0) {
            if (size - pos < 2) break;
            const size_t length =
                std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
            pos += 2;
            last.assign(data + pos, data + pos + length);
            pos += length;
            Packet packet;
            if (ParsePacket(last.data(), last.size(), packet) && packet.reliable)
                reliableSent.push_back(packet.sequence);
            peer.Send(last);
            pump();
        } else if (op == 1) {
            if (pos >= size) break;
            clockNow += kStep * data[pos++];
            pump();
        } else if (op == 2) {
            peer.AcknowledgeAll();
            pump();
            if (Open(circuit) && circuit.UnackedCount() != 0) std::abort();
        } else if (op == 3) {
            Packet packet;
            const bool reliable = ParsePacket(last.data(), last.size(), packet) && packet.reliable;
            // Within the window only when no more than the window's worth of other reliable
            // datagrams came after its first sending.
            size_t since = 0;
            for (auto it = reliableSent.rbegin(); it != reliableSent.rend(); ++it) {
                if (*it == packet.sequence) break;
                ++since;
            }
            const bool remembered = reliable && since < kDuplicateWindow - 1;
            const uint64_t before = delivered;
            const bool wasOpen = Open(circuit);
            if (reliable) reliableSent.push_back(packet.sequence);
            peer.Send(last);
            pump();
            if (remembered && wasOpen && delivered != before) std::abort();
        } else {
            circuit.SendReliable(kChatFromViewer, std::vector<uint8_t>(40, 0));
            peer.Drain();
        }
    }
    return 0;
}
