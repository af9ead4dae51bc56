/*
 * Decodes chat, instant messages, name and profile replies, group lists, script requests and
 * inventory updates from binary bodies. Each decoder makes one reader and consumes fields in wire
 * order; lists start with a one-byte count, and both that count and the bytes left bound their
 * loops. The loop condition decides what a cut list does: asking for a whole id ends it quietly,
 * while asking for any byte at all lets a partial entry throw. Strings carry a one-byte or
 * two-byte length, and mixing up the two shifts every later field.
 */
#include "msg/social_messages.h"

#include "msg/message_reader.h"

namespace kt::msg {

namespace {

// The counted length of a wire string can include its terminator. Only the end is trimmed, so "hi"
// followed by two NULs becomes "hi", while a NUL in the middle stays.
void StripTrailingNuls(std::string& text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
}

// Shared by the name reply and the avatar picker reply, so a change here alters both layouts.
AgentNameEntry ReadNameEntry(MessageReader& r) {
    AgentNameEntry e;
    e.id = r.ReadUuid();
    e.firstName = r.ReadVariable1String();
    e.lastName = r.ReadVariable1String();
    return e;
}

}  // namespace

ChatFromSimulatorMsg DecodeChatFromSimulatorMsg(std::span<const uint8_t> body) {
    ChatFromSimulatorMsg msg;
    MessageReader r(body);
    msg.fromName = r.ReadVariable1String();
    // Each optional field is taken only when it fits whole; the next is tried at the same place.
    if (r.Remaining() >= 16) msg.sourceId = r.ReadUuid();
    // With 10 bytes left after the name, both ids are passed over, the three single bytes are
    // taken, the 7 that remain are too few for a position, and the message length is read right
    // there.
    if (r.Remaining() >= 16) msg.ownerId = r.ReadUuid();
    if (r.Remaining() >= 1) msg.sourceType = r.ReadU8();
    // The byte is not checked against the enumerators, so code that switches on chatType must cope
    // with other values.
    if (r.Remaining() >= 1) msg.chatType = static_cast<ChatType>(r.ReadU8());
    if (r.Remaining() >= 1) msg.audible = r.ReadU8();
    if (r.Remaining() >= 12) msg.position = ReadVector3(r);
    // This read has no size test: a body without a message raises the reader's error.
    msg.message = r.ReadVariable2String();
    StripTrailingNuls(msg.message);
    return msg;
}

ImprovedInstantMessageMsg DecodeImprovedInstantMessageMsg(std::span<const uint8_t> body) {
    ImprovedInstantMessageMsg msg;
    if (body.size() < 32) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.sessionId = r.ReadUuid();
    // 71 bytes is the fixed part from here to the timestamp: 1 + 16 + 4 + 16 + 12 + 1 + 1 + 16 +
    // 4. A shorter body returns with just the two ids set.
    if (r.Remaining() < 71) return msg;
    msg.fromGroup = r.ReadBool();
    msg.toAgentId = r.ReadUuid();
    msg.parentEstateId = r.ReadU32();
    msg.regionId = r.ReadUuid();
    msg.position = ReadVector3(r);
    msg.offline = r.ReadU8();
    msg.dialog = r.ReadU8();
    msg.id = r.ReadUuid();
    msg.timestamp = r.ReadU32();
    msg.fromAgentName = r.ReadVariable1String();
    msg.message = r.ReadVariable2String();
    StripTrailingNuls(msg.message);
    // The bucket is binary data that shares the string's length format. It is copied byte for
    // byte, and its trailing NULs are kept, unlike those of the message.
    std::string bucket = r.ReadVariable2String();
    msg.binaryBucket.assign(bucket.begin(), bucket.end());
    if (r.Remaining() >= 4) msg.estateId = r.ReadU32();
    return msg;
}

UUIDNameReplyMsg DecodeUuidNameReplyMsg(std::span<const uint8_t> body) {
    UUIDNameReplyMsg msg;
    if (body.empty()) return msg;
    MessageReader r(body);
    uint8_t count = r.ReadU8();
    // Fewer than 16 leftover bytes end the list quietly, but an entry whose id fits and whose
    // names are cut still throws.
    for (uint8_t i = 0; i < count && r.Remaining() >= 16; ++i)
        msg.names.push_back(ReadNameEntry(r));
    return msg;
}

AvatarPickerReplyMsg DecodeAvatarPickerReplyMsg(std::span<const uint8_t> body) {
    AvatarPickerReplyMsg msg;
    if (body.size() < 32) return msg;
    MessageReader r(body);
    r.Skip(16);  // agent id
    msg.queryId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    uint8_t count = r.ReadU8();
    // Stricter than the name reply: any leftover byte starts an entry, so a stray tail within the
    // count raises an error.
    for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i)
        msg.results.push_back(ReadNameEntry(r));
    return msg;
}

