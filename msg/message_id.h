/*
 * Gives each kind of message the viewer sends a compile-time identity, a frequency class paired
 * with a number. The number means something only together with its class, so code that compares or
 * looks up kinds has to use the whole MessageId. The numbers are written once, in the named
 * constants; the table at the end pairs those same constants with printable names, so a changed
 * number reaches both. The data is constant, so there is no start-up order to respect.
 */
#pragma once

#include <array>
#include <cstdint>

namespace kt::msg {

// The class of a template message number; it decides how many bytes the number takes on the wire.
enum class MessageFrequency : uint32_t { High = 0, Medium = 1, Low = 2, Fixed = 3 };

// "High", "Medium", "Low", "Fixed", and "?" for any other value (log lines print these).
const char* FrequencyName(MessageFrequency frequency);

// The identity of a message kind. Fixed numbers are held whole: 0xFFFFFF00 plus the last wire byte.
struct MessageId {
    // Comes first, so the aggregate form is {class, number}. A MessageId left at its defaults is
    // High 0, which no constant below uses.
    MessageFrequency frequency = MessageFrequency::High;
    // 32 bits wide for every class because a Fixed number fills them all, as 0xFFFFFFFB does for
    // PacketAck.
    uint32_t number = 0;

    // Compares class and number together. Both are needed: CompletePingCheck is High 2 and
    // MultipleObjectUpdate is Medium 2, so the number alone would take one for the other.
    friend constexpr bool operator==(const MessageId&, const MessageId&) = default;
};

// The messages the viewer sends. Whether one travels reliably is its sender's choice.
inline constexpr MessageId kUseCircuitCode{MessageFrequency::Low, 3};
inline constexpr MessageId kCompleteAgentMovement{MessageFrequency::Low, 249};
// Shares the 36-byte body layout of CompleteAgentMovement, but the last U32 holds flags here and
// the circuit code there, so the id is what tells a receiver how to read it.
inline constexpr MessageId kRegionHandshakeReply{MessageFrequency::Low, 149};
// Its body is the bare 32-byte agent block, the same layout AgentSit uses.
inline constexpr MessageId kLogoutRequest{MessageFrequency::Low, 252};
inline constexpr MessageId kAgentUpdate{MessageFrequency::High, 4};
inline constexpr MessageId kCompletePingCheck{MessageFrequency::High, 2};
// Follows the rule for Fixed numbers: 0xFFFFFF00 plus 0xFB, so the last wire byte is 251. A bare
// 0xFB here would not equal an id held in the whole form.
inline constexpr MessageId kPacketAck{MessageFrequency::Fixed, 0xFFFFFFFB};
inline constexpr MessageId kAgentThrottle{MessageFrequency::Low, 81};
inline constexpr MessageId kChatFromViewer{MessageFrequency::Low, 80};
inline constexpr MessageId kImprovedInstantMessage{MessageFrequency::Low, 254};
inline constexpr MessageId kGroupNoticesListRequest{MessageFrequency::Low, 58};
inline constexpr MessageId kGroupNoticeRequest{MessageFrequency::Low, 60};
inline constexpr MessageId kUUIDNameRequest{MessageFrequency::Low, 235};
inline constexpr MessageId kAvatarPickerRequest{MessageFrequency::Low, 26};
// 261 is 0x105 and needs more than eight bits, so a Low number must not be narrowed to one byte;
// cut that way it would read as 5.
inline constexpr MessageId kGenericMessage{MessageFrequency::Low, 261};
inline constexpr MessageId kAvatarPropertiesRequest{MessageFrequency::Low, 169};
inline constexpr MessageId kActivateGroup{MessageFrequency::Low, 368};
// Medium 3 and UseCircuitCode's Low 3 share a number and differ only in class.
inline constexpr MessageId kRequestMultipleObjects{MessageFrequency::Medium, 3};
inline constexpr MessageId kParcelPropertiesRequest{MessageFrequency::Medium, 11};
inline constexpr MessageId kMapBlockRequest{MessageFrequency::Low, 407};
inline constexpr MessageId kMapNameRequest{MessageFrequency::Low, 408};
inline constexpr MessageId kTeleportLocationRequest{MessageFrequency::Low, 63};
inline constexpr MessageId kObjectGrab{MessageFrequency::Low, 117};
inline constexpr MessageId kObjectDeGrab{MessageFrequency::Low, 119};
inline constexpr MessageId kScriptDialogReply{MessageFrequency::Low, 191};
inline constexpr MessageId kScriptAnswerYes{MessageFrequency::Low, 132};
inline constexpr MessageId kRequestGodlikePowers{MessageFrequency::Low, 257};
inline constexpr MessageId kAgentRequestSit{MessageFrequency::High, 6};
inline constexpr MessageId kAgentSit{MessageFrequency::High, 7};
inline constexpr MessageId kObjectSelect{MessageFrequency::Low, 110};
inline constexpr MessageId kObjectDeselect{MessageFrequency::Low, 111};
inline constexpr MessageId kMultipleObjectUpdate{MessageFrequency::Medium, 2};
inline constexpr MessageId kEconomyDataRequest{MessageFrequency::Low, 24};
inline constexpr MessageId kMoneyTransferRequest{MessageFrequency::Low, 311};
inline constexpr MessageId kMoneyBalanceRequest{MessageFrequency::Low, 313};
inline constexpr MessageId kRequestXfer{MessageFrequency::Low, 156};
inline constexpr MessageId kConfirmXferPacket{MessageFrequency::High, 19};
inline constexpr MessageId kTransferRequest{MessageFrequency::Low, 153};
inline constexpr MessageId kGetScriptRunning{MessageFrequency::Low, 243};
inline constexpr MessageId kRequestTaskInventory{MessageFrequency::Low, 289};
inline constexpr MessageId kRezScript{MessageFrequency::Low, 304};
inline constexpr MessageId kCreateInventoryItem{MessageFrequency::Low, 305};
inline constexpr MessageId kUpdateTaskInventory{MessageFrequency::Low, 286};

// One row of the table below. A new constant needs its row and a higher array count: a row beyond
// the count fails to compile, while a count beyond the rows leaves value-initialised entries with
// a null name.
struct OutgoingMessage {
    // Points at a string literal in the table's rows, so it stays valid for the whole program and
    // is not freed.
    const char* name;
    MessageId id;
};

// All outgoing identifiers in one read-only table, for diagnostics and for checking them whole.
inline constexpr std::array<OutgoingMessage, 43> kOutgoingMessages{{
    {"UseCircuitCode", kUseCircuitCode},
    {"CompleteAgentMovement", kCompleteAgentMovement},
    {"RegionHandshakeReply", kRegionHandshakeReply},
    {"LogoutRequest", kLogoutRequest},
    {"AgentUpdate", kAgentUpdate},
    {"CompletePingCheck", kCompletePingCheck},
    {"PacketAck", kPacketAck},
    {"AgentThrottle", kAgentThrottle},
    {"ChatFromViewer", kChatFromViewer},
    {"ImprovedInstantMessage", kImprovedInstantMessage},
    {"GroupNoticesListRequest", kGroupNoticesListRequest},
    {"GroupNoticeRequest", kGroupNoticeRequest},
    {"UUIDNameRequest", kUUIDNameRequest},
    {"AvatarPickerRequest", kAvatarPickerRequest},
    {"GenericMessage", kGenericMessage},
    {"AvatarPropertiesRequest", kAvatarPropertiesRequest},
    {"ActivateGroup", kActivateGroup},
    {"RequestMultipleObjects", kRequestMultipleObjects},
    {"ParcelPropertiesRequest", kParcelPropertiesRequest},
    {"MapBlockRequest", kMapBlockRequest},
    {"MapNameRequest", kMapNameRequest},
    {"TeleportLocationRequest", kTeleportLocationRequest},
    {"ObjectGrab", kObjectGrab},
    {"ObjectDeGrab", kObjectDeGrab},
    {"ScriptDialogReply", kScriptDialogReply},
    {"ScriptAnswerYes", kScriptAnswerYes},
    {"RequestGodlikePowers", kRequestGodlikePowers},
    {"AgentRequestSit", kAgentRequestSit},
    {"AgentSit", kAgentSit},
    {"ObjectSelect", kObjectSelect},
    {"ObjectDeselect", kObjectDeselect},
    {"MultipleObjectUpdate", kMultipleObjectUpdate},
    {"EconomyDataRequest", kEconomyDataRequest},
    {"MoneyTransferRequest", kMoneyTransferRequest},
    {"MoneyBalanceRequest", kMoneyBalanceRequest},
    {"RequestXfer", kRequestXfer},
    {"ConfirmXferPacket", kConfirmXferPacket},
    {"TransferRequest", kTransferRequest},
    {"GetScriptRunning", kGetScriptRunning},
    {"RequestTaskInventory", kRequestTaskInventory},
    {"RezScript", kRezScript},
    {"CreateInventoryItem", kCreateInventoryItem},
    {"UpdateTaskInventory", kUpdateTaskInventory},
}};

}  // namespace kt::msg
