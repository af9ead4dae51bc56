/*
 * Turns fields into message bytes and back for the social side of a simulated region. A test fills
 * a plain struct or passes the values directly, and a Body function returns the encoded bytes; a
 * Read function takes bytes the viewer sent and fills an output the caller passes by reference.
 * Neither kind takes or returns a message number, so the caller must pair each body with the right
 * constant and choose the reader by the number that arrived.
 */
#pragma once

// Bodies of the chat, instant-message, name, presence, money, group and script messages a
// simulator sends, written from the wire tables, with their message numbers (low frequency).

#include <cstdint>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt::test {

inline constexpr uint32_t kLowEconomyData = 25;
inline constexpr uint32_t kLowAvatarPickerReply = 28;
inline constexpr uint32_t kLowGroupNoticesListReply = 59;
inline constexpr uint32_t kLowChatFromSimulator = 139;
inline constexpr uint32_t kLowAvatarGroupsReply = 173;
inline constexpr uint32_t kLowScriptQuestion = 188;
inline constexpr uint32_t kLowScriptDialog = 190;
inline constexpr uint32_t kLowUuidNameReply = 236;
inline constexpr uint32_t kLowScriptRunningReply = 244;
// This message travels both ways: ImprovedInstantMessageBody builds it and
// ReadImprovedInstantMessage reads the viewer's. The number is therefore not repeated among the
// viewer messages below.
inline constexpr uint32_t kLowImprovedInstantMessage = 254;
inline constexpr uint32_t kLowGrantGodlikePowers = 258;
inline constexpr uint32_t kLowUpdateCreateInventoryItem = 267;
inline constexpr uint32_t kLowReplyTaskInventory = 290;
inline constexpr uint32_t kLowMoneyBalanceReply = 314;
// Online and offline notices share AgentNotificationBody, which takes only the ids, so the number
// sent with the body alone tells which of the two it is.
inline constexpr uint32_t kLowOnlineNotification = 322;
inline constexpr uint32_t kLowOfflineNotification = 323;
inline constexpr uint32_t kLowAgentDataUpdate = 387;

// Viewer messages a simulator reads, low frequency.
inline constexpr uint32_t kLowChatFromViewer = 80;
inline constexpr uint32_t kLowScriptAnswerYes = 132;
inline constexpr uint32_t kLowRequestXfer = 156;
inline constexpr uint32_t kLowScriptDialogReply = 191;
inline constexpr uint32_t kLowUuidNameRequest = 235;
inline constexpr uint32_t kLowRequestGodlikePowers = 257;
inline constexpr uint32_t kLowObjectDeselect = 111;
inline constexpr uint32_t kLowAvatarPropertiesRequest = 169;
inline constexpr uint32_t kLowGetScriptRunning = 243;
inline constexpr uint32_t kLowUpdateTaskInventory = 286;
inline constexpr uint32_t kLowRequestTaskInventory = 289;
inline constexpr uint32_t kLowRezScript = 304;
inline constexpr uint32_t kLowCreateInventoryItem = 305;

// The three byte codes start at 1 rather than 0, so a test that sets only a name and a text still
// sends 1 in each of them.
struct SimChat {
    std::string fromName;
    Uuid sourceId;
    Uuid ownerId;
    uint8_t sourceType = 1;
    uint8_t chatType = 1;
    uint8_t audible = 1;
    std::string message;
};
std::vector<uint8_t> ChatFromSimulatorBody(const SimChat& chat);

// The direction from simulator to viewer. It carries a timestamp but neither a session id for the
// agent nor a group flag; those two belong to SimInstantMessageOut.
struct SimInstantMessage {
    Uuid fromAgentId;
    Uuid toAgentId;
    uint8_t dialog = 0;
    Uuid id;  // session id of dialog 17, notice id of 32
    uint32_t timestamp = 0;
    std::string fromAgentName;
    std::string message;
};
std::vector<uint8_t> ImprovedInstantMessageBody(const SimInstantMessage& im);

// One entry for both name replies and avatar picker results, so a list made for one can be handed
// to the other.
struct SimName {
    Uuid id;
    std::string firstName;
    std::string lastName;
};
std::vector<uint8_t> UuidNameReplyBody(const std::vector<SimName>& names);
std::vector<uint8_t> AvatarPickerReplyBody(const Uuid& agentId, const Uuid& queryId,
                                           const std::vector<SimName>& results);
// OnlineNotification and OfflineNotification.
std::vector<uint8_t> AgentNotificationBody(const std::vector<Uuid>& agentIds);
// The balance is signed, so a negative amount can be passed as well.
std::vector<uint8_t> MoneyBalanceReplyBody(const Uuid& agentId, int32_t balance,
                                           const std::string& description);
std::vector<uint8_t> EconomyDataBody(int32_t priceUpload, int32_t priceGroupCreate);
std::vector<uint8_t> GrantGodlikePowersBody(const Uuid& agentId, const Uuid& sessionId,
                                            uint8_t godLevel);