AgentNotificationMsg DecodeAgentNotificationMsg(std::span<const uint8_t> body) {
    AgentNotificationMsg msg;
    if (body.empty()) return msg;
    MessageReader r(body);
    uint8_t count = r.ReadU8();
    // An entry is just an id, so this loop cannot run short: a count of 5 with 40 bytes left gives
    // two ids and ignores the last 8 bytes.
    for (uint8_t i = 0; i < count && r.Remaining() >= 16; ++i) msg.agentIds.push_back(r.ReadUuid());
    return msg;
}

AvatarPropertiesReplyMsg DecodeAvatarPropertiesReplyMsg(std::span<const uint8_t> body) {
    AvatarPropertiesReplyMsg msg;
    if (body.size() < 32) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.avatarId = r.ReadUuid();
    // The three ids that follow take 48 bytes and are read together or not at all.
    if (r.Remaining() < 48) return msg;
    msg.imageId = r.ReadUuid();
    msg.firstLifeImageId = r.ReadUuid();
    msg.partnerId = r.ReadUuid();
    // This text has a two-byte length and the next one a one-byte length, though both are profile
    // texts.
    msg.aboutText = r.ReadVariable2String();
    msg.firstLifeAboutText = r.ReadVariable1String();
    msg.bornOn = r.ReadVariable1String();
    msg.profileUrl = r.ReadVariable1String();
    msg.charterMember = r.ReadVariable1String();
    if (r.Remaining() < 4) return msg;
    msg.flags = r.ReadU32();
    return msg;
}

AvatarInterestsReplyMsg DecodeAvatarInterestsReplyMsg(std::span<const uint8_t> body) {
    AvatarInterestsReplyMsg msg;
    if (body.size() < 32) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.avatarId = r.ReadUuid();
    // The body may end here or after the first text; the fields beyond that point keep their
    // defaults.
    if (r.Remaining() < 4) return msg;
    msg.wantToMask = r.ReadU32();
    msg.wantToText = r.ReadVariable1String();
    if (r.Remaining() < 4) return msg;
    msg.skillsMask = r.ReadU32();
    msg.skillsText = r.ReadVariable1String();
    msg.languagesText = r.ReadVariable1String();
    return msg;
}

AvatarGroupsReplyMsg DecodeAvatarGroupsReplyMsg(std::span<const uint8_t> body) {
    AvatarGroupsReplyMsg msg;
    if (body.size() < 32) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.avatarId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    uint8_t count = r.ReadU8();
    // An entry is begun while 41 bytes remain, though the smallest complete entry takes 43.
    for (uint8_t i = 0; i < count && r.Remaining() >= 41; ++i) {
        AvatarGroupEntry e;
        e.groupPowers = r.ReadU64();
        e.acceptNotices = r.ReadBool();
        e.groupTitle = r.ReadVariable1String();
        e.groupId = r.ReadUuid();
        e.groupName = r.ReadVariable1String();
        e.groupInsigniaId = r.ReadUuid();
        msg.groups.push_back(std::move(e));
    }
    return msg;
}

// Has no early end points: every field must be present, at least 44 bytes with all four strings
// empty.
AgentDataUpdateMsg DecodeAgentDataUpdateMsg(std::span<const uint8_t> body) {
    AgentDataUpdateMsg msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.firstName = r.ReadVariable1String();
    msg.lastName = r.ReadVariable1String();
    msg.groupTitle = r.ReadVariable1String();
    msg.activeGroupId = r.ReadUuid();
    msg.groupPowers = r.ReadU64();
    msg.groupName = r.ReadVariable1String();
    return msg;
}

GroupNoticesListReplyMsg DecodeGroupNoticesListReplyMsg(std::span<const uint8_t> body) {
    GroupNoticesListReplyMsg msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.groupId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    uint8_t count = r.ReadU8();
    // The smallest entry takes 26 bytes, yet one leftover byte starts the next, so a cut entry
    // throws and the notices already read are lost.
    for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i) {
        GroupNoticeListEntry e;
        e.noticeId = r.ReadUuid();
        e.timestamp = r.ReadU32();
        e.fromName = r.ReadVariable2String();
        e.subject = r.ReadVariable2String();
        e.hasAttachment = r.ReadBool();
        e.assetType = r.ReadU8();
        msg.notices.push_back(std::move(e));
    }
    return msg;
}

