#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "msg/circuit.h"
#include "msg/control_bodies.h"
#include "msg/message_reader.h"
#include "msg/session_decoders.h"
#include "msg/update_decoders.h"

namespace kt::msg {

namespace {

constexpr int64_t kHistogramEvery = 10'000'000'000;  // 10 s
constexpr size_t kDuplicateWindow = 512;
constexpr uint32_t kNeighborInboundLines = 25;

// Inbound message counts of all circuits together, printed and restarted every 10 s. Touched
// only by the main thread, which pumps every circuit.
struct InboundHistogram {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> counts;  // (frequency, number)
    int64_t lastPrintAt = 0;
};

InboundHistogram& Histogram() {
    static InboundHistogram histogram;
    return histogram;
}

uint32_t neighborInboundCount = 0;

}  // namespace

// One row of the dispatch table: the exact (frequency, number) pair and what handles it. A row
// whose handler is null is a message the viewer knows but does not act on yet.
struct Circuit::DispatchRow {
    MessageFrequency frequency;
    uint32_t number;
    void (Circuit::*handle)(const Packet&);
};

// Decodes the body and hands the record to the callback member, only when the member is set.
// Decoders take the zero-decoded body and return their record.
template <auto Decode, auto Member>
void Circuit::Deliver(const Packet& packet) {
    auto& handler = this->*Member;
    if (!handler) return;
    handler(Decode(std::span<const uint8_t>(packet.body)));
}

const Circuit::DispatchRow* Circuit::FindRow(MessageFrequency frequency, uint32_t number) {
    using F = MessageFrequency;
    using C = Circuit;
    static const DispatchRow rows[] = {
        {F::High, 1, &C::HandleStartPingCheck},
        {F::High, 11, nullptr},  // LayerData: DecodeLayerDataMsg -> onLayerData
        {F::High, 12, nullptr},  // ObjectUpdate: DecodeObjectUpdateMsg -> onObjectUpdate
        {F::High, 13, nullptr},  // ObjectUpdateCompressed: DecodeObjectUpdateCompressedMsg
        {F::High, 14, nullptr},  // ObjectUpdateCached: DecodeObjectUpdateCachedMsg
        {F::High, 15, nullptr},  // ImprovedTerseObjectUpdate: DecodeTerseUpdateMsg
        {F::High, 16, &C::Deliver<DecodeKillObjectMsg, &C::onKillObject>},
        {F::High, 17, nullptr},  // TransferPacket: always, TransferManager::OnPacket
        {F::High, 18, nullptr},  // SendXferPacket: always, XferManager::OnPacket
        {F::High, 20, nullptr},  // AvatarAnimation: DecodeAvatarAnimationMsg
        {F::High, 21, nullptr},  // AvatarSitResponse: always, HandleAvatarSitResponse
        {F::High, 23, nullptr},  // ParcelProperties: DecodeParcelPropertiesMsg
        {F::Medium, 7, nullptr},  // CrossedRegion: DecodeCrossedRegionMsg
        {F::Medium, 9, nullptr},  // ObjectProperties: DecodeObjectPropertiesMsg (a list)
        {F::Low, 25, nullptr},    // EconomyData: DecodeEconomyDataMsg
        {F::Low, 28, nullptr},    // AvatarPickerReply: DecodeAvatarPickerReplyMsg
        {F::Low, 59, nullptr},    // GroupNoticesListReply: DecodeGroupNoticesListReplyMsg
        {F::Low, 64, nullptr},    // TeleportLocal: DecodeTeleportLocalMsg
        {F::Low, 66, nullptr},    // TeleportProgress: DecodeTeleportProgressMsg
        {F::Low, 69, nullptr},    // TeleportFinish: DecodeTeleportFinishMsg
        {F::Low, 74, nullptr},    // TeleportFailed: DecodeTeleportFailedMsg
        {F::Low, 134, nullptr},   // AlertMessage: DecodeAlertMessageMsg -> onAlertMessage
        {F::Low, 135, nullptr},   // AgentAlertMessage: DecodeAgentAlertMessageMsg -> onAlertMessage
        {F::Low, 139, nullptr},   // ChatFromSimulator: DecodeChatFromSimulatorMsg
        {F::Low, 148, &C::HandleRegionHandshake},
        {F::Low, 150, nullptr},  // SimulatorViewerTimeMessage: DecodeSimulatorViewerTimeMsg
        {F::Low, 151, nullptr},  // EnableSimulator: always, HandleEnableSimulator
        {F::Low, 152, &C::HandleDisableSimulator},
        {F::Low, 154, nullptr},  // TransferInfo: always, TransferManager::OnInfo
        {F::Low, 155, nullptr},  // TransferAbort: always, TransferManager::OnAbort
        {F::Low, 157, nullptr},  // AbortXfer: always, XferManager::OnAbort
        {F::Low, 158, &C::HandleAvatarAppearance},
        {F::Low, 161, &C::HandleKickUser},
        {F::Low, 171, nullptr},  // AvatarPropertiesReply: DecodeAvatarPropertiesReplyMsg
        {F::Low, 172, nullptr},  // AvatarInterestsReply: DecodeAvatarInterestsReplyMsg
        {F::Low, 173, nullptr},  // AvatarGroupsReply: DecodeAvatarGroupsReplyMsg
        {F::Low, 188, nullptr},  // ScriptQuestion: DecodeScriptQuestionMsg
        {F::Low, 190, nullptr},  // ScriptDialog: DecodeScriptDialogMsg
        {F::Low, 236, nullptr},  // UUIDNameReply: DecodeUuidNameReplyMsg -> onUuidNameReply
        {F::Low, 244, nullptr},  // ScriptRunningReply: DecodeScriptRunningReplyMsg
        {F::Low, 250, &C::HandleAgentMovementComplete},
        {F::Low, 253, &C::HandleLogoutReply},
        {F::Low, 254, nullptr},  // ImprovedInstantMessage: DecodeImprovedInstantMessageMsg
        {F::Low, 258, nullptr},  // GrantGodlikePowers: DecodeGrantGodlikePowersMsg
        {F::Low, 267, nullptr},  // UpdateCreateInventoryItem: DecodeUpdateCreateInventoryItemMsg
        {F::Low, 290, nullptr},  // ReplyTaskInventory: DecodeReplyTaskInventoryMsg
        {F::Low, 314, nullptr},  // MoneyBalanceReply: DecodeMoneyBalanceMsg -> onMoneyBalance
        {F::Low, 322, nullptr},  // OnlineNotification: DecodeAgentNotificationMsg
        {F::Low, 323, nullptr},  // OfflineNotification: DecodeAgentNotificationMsg
        {F::Low, 387, nullptr},  // AgentDataUpdate: DecodeAgentDataUpdateMsg
        {F::Low, 409, nullptr},  // MapBlockReply: DecodeMapBlockReplyMsg
        {F::Low, 420, nullptr},  // ParcelMediaUpdate: DecodeParcelMediaUpdateMsg
        {F::Fixed, 0xFFFFFFFB, &C::HandlePacketAckBody},
    };
    for (const DispatchRow& row : rows) {
        if (row.frequency == frequency && row.number == number) return &row;
    }
    return nullptr;
}

void Circuit::HandlePacket(const Packet& packet) {
    InboundHistogram& histogram = Histogram();
    ++histogram.counts[{static_cast<uint32_t>(packet.frequency), packet.number}];
    const int64_t now = Now();
    if (histogram.lastPrintAt == 0) histogram.lastPrintAt = now;
    if (now - histogram.lastPrintAt >= kHistogramEvery) {
        histogram.lastPrintAt = now;
        std::string line = "[InboundHist]";
        for (const auto& [key, count] : histogram.counts) {
            line += ' ';
            line += FrequencyName(static_cast<MessageFrequency>(key.first));
            line += std::to_string(key.second) + "=" + std::to_string(count);
        }
        Log(line);
        histogram.counts.clear();
    }

    for (uint32_t ack : packet.acks) unacked_.erase(ack);

    if (packet.reliable) {
        const bool duplicate =
            std::find(recentReliable_.begin(), recentReliable_.end(), packet.sequence) !=
            recentReliable_.end();
        if (!duplicate) {
            recentReliable_.push_back(packet.sequence);
            while (recentReliable_.size() > kDuplicateWindow) recentReliable_.pop_front();
        }
        {
            // A duplicate is acknowledged again: the simulator resent it because our
            // acknowledgement was lost.
            std::lock_guard lock(sendMutex_);
            pendingAcks_.push_back(packet.sequence);
        }
        if (duplicate) return;
    }

    if (isChild && ++neighborInboundCount <= kNeighborInboundLines) {
        std::cout << "[Neighbor Inbound] msg=" << FrequencyName(packet.frequency) << packet.number
                  << " seq=" << packet.sequence << " bytes=" << packet.body.size() << "\n";
    }

    const DispatchRow* row = FindRow(packet.frequency, packet.number);
    if (row == nullptr || row->handle == nullptr) return;
    try {
        (this->*(row->handle))(packet);
    } catch (const std::exception& e) {
        Log("Circuit: failed to handle message number " + std::to_string(packet.number) + " -- " +
            e.what());
    }
}

void Circuit::HandleStartPingCheck(const Packet& packet) {
    SendUnreliable(kCompletePingCheck,
                   EncodeCompletePingCheck(DecodeStartPingCheckMsg(packet.body)));
}

void Circuit::HandleRegionHandshake(const Packet& packet) {
    const RegionHandshakeMsg msg = DecodeRegionHandshakeMsg(packet.body);
    Log("Circuit: RegionHandshake received (" + msg.simName + ")");
    SendReliable(kRegionHandshakeReply, EncodeAgentSessionU32(agentId, sessionId, 4));
    if (isChild) {
        state.store(CircuitState::Connected);
        SendThrottle();
        std::cout << "[Neighbor] RegionHandshakeReply sent (flags=4) + AgentThrottle sent\n";
    }
    if (onRegionHandshake) onRegionHandshake(msg);
}

void Circuit::HandleAgentMovementComplete(const Packet& packet) {
    const AgentMovementCompleteMsg msg = DecodeAgentMovementCompleteMsg(packet.body);
    Log("Circuit: AgentMovementComplete received, circuit established");
    state.store(CircuitState::Connected);
    if (onAgentMovementComplete) onAgentMovementComplete(msg);
}

void Circuit::HandleDisableSimulator(const Packet&) {
    Log("Circuit: DisableSimulator received");
    if (onDisableSimulator) onDisableSimulator();
}

void Circuit::HandleLogoutReply(const Packet&) {
    Log("Circuit: LogoutReply received from simulator");
    logoutReplyReceived_ = true;
    state.store(CircuitState::Closed);
}

void Circuit::HandleKickUser(const Packet& packet) {
    // Grids put a 6-byte target block (IPv4 address and port) ahead of the agent and session
    // ids. It is read when the Variable2 length after it exactly fits the rest of the body;
    // otherwise the body is taken to start with the ids.
    constexpr size_t kTargetBlock = 6;
    constexpr size_t kIds = 32;
    const std::vector<uint8_t>& body = packet.body;
    size_t start = 0;
    if (body.size() >= kTargetBlock + kIds + 2) {
        const size_t at = kTargetBlock + kIds;
        const size_t length = body[at] | (body[at + 1] << 8);
        if (length == body.size() - at - 2) start = kTargetBlock;
    }
    MessageReader reader(body);
    reader.Skip(start + kIds);
    std::string reason = reader.ReadVariable2String();
    if (reason.empty()) reason = "Your account was logged in from another location.";
    Log("Circuit: KickUser received: " + reason);
    state.store(CircuitState::Closed);
    if (onKicked) onKicked(reason);
}

void Circuit::HandlePacketAckBody(const Packet& packet) {
    for (uint32_t sequence : DecodeU32List(packet.body)) unacked_.erase(sequence);
}

void Circuit::HandleAvatarAppearance(const Packet& packet) {
    if (onAvatarAppearance) onAvatarAppearance(packet.body);
}

}  // namespace kt::msg