// The channel is signed and has the same type as in SimScriptDialogReply, so a test can compare
// the two directly when it checks that an answer came back on the channel it sent.
struct SimScriptDialog {
    Uuid objectId;
    std::string firstName;
    std::string lastName;
    std::string objectName;
    std::string message;
    int32_t channel = 0;
    std::vector<std::string> buttons;
};
std::vector<uint8_t> ScriptDialogBody(const SimScriptDialog& dialog);
// `questions` has the same signed 32-bit type as SimScriptAnswer::questions, so what was asked and
// what was granted can be compared without a conversion.
std::vector<uint8_t> ScriptQuestionBody(const Uuid& taskId, const Uuid& itemId,
                                        const std::string& objectName, const std::string& ownerName,
                                        int32_t questions);
std::vector<uint8_t> ReplyTaskInventoryBody(const Uuid& taskId, int16_t serial,
                                            const std::string& fileName);

// An inventory item as the simulator writes it into UpdateCreateInventoryItem and reads it from
// the viewer's UpdateTaskInventory and RezScript.
struct SimInventoryItem {
    Uuid itemId;
    Uuid folderId;
    Uuid creatorId;
    Uuid ownerId;
    Uuid groupId;
    // The five masks start with no bit set, so a test that needs permissions on the item must set
    // them itself.
    uint32_t baseMask = 0;
    uint32_t ownerMask = 0;
    uint32_t groupMask = 0;
    uint32_t everyoneMask = 0;
    uint32_t nextOwnerMask = 0;
    Uuid assetId;  // the transaction id in the viewer's messages
    int8_t assetType = 0;
    int8_t inventoryType = 0;
    uint32_t flags = 0;
    std::string name;
    std::string description;
    uint32_t creationDate = 0;
};
// Here the transaction id has a parameter of its own and `item.assetId` is the asset. An item read
// from the viewer holds a transaction id in that field, so don't pass it on unchanged as if it
// named an asset.
std::vector<uint8_t> UpdateCreateInventoryItemBody(const Uuid& agentId, bool simApproved,
                                                   const Uuid& transactionId,
                                                   const SimInventoryItem& item);

// What the viewer sent, read back; false unless the body has exactly the message's shape.
struct SimChatFromViewer {
    Uuid agentId;
    Uuid sessionId;
    std::string message;
    uint8_t type = 0;
    int32_t channel = 0;
};
// Check the result before using `out`; its fields mean something only after true.
bool ReadChatFromViewer(const std::vector<uint8_t>& body, SimChatFromViewer& out);

struct SimScriptDialogReply {
    Uuid agentId;
    Uuid sessionId;
    Uuid objectId;
    int32_t channel = 0;
    int32_t buttonIndex = 0;
    std::string label;
};
bool ReadScriptDialogReply(const std::vector<uint8_t>& body, SimScriptDialogReply& out);

struct SimScriptAnswer {
    Uuid agentId;
    Uuid sessionId;
    Uuid taskId;
    Uuid itemId;
    int32_t questions = 0;
};
bool ReadScriptAnswerYes(const std::vector<uint8_t>& body, SimScriptAnswer& out);

// The ids of a UUIDNameRequest.
bool ReadUuidNameRequest(const std::vector<uint8_t>& body, std::vector<Uuid>& out);

// The direction from viewer to simulator, despite the "Out": it is outgoing as the viewer sees it,
// and it is what the reader below fills.
struct SimInstantMessageOut {
    Uuid agentId;
    Uuid sessionId;
    bool fromGroup = false;
    Uuid toAgentId;
    uint8_t dialog = 0;
    Uuid id;
    std::string fromAgentName;
    std::string message;
};
bool ReadImprovedInstantMessage(const std::vector<uint8_t>& body, SimInstantMessageOut& out);

struct SimCreateInventoryItem {
    Uuid agentId;
    Uuid sessionId;
    Uuid folderId;
    Uuid transactionId;
    int8_t assetType = 0;
    int8_t inventoryType = 0;
    std::string name;
    std::string description;
};
bool ReadCreateInventoryItem(const std::vector<uint8_t>& body, SimCreateInventoryItem& out);

// UpdateTaskInventory and RezScript: the object's local id and the item put into it.
struct SimTaskItem {
    Uuid agentId;
    Uuid sessionId;
    uint32_t localId = 0;
    SimInventoryItem item;
};
// Both readers fill the same SimTaskItem, which does not record which message it came from, so a
// caller that handles both must remember that itself.
bool ReadUpdateTaskInventory(const std::vector<uint8_t>& body, SimTaskItem& out);
bool ReadRezScript(const std::vector<uint8_t>& body, SimTaskItem& out);
// RequestTaskInventory: the object's local id.
bool ReadRequestTaskInventory(const std::vector<uint8_t>& body, uint32_t& localId);

}  // namespace kt::test
