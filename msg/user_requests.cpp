/*
 * Builds the bodies of requests a viewer sends to a simulator; sending them is left to the caller.
 * Nearly all start with the agent and session ids and then append fields in wire order, so the
 * order of the write calls is the message layout. Functions that write a checked identifier return
 * an EncodeResult and stop at the first one refused, while the rest return plain bytes. The
 * instant message forms share EncodeInstantMessage, and the two script upload forms share
 * WriteInventoryBlock.
 */
#include "msg/user_requests.h"

#include <ctime>

#include "msg/control_bodies.h"
#include "msg/identifier_text.h"

namespace kt::msg {

namespace {

// The dialog byte tells the receiver which form it has, and so how to read the id and text that
// come with it.
constexpr uint8_t kDialogMessage = 0;
constexpr uint8_t kDialogGroupSessionStart = 15;
constexpr uint8_t kDialogSessionMessage = 17;
constexpr uint8_t kDialogSessionLeave = 18;
constexpr uint8_t kDialogGroupNotice = 32;

// The one layout of ImprovedInstantMessage; the forms differ in recipient, dialog, id and text.
EncodeResult EncodeInstantMessage(const Uuid& agentId, const Uuid& sessionId, const Uuid& toAgentId,
                                  uint8_t dialog, const Uuid& id, std::string_view senderName,
                                  std::string_view message) {
    // The fixed zeros and null ids below still have to be written, because the layout has no
    // optional fields and a skipped one would shift all that follow.
    EncodeResult r = Encoded(EncodeAgentSession(agentId, sessionId));
    WriteU8(r.body, 0);  // from group
    WriteUuid(r.body, toAgentId);
    WriteU32(r.body, 0);  // parent estate id
    WriteUuid(r.body, Uuid{});
    WriteVector3(r.body, 0.0f, 0.0f, 0.0f);
    WriteU8(r.body, 0);  // offline
    WriteU8(r.body, dialog);
    WriteUuid(r.body, id);
    WriteU32(r.body, 0);  // timestamp
    // A refused sender name ends the body here, so the caller must check the result before using
    // its bytes.
    if (!WriteIdentifier1(r, senderName, "ImprovedInstantMessage", "sender name")) return r;
    WriteVariable2Text(r.body, message);
    WriteU16(r.body, 0);  // empty binary bucket
    WriteU32(r.body, 0);  // estate id
    return r;
}

// The inventory block of UpdateTaskInventory and RezScript; the asset id is not sent.
bool WriteInventoryBlock(EncodeResult& r, const kt::inv::InventoryItem& item,
                         const Uuid& transactionId, std::string_view message) {
    // Both loops list their fields in wire order; sorting or regrouping them changes the message.
    for (const Uuid* id :
         {&item.itemId, &item.parentId, &item.creatorId, &item.ownerId, &item.groupId}) {
        WriteUuid(r.body, *id);
    }
    for (uint32_t mask :
         {item.baseMask, item.ownerMask, item.groupMask, item.everyoneMask, item.nextOwnerMask}) {
        WriteU32(r.body, mask);
    }
    WriteU8(r.body, 0);  // group owned
    WriteUuid(r.body, transactionId);
    // The types are signed in the item but go out as one raw byte, so -1 becomes 255.
    WriteU8(r.body, static_cast<uint8_t>(item.assetType));
    WriteU8(r.body, static_cast<uint8_t>(item.inventoryType));
    WriteU32(r.body, item.flags);
    WriteU8(r.body, 0);   // sale type
    WriteU32(r.body, 0);  // sale price
    // The message argument serves only this call, to say which request the refused name belongs
    // to.
    if (!WriteIdentifier1(r, item.name, message, "item name")) return false;
    WriteVariable1Text(r.body, item.description);
    WriteU32(r.body, item.creationDate);
    WriteU32(r.body, 0);  // checksum
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeChatFromViewer(const Uuid& agentId, const Uuid& sessionId,
                                          std::string_view message, ChatType type,
                                          int32_t channel) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteVariable2Text(body, message);
    WriteU8(body, static_cast<uint8_t>(type));
    // The cast keeps the bit pattern, so a negative channel survives: -5 goes out as 0xFFFFFFFB.
    WriteU32(body, static_cast<uint32_t>(channel));
    return body;
}

// XOR gives the same result whichever side computes it, so both parties reach one session id
// without exchanging it. For example 0x5A ^ 0x0F and 0x0F ^ 0x5A are both 0x55. An agent paired
// with itself gives the null id.
Uuid DirectImSessionId(const Uuid& agentId, const Uuid& recipientId) {
    Uuid id;
    for (int i = 0; i < 16; ++i) id.bytes[i] = agentId.bytes[i] ^ recipientId.bytes[i];
    return id;
}

EncodeResult EncodeImprovedInstantMessage(const Uuid& agentId, const Uuid& sessionId,
                                          const Uuid& recipientId, std::string_view message,
                                          std::string_view senderName, const Uuid& imSessionId) {
    // A null imSessionId means a direct talk between two agents, whose id is derived; any other
    // value is used as given.
    const Uuid id = imSessionId.IsNull() ? DirectImSessionId(agentId, recipientId) : imSessionId;
    return EncodeInstantMessage(agentId, sessionId, recipientId, kDialogMessage, id, senderName,
                                message);
}

// The group id serves twice, as the recipient and as the id of the session. The text is empty
// because the dialog value carries the whole request.
EncodeResult EncodeImGroupSessionStart(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& groupId, std::string_view senderName) {
    return EncodeInstantMessage(agentId, sessionId, groupId, kDialogGroupSessionStart, groupId,
                                senderName, "");
}

// The session id also fills the recipient field, since the message goes to the session and not to
// one agent. For a group, that is the group id passed to EncodeImGroupSessionStart.
EncodeResult EncodeImSessionMessage(const Uuid& agentId, const Uuid& sessionId,
                                    const Uuid& imSessionId, std::string_view senderName,
                                    std::string_view message) {
    return EncodeInstantMessage(agentId, sessionId, imSessionId, kDialogSessionMessage, imSessionId,
                                senderName, message);
}

// Addressed like EncodeImSessionMessage, so it must be given the same session id that the messages
// used.
EncodeResult EncodeImSessionLeave(const Uuid& agentId, const Uuid& sessionId,
                                  const Uuid& imSessionId, std::string_view senderName) {
    return EncodeInstantMessage(agentId, sessionId, imSessionId, kDialogSessionLeave, imSessionId,
                                senderName, "");
}

// Subject and body travel as one text that SplitAtBar takes apart at the first '|'. The subject
// must therefore hold no bar, while the body may: "Meeting" and "a|b" become "Meeting|a|b". The
// bar is written even when the subject is empty.
EncodeResult EncodeImGroupNotice(const Uuid& agentId, const Uuid& sessionId, const Uuid& groupId,
                                 std::string_view senderName, std::string_view subject,
                                 std::string_view body) {
    std::string text;
    text.reserve(subject.size() + 1 + body.size());
    text.append(subject).append("|").append(body);
    return EncodeInstantMessage(agentId, sessionId, groupId, kDialogGroupNotice, Uuid{}, senderName,
                                text);
}

EncodeResult EncodeGenericMessage(const Uuid& agentId, const Uuid& sessionId,
                                  std::string_view method, std::span<const std::string> parameters,
                                  const Uuid& invoice) {
    EncodeResult r = Encoded(EncodeAgentSession(agentId, sessionId));
    WriteUuid(r.body, Uuid{});  // transaction id
    // The invoice and the parameters come after the method on the wire, so a refused method leaves
    // them out altogether.
    if (!WriteIdentifier1(r, method, "GenericMessage", "method")) return r;
    WriteUuid(r.body, invoice);
    WriteU8(r.body, static_cast<uint8_t>(parameters.size()));
    for (const std::string& parameter : parameters) {
        // The count is already written at this point, so a refused parameter leaves a body with
        // fewer entries than it announces. Such a result must not be sent.
        if (!WriteIdentifier1(r, parameter, "GenericMessage", "parameter")) return r;
    }
    return r;
}

// The reply carries queryId back in AvatarPickerReplyMsg, which lets the caller match results to
// the search that asked for them.
EncodeResult EncodeAvatarPickerRequest(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& queryId, std::string_view name) {
    EncodeResult r = Encoded(EncodeAgentSessionUuid(agentId, sessionId, queryId));
    // The name is the last field, so there is nothing left to skip and r is returned either way.
    WriteIdentifier1(r, name, "AvatarPickerRequest", "name");
    return r;
}

std::vector<uint8_t> EncodeMoneyBalanceRequest(const Uuid& agentId, const Uuid& sessionId) {
    // The null third id asks for the balance without naming a transaction.
    return EncodeAgentSessionUuid(agentId, sessionId, Uuid{});
}

std::vector<uint8_t> EncodeMoneyTransferRequest(const Uuid& agentId, const Uuid& sessionId,
                                                const Uuid& destinationId, int32_t amount,
                                                int32_t transactionType,
                                                std::string_view description) {
    // The agent id is passed a second time as the paying side; destinationId follows as the
    // receiver.
    std::vector<uint8_t> body = EncodeAgentSessionUuid(agentId, sessionId, agentId);
    WriteUuid(body, destinationId);
    WriteU8(body, 0);  // flags
    WriteU32(body, static_cast<uint32_t>(amount));
    WriteU8(body, 0);  // aggregate next-owner permissions
    WriteU8(body, 0);  // aggregate inventory permissions
    WriteU32(body, static_cast<uint32_t>(transactionType));
    WriteVariable1Text(body, description);
    return body;
}

std::vector<uint8_t> EncodeMapBlockRequest(const Uuid& agentId, const Uuid& sessionId,
                                           uint16_t minX, uint16_t minY, uint16_t maxX,
                                           uint16_t maxY, uint32_t flags) {
    std::vector<uint8_t> body = EncodeAgentSessionU32(agentId, sessionId, flags);
    WriteU32(body, 0);  // estate id
    WriteU8(body, 0);   // godlike
    WriteU16(body, minX);
    // The wire pairs the bounds by axis, both x values and then both y values, unlike the
    // parameter list, which gives the min corner and then the max corner.
    WriteU16(body, maxX);
    WriteU16(body, minY);
    WriteU16(body, maxY);
    return body;
}

// Shares the flags, estate and godlike start of EncodeMapBlockRequest, but ends in a region name
// instead of bounds.
EncodeResult EncodeMapNameRequest(const Uuid& agentId, const Uuid& sessionId,
                                  std::string_view regionName) {
    EncodeResult r = Encoded(EncodeAgentSessionU32(agentId, sessionId, 0));  // flags
    WriteU32(r.body, 0);                                                     // estate id
    WriteU8(r.body, 0);                                                      // godlike
    WriteIdentifier1(r, regionName, "MapNameRequest", "region name");
    return r;
}

std::vector<uint8_t> EncodeTeleportLocationRequest(const Uuid& agentId, const Uuid& sessionId,
                                                   uint64_t regionHandle, const glm::vec3& position,
                                                   const glm::vec3& lookAt) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteU64(body, regionHandle);
    WriteVector3(body, position);
    WriteVector3(body, lookAt);
    WriteU32(body, 0);
    return body;
}

// The four edges go out in the order of the parameters, west, south, east, north; all are floats,
// so a swapped pair would compile unnoticed.
std::vector<uint8_t> EncodeParcelPropertiesRequest(const Uuid& agentId, const Uuid& sessionId,
                                                   float west, float south, float east,
                                                   float north) {
    std::vector<uint8_t> body =
        EncodeAgentSessionU32(agentId, sessionId, 0xFFFFFFFFu);  // sequence id -1
    WriteF32(body, west);
    WriteF32(body, south);
    WriteF32(body, east);
    WriteF32(body, north);
    WriteU8(body, 0);  // snap selection
    return body;
}

EncodeResult EncodeCreateInventoryItem(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& folderId, const Uuid& transactionId,
                                       int8_t assetType, int8_t inventoryType,
                                       std::string_view name, std::string_view description) {
    EncodeResult r = Encoded(EncodeAgentSessionU32(agentId, sessionId, 0));  // callback id
    WriteUuid(r.body, folderId);
    WriteUuid(r.body, transactionId);
    // Sets bits 0 to 30, the same value NewScriptItem puts in its masks.
    WriteU32(r.body, 0x7FFFFFFF);  // next-owner mask
    WriteU8(r.body, static_cast<uint8_t>(assetType));
    WriteU8(r.body, static_cast<uint8_t>(inventoryType));
    WriteU8(r.body, 0);  // wearable type
    if (!WriteIdentifier1(r, name, "CreateInventoryItem", "name")) return r;
    WriteVariable1Text(r.body, description);
    return r;
}

EncodeResult EncodeUpdateTaskInventory(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                                       const kt::inv::InventoryItem& item,
                                       const Uuid& transactionId) {
    EncodeResult r = Encoded(EncodeAgentSessionU32(agentId, sessionId, localId));
    WriteU8(r.body, 0);  // key
    // The block is the last part of the body, so its return value is not needed: r already holds
    // the outcome.
    WriteInventoryBlock(r, item, transactionId, "UpdateTaskInventory");
    return r;
}

// Differs from EncodeUpdateTaskInventory in what comes before the item: a null group id, then the
// object's local id, then the enabled byte.
EncodeResult EncodeRezScript(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                             const kt::inv::InventoryItem& item, const Uuid& transactionId) {
    EncodeResult r = Encoded(EncodeAgentSessionUuid(agentId, sessionId, Uuid{}));  // group id
    WriteU32(r.body, localId);
    WriteU8(r.body, 1);  // enabled
    WriteInventoryBlock(r, item, transactionId, "RezScript");
    return r;
}

// Answers a ScriptDialogMsg: objectId and channel should be the ones it carried, and label the
// text of the chosen button. The channel may be negative and keeps its bits through the cast.
EncodeResult EncodeScriptDialogReply(const Uuid& agentId, const Uuid& sessionId,
                                     const Uuid& objectId, int32_t channel, int32_t buttonIndex,
                                     std::string_view label) {
    EncodeResult r = Encoded(EncodeAgentSessionUuid(agentId, sessionId, objectId));
    WriteU32(r.body, static_cast<uint32_t>(channel));
    WriteU32(r.body, static_cast<uint32_t>(buttonIndex));
    WriteIdentifier1(r, label, "ScriptDialogReply", "button label");
    return r;
}

// Answers a ScriptQuestionMsg with its own taskId and itemId. The questions argument holds the
// permission bits being granted, so 0 grants none.
std::vector<uint8_t> EncodeScriptAnswerYes(const Uuid& agentId, const Uuid& sessionId,
                                           const Uuid& taskId, const Uuid& itemId,
                                           int32_t questions) {
    std::vector<uint8_t> body = EncodeAgentSessionUuid(agentId, sessionId, taskId);
    WriteUuid(body, itemId);
    WriteU32(body, static_cast<uint32_t>(questions));
    return body;
}

// The one request here without agent and session ids. ScriptRunningReplyMsg brings the same two
// ids back with the state.
std::vector<uint8_t> EncodeGetScriptRunning(const Uuid& objectId, const Uuid& itemId) {
    std::vector<uint8_t> body;
    WriteUuid(body, objectId);
    WriteUuid(body, itemId);
    return body;
}

// Fills a local record only. The item id is left at its default, and the time goes into the
// description text, not into creationDate.
kt::inv::InventoryItem NewScriptItem(const Uuid& agentId, const Uuid& folderId,
                                     std::string_view name, std::time_t now) {
    kt::inv::InventoryItem item;
    item.parentId = folderId;
    item.creatorId = agentId;
    item.ownerId = agentId;
    item.baseMask = item.ownerMask = item.nextOwnerMask = 0x7FFFFFFF;
    item.groupMask = item.everyoneMask = 0;
    item.assetType = 10;
    item.inventoryType = 10;
    item.name = std::string(name);
    std::tm local{};
    // Uses the machine's time zone; the _r form writes to our own struct, so no shared static
    // buffer is involved.
    localtime_r(&now, &local);
    char stamp[32];
    // With a four-digit year this is 20 characters plus the NUL, which fits in 32. The trailing
    // space in the format separates the time from the word added next.
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S ", &local);
    item.description = std::string(stamp) + "Script";
    return item;
}

}  // namespace kt::msg
