// Send operations of the user's actions: one per outgoing message, each with its state test,
// argument guards and log line, building its body with the message's encoder.
#include <algorithm>
#include <ctime>
#include <string>

#include "core/log_text.h"
#include "core/number_text.h"
#include "msg/circuit.h"
#include "msg/control_bodies.h"
#include "msg/object_requests.h"
#include "msg/user_requests.h"

namespace kt::msg {

namespace {

// Longer lists are split: 600 ids go out as runs of 255, 255 and 90.
constexpr size_t kMaxIdsPerMessage = 255;

}  // namespace

bool Circuit::IsConnected() const { return state.load() == CircuitState::Connected; }

// Common exit for bodies whose encoder can refuse its input. A refusal is logged and nothing is
// sent; true means only that the body was handed to SendReliable, not that the simulator has
// received it.
bool Circuit::SendEncoded(MessageId id, EncodeResult result) {
    if (!result.ok) {
        Log("Circuit: not sending: " + result.error);
        return false;
    }
    SendReliable(id, std::move(result.body));
    return true;
}

// ---- Agent, objects and names ----

void Circuit::SendAgentRequestSit(const Uuid& targetId) {
    // No state test here: the request is handed to SendReliable whatever the state, so a caller
    // that cares must check IsConnected itself.
    SendReliable(kAgentRequestSit, EncodeAgentRequestSit(agentId, sessionId, targetId));
}

void Circuit::SendRequestGodlikePowers(bool godlike) {
    if (!IsConnected()) return;
    SendReliable(kRequestGodlikePowers, EncodeRequestGodlikePowers(agentId, sessionId, godlike));
}

// Sends one reliable message per run of at most 255 ids. An empty span sends nothing, and the
// connection state isn't tested.
void Circuit::SendRequestMultipleObjects(std::span<const uint32_t> localIds) {
    for (size_t start = 0; start < localIds.size(); start += kMaxIdsPerMessage) {
        std::span<const uint32_t> run =
            localIds.subspan(start, std::min(kMaxIdsPerMessage, localIds.size() - start));
        SendReliable(kRequestMultipleObjects,
                     EncodeRequestMultipleObjects(agentId, sessionId, run));
    }
}

void Circuit::SendObjectSelect(uint32_t localId) {
    // Local id 0 is treated as "no object" here and in the other object requests that test for it;
    // the call then does nothing and logs nothing.
    if (!IsConnected() || localId == 0) return;
    Log("Circuit: ObjectSelect localId=" + std::to_string(localId));
    // The one-element span points at the by-value parameter, so it is valid only during this call
    // and must not be kept.
    SendReliable(kObjectSelect, EncodeObjectSelection(agentId, sessionId, std::span(&localId, 1)));
}

void Circuit::SendObjectDeselect(uint32_t localId) {
    if (!IsConnected() || localId == 0) return;
    SendReliable(kObjectDeselect,
                 EncodeObjectSelection(agentId, sessionId, std::span(&localId, 1)));
}

// Sends a whole click at once: the grab and its release are handed over back to back with the same
// surface, so no separate release call is needed.
void Circuit::SendObjectGrab(uint32_t localId, const SurfaceInfo& surface) {
    Log("Circuit: sending ObjectGrab + ObjectDeGrab for localId=" + std::to_string(localId) +
        " face=" + std::to_string(surface.face));
    SendReliable(kObjectGrab, EncodeObjectGrab(agentId, sessionId, localId, surface));
    SendReliable(kObjectDeGrab, EncodeObjectDeGrab(agentId, sessionId, localId, surface));
}

void Circuit::SendMultipleObjectUpdate(uint32_t localId, uint32_t updateType,
                                       const glm::vec3& position, const glm::quat& rotation,
                                       const glm::vec3& scale) {
    // Only the low eight bits of updateType decide whether there is anything to send: 0x100 is
    // dropped, while 0x101 passes and is given to the encoder whole.
    if (!IsConnected() || localId == 0 || (updateType & 0xFF) == 0) return;
    SendReliable(kMultipleObjectUpdate,
                 EncodeMultipleObjectUpdate(agentId, sessionId, localId, updateType, position,
                                            rotation, scale));
}

void Circuit::SendRequestTaskInventory(uint32_t localId) {
    if (!IsConnected() || localId == 0) return;
    SendReliable(kRequestTaskInventory, EncodeRequestTaskInventory(agentId, sessionId, localId));
}

// Sent unreliably, unlike the object requests above, so a lost packet isn't resent by the circuit
// and the caller has to ask again. 256 ids make two messages, the second with a single id.
void Circuit::SendUuidNameRequest(std::span<const Uuid> ids) {
    if (!IsConnected()) return;
    // Every id is asked for: a name never asked for is never shown.
    for (size_t start = 0; start < ids.size(); start += kMaxIdsPerMessage) {
        SendUnreliable(kUUIDNameRequest,
                       EncodeUuidNameRequest(
                           ids.subspan(start, std::min(kMaxIdsPerMessage, ids.size() - start))));
    }
}

// ---- Asset transfers ----

void Circuit::SendTransferRequest(const Uuid& transferId, float priority,
                                  const TransferRequestParams& params) {
    SendReliable(kTransferRequest, EncodeTransferRequest(transferId, priority, params));
}

// Returns false when the file name can't be encoded, so the caller knows that no request went out
// and no data will follow. The connection state isn't tested here; RequestXfer does that before it
// starts a download.
bool Circuit::SendRequestXfer(uint64_t xferId, const std::string& fileName) {
    return SendEncoded(kRequestXfer, EncodeRequestXfer(xferId, fileName));
}

// Goes out unreliably, so the confirmation itself is neither tracked nor resent by the circuit.
void Circuit::SendConfirmXferPacket(uint64_t xferId, uint32_t packet) {
    SendUnreliable(kConfirmXferPacket, EncodeConfirmXferPacket(xferId, packet));
}

// Hands the download to transfers_, which receives this circuit to send through and takes over the
// completion.
void Circuit::RequestTransfer(const Uuid& ownerId, const Uuid& taskId, const Uuid& itemId,
                              const Uuid& assetId, int32_t assetType,
                              TransferCompletion onComplete) {
    if (!IsConnected()) {
        // The refusal is reported from inside this call, before it returns, so callers must be
        // ready for the completion to run at once, for example while they hold a lock. An empty
        // completion is allowed.
        if (onComplete) onComplete(false, {});
        return;
    }
    transfers_.Request(*this, agentId, sessionId, ownerId, taskId, itemId, assetId, assetType,
                       std::move(onComplete));
}

// Works like RequestTransfer for a download by file name. An empty name is refused in the same way
// as a missing connection: the completion gets false and no data before the call returns.
void Circuit::RequestXfer(const std::string& fileName, TransferCompletion onComplete) {
    if (!IsConnected() || fileName.empty()) {
        if (onComplete) onComplete(false, {});
        return;
    }
    xfers_.Request(*this, fileName, std::move(onComplete));
}

// ---- Chat, people, groups, money, map, inventory and scripts ----

void Circuit::SendChatFromViewer(const std::string& message, ChatType type, int32_t channel) {
    if (!IsConnected()) return;
    SendReliable(kChatFromViewer, EncodeChatFromViewer(agentId, sessionId, message, type, channel));
}

// This and the four Im sends below share one message id; what sets them apart is the body their
// encoder builds. Each goes through SendEncoded, so text the encoder refuses is logged and
// dropped, and the caller isn't told.
void Circuit::SendImprovedInstantMessage(const Uuid& recipientId, const std::string& message,
                                         const std::string& senderName, const Uuid& imSessionId) {
    if (!IsConnected()) return;
    SendEncoded(kImprovedInstantMessage,
                EncodeImprovedInstantMessage(agentId, sessionId, recipientId, message, senderName,
                                             imSessionId));
}

void Circuit::SendImGroupSessionStart(const Uuid& groupId, const std::string& senderName) {
    if (!IsConnected()) return;
    SendEncoded(kImprovedInstantMessage,
                EncodeImGroupSessionStart(agentId, sessionId, groupId, senderName));
}

void Circuit::SendImSessionMessage(const Uuid& imSessionId, const std::string& senderName,
                                   const std::string& message) {
    if (!IsConnected()) return;
    SendEncoded(kImprovedInstantMessage,
                EncodeImSessionMessage(agentId, sessionId, imSessionId, senderName, message));
}

void Circuit::SendImSessionLeave(const Uuid& imSessionId, const std::string& senderName) {
    if (!IsConnected()) return;
    SendEncoded(kImprovedInstantMessage,
                EncodeImSessionLeave(agentId, sessionId, imSessionId, senderName));
}

void Circuit::SendImGroupNotice(const Uuid& groupId, const std::string& senderName,
                                const std::string& subject, const std::string& body) {
    if (!IsConnected()) return;
    SendEncoded(kImprovedInstantMessage,
                EncodeImGroupNotice(agentId, sessionId, groupId, senderName, subject, body));
}

// Sends one generic message per agent rather than one list. Null ids are skipped, so three ids
// with one null give two messages, and a refused body doesn't stop the rest.
void Circuit::SendRequestOnlineNotification(std::span<const Uuid> agentIds) {
    if (!IsConnected()) return;
    for (const Uuid& id : agentIds) {
        if (id.IsNull()) continue;
        const std::string parameter[] = {id.ToString()};
        SendEncoded(kGenericMessage,
                    EncodeGenericMessage(agentId, sessionId, "requestonlinenotification", parameter,
                                         Uuid{}));
    }
}

// Returns the random query id placed in the request, which the caller can keep to match against an
// answer. A null id means that nothing was sent, either for lack of a connection or because the
// name couldn't be encoded.
Uuid Circuit::SendAvatarPickerRequest(const std::string& name) {
    if (!IsConnected()) return Uuid{};
    const Uuid queryId = Uuid::Random();
    if (!SendEncoded(kAvatarPickerRequest,
                     EncodeAvatarPickerRequest(agentId, sessionId, queryId, name))) {
        return Uuid{};
    }
    return queryId;
}

void Circuit::SendAvatarPropertiesRequest(const Uuid& avatarId) {
    if (!IsConnected() || avatarId.IsNull()) return;
    SendReliable(kAvatarPropertiesRequest, EncodeAgentSessionUuid(agentId, sessionId, avatarId));
}

// A null groupId isn't filtered out here, in contrast to SendAvatarPropertiesRequest, which drops
// null ids.
void Circuit::SendActivateGroup(const Uuid& groupId) {
    if (!IsConnected()) return;
    Log("Circuit: ActivateGroup groupId=" + groupId.ToString());
    SendReliable(kActivateGroup, EncodeAgentSessionUuid(agentId, sessionId, groupId));
}

void Circuit::SendGroupNoticesListRequest(const Uuid& groupId) {
    if (!IsConnected()) return;
    SendReliable(kGroupNoticesListRequest, EncodeAgentSessionUuid(agentId, sessionId, groupId));
}

void Circuit::SendGroupNoticeRequest(const Uuid& noticeId) {
    if (!IsConnected()) return;
    SendReliable(kGroupNoticeRequest, EncodeAgentSessionUuid(agentId, sessionId, noticeId));
}

void Circuit::SendEconomyDataRequest() {
    if (!IsConnected()) return;
    // This request has no fields, not even the agent and session ids that most others start with.
    SendReliable(kEconomyDataRequest, EncodeEmptyBody());
}

void Circuit::SendMoneyBalanceRequest() {
    if (!IsConnected()) return;
    SendReliable(kMoneyBalanceRequest, EncodeMoneyBalanceRequest(agentId, sessionId));
}

void Circuit::SendMoneyTransferRequest(const Uuid& destinationId, int32_t amount,
                                       int32_t transactionType, const std::string& description) {
    // Zero, negative amounts and null destinations are dropped without a log line or a result, so
    // a caller that must tell the user has to check them first.
    if (!IsConnected() || amount <= 0 || destinationId.IsNull()) return;
    SendReliable(kMoneyTransferRequest,
                 EncodeMoneyTransferRequest(agentId, sessionId, destinationId, amount,
                                            transactionType, description));
}

// The only state-independent part is deliberate to know: the request is logged and handed over
// without an IsConnected test, as are the name, teleport and parcel requests below.
void Circuit::SendMapBlockRequest(uint16_t minX, uint16_t minY, uint16_t maxX, uint16_t maxY,
                                  uint32_t flags) {
    Log("Circuit: sending MapBlockRequest [" + std::to_string(minX) + "," + std::to_string(minY) +
        "]-[" + std::to_string(maxX) + "," + std::to_string(maxY) + "]");
    SendReliable(kMapBlockRequest,
                 EncodeMapBlockRequest(agentId, sessionId, minX, minY, maxX, maxY, flags));
}

void Circuit::SendMapNameRequest(const std::string& regionName) {
    Log("Circuit: sending MapNameRequest '" + regionName + "'");
    SendEncoded(kMapNameRequest, EncodeMapNameRequest(agentId, sessionId, regionName));
}

void Circuit::SendTeleportLocationRequest(uint64_t regionHandle, const glm::vec3& position,
                                          const glm::vec3& lookAt) {
    // The fixed-text form is used only for the log; the body is encoded from the unrounded
    // vectors.
    Log("Circuit: sending TeleportLocationRequest to handle=" + std::to_string(regionHandle) +
        " pos=(" + DoubleToFixedText(position.x) + "," + DoubleToFixedText(position.y) + "," +
        DoubleToFixedText(position.z) + ")");
    SendReliable(kTeleportLocationRequest,
                 EncodeTeleportLocationRequest(agentId, sessionId, regionHandle, position, lookAt));
}

// The order is west, south, east, north, that is, the low corner and then the high one. All four
// are plain floats, so swapped arguments would still compile.
void Circuit::SendParcelPropertiesRequest(float west, float south, float east, float north) {
    Log("Circuit: sending ParcelPropertiesRequest box=(" + DoubleToFixedText(west) + "," +
        DoubleToFixedText(south) + ")-(" + DoubleToFixedText(east) + "," +
        DoubleToFixedText(north) + ")");
    SendReliable(kParcelPropertiesRequest,
                 EncodeParcelPropertiesRequest(agentId, sessionId, west, south, east, north));
}

// Returns the random transaction id sent with the request, so that the caller can recognise the
// new item. As with SendAvatarPickerRequest, a null id means that no request went out.
Uuid Circuit::SendCreateInventoryItem(const Uuid& folderId, int8_t assetType, int8_t inventoryType,
                                      const std::string& name, const std::string& description) {
    if (!IsConnected()) return Uuid{};
    const Uuid transactionId = Uuid::Random();
    if (!SendEncoded(kCreateInventoryItem,
                     EncodeCreateInventoryItem(agentId, sessionId, folderId, transactionId,
                                               assetType, inventoryType, name, description))) {
        return Uuid{};
    }
    return transactionId;
}

void Circuit::SendUpdateTaskInventory(uint32_t localId, const kt::inv::InventoryItem& item) {
    if (!IsConnected() || localId == 0) return;
    // The transaction id is new on each call and isn't returned, so the caller can't use it to
    // match a reply.
    SendEncoded(kUpdateTaskInventory,
                EncodeUpdateTaskInventory(agentId, sessionId, localId, item, Uuid::Random()));
}

// Builds a fresh script item owned by this agent, stamped with the current time in seconds, and
// sends it with a transaction id that isn't returned either.
void Circuit::SendRezScript(uint32_t localId, const Uuid& folderId, const std::string& scriptName) {
    if (!IsConnected() || localId == 0) return;
    const kt::inv::InventoryItem item =
        NewScriptItem(agentId, folderId, scriptName, std::time(nullptr));
    SendEncoded(kRezScript, EncodeRezScript(agentId, sessionId, localId, item, Uuid::Random()));
}

// typedText changes only the log line; the label is sent the same way in both cases.
void Circuit::SendScriptDialogReply(const Uuid& objectId, int32_t channel, int32_t buttonIndex,
                                    const std::string& label, bool typedText) {
    Log("Circuit: replying to ScriptDialog for objectId=" + objectId.ToString() +
        " channel=" + std::to_string(channel) +
        (typedText ? " text=" + std::to_string(label.size()) + " bytes"
                   : " button='" + SanitizeLogText(label) + "'"));
    SendEncoded(kScriptDialogReply,
                EncodeScriptDialogReply(agentId, sessionId, objectId, channel, buttonIndex, label));
}

// There is no matching "no" here: questions is passed on unchanged, so the caller must put in only
// the permissions that are being granted.
void Circuit::SendScriptAnswerYes(const Uuid& taskId, const Uuid& itemId, int32_t questions) {
    if (!IsConnected()) return;
    SendReliable(kScriptAnswerYes,
                 EncodeScriptAnswerYes(agentId, sessionId, taskId, itemId, questions));
}

void Circuit::SendGetScriptRunning(const Uuid& objectId, const Uuid& itemId) {
    if (!IsConnected()) return;
    // The body carries only the object and item ids; agent and session aren't part of it.
    SendReliable(kGetScriptRunning, EncodeGetScriptRunning(objectId, itemId));
}

}  // namespace kt::msg
