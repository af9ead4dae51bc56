#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "core/uuid.h"
#include "msg/inventory_records.h"

namespace kt::msg {

// Chat, people, group, script and inventory messages from a simulator. Decoders read the
// zero-decoded body; a body that ends at one of the message's end points gives the record so far,
// any other cut throws the MessageReader error.

enum class ChatType : uint8_t { Whisper = 0, Normal = 1, Shout = 2, Emote = 3 };

struct ChatFromSimulatorMsg {
    std::string fromName;
    Uuid sourceId;
    Uuid ownerId;
    uint8_t sourceType = 1;                // 0 system, 1 agent, 2 object
    ChatType chatType = ChatType::Normal;  // 4 and 5 arrive too and pass through as they are
    uint8_t audible = 1;
    glm::vec3 position{0.0f};
    std::string message;  // every trailing NUL removed
};

struct ImprovedInstantMessageMsg {
    Uuid agentId;
    Uuid sessionId;
    bool fromGroup = false;
    Uuid toAgentId;
    uint32_t parentEstateId = 0;
    Uuid regionId;
    glm::vec3 position{0.0f};
    uint8_t offline = 0;
    uint8_t dialog = 0;
    Uuid id;
    uint32_t timestamp = 0;
    std::string fromAgentName;
    std::string message;                // every trailing NUL removed
    std::vector<uint8_t> binaryBucket;  // one trailing NUL removed
    uint32_t estateId = 0;
};

struct AgentNameEntry {
    Uuid id;
    std::string firstName;
    std::string lastName;
};

struct UUIDNameReplyMsg {
    std::vector<AgentNameEntry> names;
};

struct AvatarPickerReplyMsg {
    Uuid queryId;
    std::vector<AgentNameEntry> results;
};

struct AgentNotificationMsg {
    std::vector<Uuid> agentIds;
};

struct AvatarPropertiesReplyMsg {
    Uuid agentId;
    Uuid avatarId;
    Uuid imageId;
    Uuid firstLifeImageId;
    Uuid partnerId;
    std::string aboutText;
    std::string firstLifeAboutText;
    std::string bornOn;
    std::string profileUrl;
    std::string charterMember;
    uint32_t flags = 0;
};

struct AvatarInterestsReplyMsg {
    Uuid agentId;
    Uuid avatarId;
    uint32_t wantToMask = 0;
    std::string wantToText;
    uint32_t skillsMask = 0;
    std::string skillsText;
    std::string languagesText;
};

struct AvatarGroupEntry {
    uint64_t groupPowers = 0;
    bool acceptNotices = false;
    std::string groupTitle;
    Uuid groupId;
    std::string groupName;
    Uuid groupInsigniaId;
};

struct AvatarGroupsReplyMsg {
    Uuid agentId;
    Uuid avatarId;
    std::vector<AvatarGroupEntry> groups;
};

struct AgentDataUpdateMsg {
    Uuid agentId;
    std::string firstName;
    std::string lastName;
    std::string groupTitle;
    Uuid activeGroupId;
    uint64_t groupPowers = 0;
    std::string groupName;
};

struct GroupNoticeListEntry {
    Uuid noticeId;
    uint32_t timestamp = 0;  // Unix seconds
    std::string fromName;
    std::string subject;
    bool hasAttachment = false;
    uint8_t assetType = 0;
};

struct GroupNoticesListReplyMsg {
    Uuid agentId;
    Uuid groupId;
    std::vector<GroupNoticeListEntry> notices;
};

struct ScriptDialogMsg {
    Uuid objectId;
    std::string firstName;
    std::string lastName;
    std::string objectName;
    std::string message;
    int32_t chatChannel = 0;
    Uuid imageId;
    std::vector<std::string> buttons;
    Uuid ownerId;
};

struct ScriptQuestionMsg {
    Uuid taskId;
    Uuid itemId;
    std::string objectName;
    std::string objectOwner;
    int32_t questions = 0;  // permission bits asked for
};

struct ScriptRunningReplyMsg {
    Uuid objectId;
    Uuid itemId;
    bool running = false;
};

struct ReplyTaskInventoryMsg {
    Uuid taskId;
    int16_t serial = 0;
    std::string filename;
};

struct UpdateCreateInventoryItemMsg {
    bool simApproved = false;
    Uuid transactionId;
    kt::inv::InventoryItem item;
};

ChatFromSimulatorMsg DecodeChatFromSimulatorMsg(std::span<const uint8_t> body);
ImprovedInstantMessageMsg DecodeImprovedInstantMessageMsg(std::span<const uint8_t> body);
UUIDNameReplyMsg DecodeUuidNameReplyMsg(std::span<const uint8_t> body);
AvatarPickerReplyMsg DecodeAvatarPickerReplyMsg(std::span<const uint8_t> body);
AgentNotificationMsg DecodeAgentNotificationMsg(std::span<const uint8_t> body);
AvatarPropertiesReplyMsg DecodeAvatarPropertiesReplyMsg(std::span<const uint8_t> body);
AvatarInterestsReplyMsg DecodeAvatarInterestsReplyMsg(std::span<const uint8_t> body);
AvatarGroupsReplyMsg DecodeAvatarGroupsReplyMsg(std::span<const uint8_t> body);
AgentDataUpdateMsg DecodeAgentDataUpdateMsg(std::span<const uint8_t> body);
GroupNoticesListReplyMsg DecodeGroupNoticesListReplyMsg(std::span<const uint8_t> body);
ScriptDialogMsg DecodeScriptDialogMsg(std::span<const uint8_t> body);
ScriptQuestionMsg DecodeScriptQuestionMsg(std::span<const uint8_t> body);
ScriptRunningReplyMsg DecodeScriptRunningReplyMsg(std::span<const uint8_t> body);
ReplyTaskInventoryMsg DecodeReplyTaskInventoryMsg(std::span<const uint8_t> body);
UpdateCreateInventoryItemMsg DecodeUpdateCreateInventoryItemMsg(std::span<const uint8_t> body);

// Splits a group notice's text into subject and body at the first '|'; without one the subject is
// empty and the body is the whole text.
std::pair<std::string, std::string> SplitAtBar(const std::string& text);

}  // namespace kt::msg
