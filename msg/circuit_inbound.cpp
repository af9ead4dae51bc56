/*
 * Takes one parsed datagram at a time and turns it into acknowledgement bookkeeping, a built-in
 * action or a call to one of the circuit's callback members. HandlePacket is the entry: it counts
 * the message, clears the acknowledged sends, filters reliable duplicates, then looks the message
 * up in a static table and runs the row's handler. Plain messages go through the Deliver template,
 * which pairs a decoder with a callback; messages that need an answer, a state change or a
 * download manager have their own Handle method. Decoders report bad input by throwing, and the
 * catch in HandlePacket keeps that from reaching the caller.
 */
#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "msg/circuit.h"
#include "msg/control_bodies.h"
#include "msg/message_reader.h"
#include "msg/transfer_messages.h"
#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "msg/region_messages.h"
#include "msg/session_decoders.h"
#include "msg/session_messages.h"
#include "msg/social_messages.h"
#include "msg/update_decoders.h"

namespace kt::msg {

namespace {

// In nanoseconds, the unit of the circuit's clock.
constexpr int64_t kHistogramEvery = 10'000'000'000;  // 10 s
// Counted in reliable sequence numbers. A resend that arrives after 512 newer ones have pushed its
// number out would be dispatched a second time.
constexpr size_t kDuplicateWindow = 512;
// The limit is shared by all child circuits together, not granted to each neighbour.
constexpr uint32_t kNeighborInboundLines = 25;

// Inbound message counts of all circuits together, printed and restarted every 10 s. Touched
// only by the main thread, which pumps every circuit.
struct InboundHistogram {
    // Being an ordered map, it prints the counts grouped by frequency and ascending by number.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> counts;  // (frequency, number)
    // Zero means no interval has begun; the first message counted starts it.
    int64_t lastPrintAt = 0;
};

InboundHistogram& Histogram() {
    static InboundHistogram histogram;
    return histogram;
}

// Grows only for messages that reach a child circuit and pass the duplicate filter.
uint32_t neighborInboundCount = 0;

// Wraps the decoder's result in the record type that onGrantGodlikePowers takes, so the message
// can use a Deliver row like the others.
GrantGodlikePowersMsg DecodeGodlikePowers(std::span<const uint8_t> body) {
    return GrantGodlikePowersMsg{DecodeGrantGodlikePowersMsg(body)};
}

}  // namespace

// One row of the dispatch table: the exact (frequency, number) pair and what handles it. A row
// whose handler is null is a message the viewer knows but does not act on yet.
struct Circuit::DispatchRow {
    // Part of the key because message numbers are assigned separately within each frequency, so a
    // number alone does not identify a message.
    MessageFrequency frequency;
    uint32_t number;
    void (Circuit::*handle)(const Packet&);
};

// Decodes the body and hands the record to the callback member, only when the member is set.
// Decoders take the zero-decoded body and return their record.
template <auto Decode, auto Member>
void Circuit::Deliver(const Packet& packet) {
    // Testing the callback before decoding saves the work for messages nobody listens to; it also
    // means a malformed body of such a message raises no error and leaves no log line. The decoded
    // record is a temporary that dies when the callback returns, so a callback must copy what it
    // wants to keep.
    auto& handler = this->*Member;
    if (!handler) return;
    handler(Decode(std::span<const uint8_t>(packet.body)));
}

// Returns null for a pair not in the table. The table is a function-level static, built once, so
// the returned pointer stays valid. To add a plain message, name a decoder whose result the
// callback member accepts. Several rows may feed one member: ObjectUpdate and
// ObjectUpdateCompressed both end in onObjectUpdate, and both alert messages in onAlertMessage.
const Circuit::DispatchRow* Circuit::FindRow(MessageFrequency frequency, uint32_t number) {
    using F = MessageFrequency;
    using C = Circuit;
    static const DispatchRow rows[] = {
        {F::High, 1, &C::HandleStartPingCheck},
        {F::High, 11, &C::Deliver<DecodeLayerDataMsg, &C::onLayerData>},        // LayerData
        {F::High, 12, &C::Deliver<DecodeObjectUpdateMsg, &C::onObjectUpdate>},  // ObjectUpdate
        {F::High, 13,
         &C::Deliver<DecodeObjectUpdateCompressedMsg,
                     &C::onObjectUpdate>},  // ObjectUpdateCompressed
        {F::High, 14,
         &C::Deliver<DecodeObjectUpdateCachedMsg, &C::onObjectUpdateCached>},  // ObjectUpdateCached
        {F::High, 15,
         &C::Deliver<DecodeTerseUpdateMsg, &C::onTerseUpdate>},  // ImprovedTerseObjectUpdate
        {F::High, 16, &C::Deliver<DecodeKillObjectMsg, &C::onKillObject>},
        {F::High, 17, &C::HandleTransferPacket},
        {F::High, 18, &C::HandleSendXferPacket},
        {F::High, 20,
         &C::Deliver<DecodeAvatarAnimationMsg, &C::onAvatarAnimation>},  // AvatarAnimation
        {F::High, 21, &C::HandleAvatarSitResponse},                      // AvatarSitResponse
        {F::High, 23,
         &C::Deliver<DecodeParcelPropertiesMsg, &C::onParcelProperties>},  // ParcelProperties
        {F::Medium, 7, &C::Deliver<DecodeCrossedRegionMsg, &C::onCrossedRegion>},  // CrossedRegion
        {F::Medium, 9,
         &C::Deliver<DecodeObjectPropertiesMsg, &C::onObjectProperties>},    // ObjectProperties
        {F::Low, 25, &C::Deliver<DecodeEconomyDataMsg, &C::onEconomyData>},  // EconomyData
        {F::Low, 28,
         &C::Deliver<DecodeAvatarPickerReplyMsg, &C::onAvatarPickerReply>},  // AvatarPickerReply
        {F::Low, 59,
         &C::Deliver<DecodeGroupNoticesListReplyMsg,
                     &C::onGroupNoticesListReply>},  // GroupNoticesListReply
        {F::Low, 64, &C::Deliver<DecodeTeleportLocalMsg, &C::onTeleportLocal>},  // TeleportLocal
        {F::Low, 66,
         &C::Deliver<DecodeTeleportProgressMsg, &C::onTeleportProgress>},  // TeleportProgress
        {F::Low, 69, &C::Deliver<DecodeTeleportFinishMsg, &C::onTeleportFinish>},  // TeleportFinish
        {F::Low, 74, &C::Deliver<DecodeTeleportFailedMsg, &C::onTeleportFailed>},  // TeleportFailed
        {F::Low, 134, &C::Deliver<DecodeAlertMessageMsg, &C::onAlertMessage>},     // AlertMessage
        {F::Low, 135,
         &C::Deliver<DecodeAgentAlertMessageMsg, &C::onAlertMessage>},  // AgentAlertMessage
        {F::Low, 139,
         &C::Deliver<DecodeChatFromSimulatorMsg, &C::onChatFromSimulator>},  // ChatFromSimulator
        {F::Low, 148, &C::HandleRegionHandshake},
        {F::Low, 150,
         &C::Deliver<DecodeSimulatorViewerTimeMsg,
                     &C::onSimulatorViewerTime>},  // SimulatorViewerTimeMessage
        {F::Low, 151, &C::HandleEnableSimulator},  // EnableSimulator
        {F::Low, 152, &C::HandleDisableSimulator},
        {F::Low, 154, &C::HandleTransferInfo},
        {F::Low, 155, &C::HandleTransferAbort},
        {F::Low, 157, &C::HandleAbortXfer},
        {F::Low, 158, &C::HandleAvatarAppearance},
        {F::Low, 163, &C::HandleKickUser},
        {F::Low, 171,
         &C::Deliver<DecodeAvatarPropertiesReplyMsg,
                     &C::onAvatarPropertiesReply>},  // AvatarPropertiesReply
        {F::Low, 172,
         &C::Deliver<DecodeAvatarInterestsReplyMsg,
                     &C::onAvatarInterestsReply>},  // AvatarInterestsReply
        {F::Low, 173,
         &C::Deliver<DecodeAvatarGroupsReplyMsg, &C::onAvatarGroupsReply>},  // AvatarGroupsReply
        {F::Low, 188,
         &C::Deliver<DecodeScriptQuestionMsg, &C::onScriptQuestion>},             // ScriptQuestion
        {F::Low, 190, &C::Deliver<DecodeScriptDialogMsg, &C::onScriptDialog>},    // ScriptDialog
        {F::Low, 236, &C::Deliver<DecodeUuidNameReplyMsg, &C::onUuidNameReply>},  // UUIDNameReply
        {F::Low, 244,
         &C::Deliver<DecodeScriptRunningReplyMsg, &C::onScriptRunningReply>},  // ScriptRunningReply
        {F::Low, 250, &C::HandleAgentMovementComplete},
        {F::Low, 253, &C::HandleLogoutReply},
        {F::Low, 254,
         &C::Deliver<DecodeImprovedInstantMessageMsg,
                     &C::onImprovedInstantMessage>},  // ImprovedInstantMessage
        {F::Low, 258,
         &C::Deliver<DecodeGodlikePowers, &C::onGrantGodlikePowers>},  // GrantGodlikePowers
        {F::Low, 267,
         &C::Deliver<DecodeUpdateCreateInventoryItemMsg,
                     &C::onUpdateCreateInventoryItem>},  // UpdateCreateInventoryItem
        {F::Low, 290,
         &C::Deliver<DecodeReplyTaskInventoryMsg, &C::onReplyTaskInventory>},  // ReplyTaskInventory
        {F::Low, 314, &C::Deliver<DecodeMoneyBalanceMsg, &C::onMoneyBalance>},  // MoneyBalanceReply
        {F::Low, 322,
         &C::Deliver<DecodeAgentNotificationMsg, &C::onOnlineNotification>},  // OnlineNotification
        {F::Low, 323,
         &C::Deliver<DecodeAgentNotificationMsg,
                     &C::onOfflineNotification>},  // OfflineNotification
        {F::Low, 387,
         &C::Deliver<DecodeAgentDataUpdateMsg, &C::onAgentDataUpdate>},           // AgentDataUpdate
        {F::Low, 409, &C::Deliver<DecodeMapBlockReplyMsg, &C::onMapBlockReply>},  // MapBlockReply
        {F::Low, 420,
         &C::Deliver<DecodeParcelMediaUpdateMsg, &C::onParcelMediaUpdate>},  // ParcelMediaUpdate
        {F::Fixed, 0xFFFFFFFB, &C::HandlePacketAckBody},
    };
    // A linear scan in which the first match wins, so a second row for the same pair would never
    // run.
    for (const DispatchRow& row : rows) {
        if (row.frequency == frequency && row.number == number) return &row;
    }
    return nullptr;
}

// The order of the steps matters. Acknowledgements carried by the datagram are applied before the
// duplicate test, so they count even on a resent copy. A reliable message is recorded and queued
// for acknowledgement before it is dispatched, so unknown messages and those whose handler throws
// are acknowledged too, and a later copy of them is dropped rather than tried again.
void Circuit::HandlePacket(const Packet& packet) {
    InboundHistogram& histogram = Histogram();
    // Duplicates and messages without a row are counted as well, since this runs before both
    // tests.
    ++histogram.counts[{static_cast<uint32_t>(packet.frequency), packet.number}];
    const int64_t now = Now();
    if (histogram.lastPrintAt == 0) histogram.lastPrintAt = now;
    // Checked only when a message arrives, so after a quiet spell the interval can be longer than
    // 10 s. The line goes to the log of whichever circuit received this message, though the counts
    // cover all circuits.
    if (now - histogram.lastPrintAt >= kHistogramEvery) {
        histogram.lastPrintAt = now;
        std::string line = "[InboundHist]";
        for (const auto& [key, count] : histogram.counts) {
            line += ' ';
            line += FrequencyName(static_cast<MessageFrequency>(key.first));
            // Name, number and count are joined without spaces: number 12 seen 340 times adds the
            // frequency name followed by "12=340".
            line += std::to_string(key.second) + "=" + std::to_string(count);
        }
        Log(line);
        histogram.counts.clear();
    }

    // Erasing a number that is no longer in the map does nothing, so repeated acknowledgements are
    // harmless.
    for (uint32_t ack : packet.acks) unacked_.erase(ack);

    if (packet.reliable) {
        const bool duplicate = std::find(recentReliable_.begin(), recentReliable_.end(),
                                         packet.sequence) != recentReliable_.end();
        if (!duplicate) {
            recentReliable_.push_back(packet.sequence);
            while (recentReliable_.size() > kDuplicateWindow) recentReliable_.pop_front();
        }
        {
            // A duplicate is acknowledged again: the simulator resent it because our
            // acknowledgement was lost.
            std::lock_guard lock(sendMutex_);
            // Only queued here; it leaves with a later send or flush. The lock is needed because
            // the keep-alive thread's SendPacketAck works on the same queue.
            pendingAcks_.push_back(packet.sequence);
        }
        // Must come after the acknowledgement is queued, or the simulator would go on resending.
        if (duplicate) return;
    }

    if (isChild && ++neighborInboundCount <= kNeighborInboundLines) {
        std::cout << "[Neighbor Inbound] msg=" << FrequencyName(packet.frequency) << packet.number
                  << " seq=" << packet.sequence << " bytes=" << packet.body.size() << "\n";
    }

    const DispatchRow* row = FindRow(packet.frequency, packet.number);
    if (row == nullptr || row->handle == nullptr) return;
    // The callbacks run inside this block too, so a std::exception thrown by a callback is also
    // caught here and logged as a failure of the message.
    try {
        (this->*(row->handle))(packet);
    } catch (const std::exception& e) {
        // insert reports true only the first time a pair is added, which limits the log to one
        // line per kind of message.
        if (failedKindsLogged_.insert({packet.frequency, packet.number}).second) {
            Log("Circuit: failed to handle message number " + std::to_string(packet.number) +
                " -- " + e.what());
        }
    }
}

// The answer goes out unreliably, so a lost one is not resent.
void Circuit::HandleStartPingCheck(const Packet& packet) {
    SendUnreliable(kCompletePingCheck,
                   EncodeCompletePingCheck(DecodeStartPingCheckMsg(packet.body)));
}

// Decoding comes first, so a malformed handshake throws before any reply is sent. The reply goes
// out whether or not a callback is set.
void Circuit::HandleRegionHandshake(const Packet& packet) {
    const RegionHandshakeMsg msg = DecodeRegionHandshakeMsg(packet.body);
    Log("Circuit: RegionHandshake received (" + msg.simName + ")");
    SendReliable(kRegionHandshakeReply, EncodeAgentSessionU32(agentId, sessionId, 4));
    // A child circuit never sends CompleteAgentMovement, so the handshake is what makes it
    // connected. A root circuit's state is left alone here and changes in
    // HandleAgentMovementComplete.
    if (isChild) {
        state.store(CircuitState::Connected);
        SendThrottle();
        std::cout << "[Neighbor] RegionHandshakeReply sent (flags=4) + AgentThrottle sent\n";
    }
    if (onRegionHandshake) onRegionHandshake(msg);
}

// Has its own handler because AgentSit must answer the response even when no callback is set.
void Circuit::HandleAvatarSitResponse(const Packet& packet) {
    const AvatarSitResponseMsg msg = DecodeAvatarSitResponseMsg(packet.body);
    SendReliable(kAgentSit, EncodeAgentSession(agentId, sessionId));
    if (onAvatarSitResponse) onAvatarSitResponse(msg);
}

void Circuit::HandleEnableSimulator(const Packet& packet) {
    const EnableSimulatorMsg msg = DecodeEnableSimulatorMsg(packet.body);
    Log("Circuit: EnableSimulator received (handle=" + std::to_string(msg.regionHandle) +
        " ip=" + msg.simIp + ":" + std::to_string(msg.simPort) + ")");
    if (onEnableSimulator) onEnableSimulator(msg);
}

void Circuit::HandleAgentMovementComplete(const Packet& packet) {
    const AgentMovementCompleteMsg msg = DecodeAgentMovementCompleteMsg(packet.body);
    Log("Circuit: AgentMovementComplete received, circuit established");
    // Stored before the callback runs, so the callback can already use the sends that require a
    // connected circuit.
    state.store(CircuitState::Connected);
    if (onAgentMovementComplete) onAgentMovementComplete(msg);
}

// The state is not changed here; what becomes of the circuit is left to the callback's owner.
void Circuit::HandleDisableSimulator(const Packet&) {
    Log("Circuit: DisableSimulator received");
    if (onDisableSimulator) onDisableSimulator();
}

void Circuit::HandleLogoutReply(const Packet&) {
    Log("Circuit: LogoutReply received from simulator");
    // Logout pumps until this reply arrives or its time runs out.
    logoutReplyReceived_ = true;
    state.store(CircuitState::Closed);
    // Runs after the state is Closed, so a completion that asks for another download is refused at
    // once instead of joining the tables being emptied.
    FailDownloads();
}

void Circuit::HandleKickUser(const Packet& packet) {
    // Grids put a 6-byte target block (IPv4 address and port) ahead of the agent and session
    // ids. It is read when the Variable2 length after it exactly fits the rest of the body;
    // otherwise the body is taken to start with the ids.
    constexpr size_t kTargetBlock = 6;
    constexpr size_t kIds = 32;
    const std::vector<uint8_t>& body = packet.body;
    size_t start = 0;
    // Two more bytes are required for the length field, which keeps the reads at 38 and 39 inside
    // the body.
    if (body.size() >= kTargetBlock + kIds + 2) {
        const size_t at = kTargetBlock + kIds;
        // Little-endian. Example: a 45-byte body with 5 at offset 38 and 0 at 39 gives length 5,
        // and 45 - 38 - 2 is also 5, so the target block is present and the reason is read from
        // offset 38.
        const size_t length = body[at] | (body[at + 1] << 8);
        if (length == body.size() - at - 2) start = kTargetBlock;
    }
    MessageReader reader(body);
    reader.Skip(start + kIds);
    std::string reason = reader.ReadVariable2String();
    if (reason.empty()) reason = "Your account was logged in from another location.";
    Log("Circuit: KickUser received: " + reason);
    // The circuit is closed and its downloads ended before onKicked runs, so the owner sees the
    // final state there.
    state.store(CircuitState::Closed);
    FailDownloads();
    if (onKicked) onKicked(reason);
}

// The standalone form of the acknowledgements that HandlePacket also takes from the datagram
// itself; the effect on unacked_ is the same.
void Circuit::HandlePacketAckBody(const Packet& packet) {
    for (uint32_t sequence : DecodeU32List(packet.body)) unacked_.erase(sequence);
}

void Circuit::HandleAvatarAppearance(const Packet& packet) {
    if (onAvatarAppearance) onAvatarAppearance(packet.body);
}

// The download handlers have no callback member: results reach the requester through the
// completion given to RequestTransfer or RequestXfer.
void Circuit::HandleTransferInfo(const Packet& packet) {
    transfers_.OnInfo(DecodeTransferInfoMsg(packet.body));
}

void Circuit::HandleTransferPacket(const Packet& packet) {
    transfers_.OnPacket(DecodeTransferPacketMsg(packet.body));
}

void Circuit::HandleTransferAbort(const Packet& packet) {
    transfers_.OnAbort(DecodeTransferAbortMsg(packet.body));
}

// The manager is built with nothing but a clock, so the circuit is passed in with each packet.
void Circuit::HandleSendXferPacket(const Packet& packet) {
    xfers_.OnPacket(*this, DecodeSendXferPacketMsg(packet.body));
}

void Circuit::HandleAbortXfer(const Packet& packet) {
    xfers_.OnAbort(DecodeAbortXferMsg(packet.body));
}

// Ends both kinds of download; handlers that close the circuit call it after storing the new
// state.
void Circuit::FailDownloads() {
    transfers_.FailAll();
    xfers_.FailAll();
}

}  // namespace kt::msg