ScriptDialogMsg DecodeScriptDialogMsg(std::span<const uint8_t> body) {
    ScriptDialogMsg msg;
    // At least the 16-byte object id must be there; a body that stops later, before the button
    // count, throws.
    if (body.size() <= 15) return msg;
    MessageReader r(body);
    msg.objectId = r.ReadUuid();
    msg.firstName = r.ReadVariable1String();
    msg.lastName = r.ReadVariable1String();
    msg.objectName = r.ReadVariable1String();
    msg.message = r.ReadVariable2String();
    msg.chatChannel = r.ReadS32();
    msg.imageId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    uint8_t buttons = r.ReadU8();
    for (uint8_t i = 0; i < buttons; ++i) {
        if (r.Remaining() == 0) return msg;  // the owner block is not read either
        msg.buttons.push_back(r.ReadVariable1String());
    }
    if (r.Remaining() > 0) {
        uint8_t owners = r.ReadU8();
        // Only the first owner is read. A count of 0 or an id that is cut leaves ownerId at its
        // default without an error.
        if (owners != 0 && r.Remaining() >= 16) msg.ownerId = r.ReadUuid();
    }
    return msg;
}

ScriptQuestionMsg DecodeScriptQuestionMsg(std::span<const uint8_t> body) {
    ScriptQuestionMsg msg;
    MessageReader r(body);
    msg.taskId = r.ReadUuid();
    msg.itemId = r.ReadUuid();
    msg.objectName = r.ReadVariable1String();
    msg.objectOwner = r.ReadVariable1String();
    msg.questions = r.ReadS32();
    return msg;
}

ScriptRunningReplyMsg DecodeScriptRunningReplyMsg(std::span<const uint8_t> body) {
    ScriptRunningReplyMsg msg;
    MessageReader r(body);
    msg.objectId = r.ReadUuid();
    msg.itemId = r.ReadUuid();
    msg.running = r.ReadBool();
    return msg;
}

ReplyTaskInventoryMsg DecodeReplyTaskInventoryMsg(std::span<const uint8_t> body) {
    ReplyTaskInventoryMsg msg;
    MessageReader r(body);
    msg.taskId = r.ReadUuid();
    // The cast reinterprets the sixteen bits as signed, so 0xFFFF becomes -1.
    msg.serial = static_cast<int16_t>(r.ReadU16());
    msg.filename = r.ReadVariable1String();
    return msg;
}

UpdateCreateInventoryItemMsg DecodeUpdateCreateInventoryItemMsg(std::span<const uint8_t> body) {
    UpdateCreateInventoryItemMsg msg;
    MessageReader r(body);
    r.Skip(16);  // agent id
    msg.simApproved = r.ReadBool();
    msg.transactionId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    uint8_t count = r.ReadU8();
    // Each item is decoded in full even though only the first is returned, so a cut in a later
    // item throws and the first is lost with it.
    for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i) {
        kt::inv::InventoryItem item;
        item.itemId = r.ReadUuid();
        item.parentId = r.ReadUuid();
        r.ReadU32();  // callback id
        item.creatorId = r.ReadUuid();
        item.ownerId = r.ReadUuid();
        item.groupId = r.ReadUuid();
        item.baseMask = r.ReadU32();
        item.ownerMask = r.ReadU32();
        item.groupMask = r.ReadU32();
        item.everyoneMask = r.ReadU32();
        item.nextOwnerMask = r.ReadU32();
        r.ReadU8();  // group owned
        item.assetId = r.ReadUuid();
        // Going through int8_t lets the byte 0xFF stand for -1 in both type fields.
        item.assetType = static_cast<int8_t>(r.ReadU8());
        item.inventoryType = static_cast<int8_t>(r.ReadU8());
        item.flags = r.ReadU32();
        r.ReadU8();   // sale type
        r.ReadU32();  // sale price
        item.name = r.ReadVariable1String();
        item.description = r.ReadVariable1String();
        item.creationDate = r.ReadU32();
        r.ReadU32();  // checksum
        // Moving is fine because item is built anew on each turn and is not used again after this.
        if (i == 0) msg.item = std::move(item);
    }
    return msg;
}

// Splits at the first bar only: "a|b|c" gives "a" and "b|c". Without a bar the whole text lands in
// the second half, so "x" and "|x" give the same pair.
std::pair<std::string, std::string> SplitAtBar(const std::string& text) {
    size_t bar = text.find('|');
    if (bar == std::string::npos) return {std::string(), text};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

}  // namespace kt::msg
