/*
 * Declares the encoders that turn chat, instant messages, people searches, payments, map lookups,
 * teleports, parcel queries and script actions into message bytes, with two helpers that prepare
 * values for them. The return type tells whether a call can be refused: functions returning
 * EncodeResult take an identifier or an inventory item and their result has to be checked, while
 * those returning a plain byte vector have no failure to report. Agent and session ids lead the
 * parameters of each encoder except EncodeGetScriptRunning.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/uuid.h"
#include "msg/message_writer.h"
#include "msg/social_messages.h"
#include "msg/inventory_records.h"

namespace kt::msg {

// Bodies of the chat, instant-message, people, group, money, map, teleport, parcel, inventory and
// script requests. Free texts (chat, messages, descriptions) are shortened to fit; an identifier
// (a name, a method, a label) that does not fit makes the encoder refuse the whole message.

std::vector<uint8_t> EncodeChatFromViewer(const Uuid& agentId, const Uuid& sessionId,
                                          std::string_view message, ChatType type, int32_t channel);

// The five forms of ImprovedInstantMessage.
EncodeResult EncodeImprovedInstantMessage(const Uuid& agentId, const Uuid& sessionId,
                                          const Uuid& recipientId, std::string_view message,
                                          std::string_view senderName, const Uuid& imSessionId);
// Takes the group's id where EncodeImSessionMessage and EncodeImSessionLeave take an imSessionId,
// and has no parameter for a text; what is said in the session goes through
// EncodeImSessionMessage.
EncodeResult EncodeImGroupSessionStart(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& groupId, std::string_view senderName);
// Here the name comes before the text, the reverse of EncodeImprovedInstantMessage. Both are
// string views, so a swap compiles, and a long text in the name's place would be refused instead
// of shortened.
EncodeResult EncodeImSessionMessage(const Uuid& agentId, const Uuid& sessionId,
                                    const Uuid& imSessionId, std::string_view senderName,
                                    std::string_view message);
EncodeResult EncodeImSessionLeave(const Uuid& agentId, const Uuid& sessionId,
                                  const Uuid& imSessionId, std::string_view senderName);
EncodeResult EncodeImGroupNotice(const Uuid& agentId, const Uuid& sessionId, const Uuid& groupId,
                                 std::string_view senderName, std::string_view subject,
                                 std::string_view body);

// The session id of a one-to-one conversation: both agents' ids combined byte by byte.
Uuid DirectImSessionId(const Uuid& agentId, const Uuid& recipientId);

// The method is an identifier, so one that does not fit is refused. The span only views the
// caller's strings, which must stay alive during the call.
EncodeResult EncodeGenericMessage(const Uuid& agentId, const Uuid& sessionId,
                                  std::string_view method, std::span<const std::string> parameters,
                                  const Uuid& invoice);
EncodeResult EncodeAvatarPickerRequest(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& queryId, std::string_view name);
std::vector<uint8_t> EncodeMoneyBalanceRequest(const Uuid& agentId, const Uuid& sessionId);
// Has no refusal to report because its only text, the description, is one that gets shortened.
std::vector<uint8_t> EncodeMoneyTransferRequest(const Uuid& agentId, const Uuid& sessionId,
                                                const Uuid& destinationId, int32_t amount,
                                                int32_t transactionType,
                                                std::string_view description);
// Coordinates run from 0 to 65535. A wider integer is narrowed before the encoder sees it, so
// 65536 would arrive as 0.
std::vector<uint8_t> EncodeMapBlockRequest(const Uuid& agentId, const Uuid& sessionId,
                                           uint16_t minX, uint16_t minY, uint16_t maxX,
                                           uint16_t maxY, uint32_t flags);
EncodeResult EncodeMapNameRequest(const Uuid& agentId, const Uuid& sessionId,
                                  std::string_view regionName);
// Both vectors have the same type, so the compiler does not notice if position and lookAt are
// swapped.
std::vector<uint8_t> EncodeTeleportLocationRequest(const Uuid& agentId, const Uuid& sessionId,
                                                   uint64_t regionHandle, const glm::vec3& position,
                                                   const glm::vec3& lookAt);
std::vector<uint8_t> EncodeParcelPropertiesRequest(const Uuid& agentId, const Uuid& sessionId,
                                                   float west, float south, float east,
                                                   float north);
// The two types are signed bytes, from -128 to 127; a caller's 200 would arrive as -56.
EncodeResult EncodeCreateInventoryItem(const Uuid& agentId, const Uuid& sessionId,
                                       const Uuid& folderId, const Uuid& transactionId,
                                       int8_t assetType, int8_t inventoryType,
                                       std::string_view name, std::string_view description);
EncodeResult EncodeUpdateTaskInventory(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                                       const kt::inv::InventoryItem& item,
                                       const Uuid& transactionId);
// Takes the same parameters as EncodeUpdateTaskInventory, so the compiler cannot catch a mix-up of
// the two. The object is given by its 32-bit localId, not a Uuid, and NewScriptItem builds the
// item for a new script.
EncodeResult EncodeRezScript(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                             const kt::inv::InventoryItem& item, const Uuid& transactionId);
// The label goes out whole or the message is refused, since a shortened label would no longer
// equal the button's.
EncodeResult EncodeScriptDialogReply(const Uuid& agentId, const Uuid& sessionId,
                                     const Uuid& objectId, int32_t channel, int32_t buttonIndex,
                                     std::string_view label);
std::vector<uint8_t> EncodeScriptAnswerYes(const Uuid& agentId, const Uuid& sessionId,
                                           const Uuid& taskId, const Uuid& itemId,
                                           int32_t questions);
std::vector<uint8_t> EncodeGetScriptRunning(const Uuid& objectId, const Uuid& itemId);

// The new script item that RezScript places in an object; `now` formats its description
// ("2026-01-31 18:05:09 Script") in local time.
kt::inv::InventoryItem NewScriptItem(const Uuid& agentId, const Uuid& folderId,
                                     std::string_view name, std::time_t now);

}  // namespace kt::msg
