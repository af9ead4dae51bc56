/*
 * Writes and reads message bodies as raw bytes, without message number or packet header. A builder
 * appends its fields to a ByteBuilder in wire order and returns it as a byte vector, with fixed
 * values for what its arguments don't supply. A reader walks a BodyReader through the same kind of
 * layout, stepping over fields it doesn't report, and returns whether the body ended exactly
 * there. No state is kept between calls, so the order of the calls within a function is the format
 * itself: moving one shifts each field after it.
 */
#include "grid/social_bodies.h"

#include "grid/body_reader.h"
#include "grid/byte_builder.h"

namespace kt::test {

namespace {

// Variable fields as a simulator writes texts: the bytes and one NUL, counted.
void V1Z(ByteBuilder& b, const std::string& s) {
    // The count includes the NUL: "Ann" goes out as 4, its three letters and 0, and an empty text
    // as 1, 0. The longest text a one-byte count can describe is 254 bytes.
    b.U8(static_cast<uint8_t>(s.size() + 1)).Text(s).U8(0);
}
// The same form with a two-byte count, for message texts; it can describe up to 65534 bytes.
void V2Z(ByteBuilder& b, const std::string& s) {
    b.U16(static_cast<uint16_t>(s.size() + 1)).Text(s).U8(0);
}
// A count byte, then the id and both names of each entry. An empty list is a single zero byte, and
// the count can describe at most 255 entries.
void Names(ByteBuilder& b, const std::vector<SimName>& names) {
    b.U8(static_cast<uint8_t>(names.size()));
    for (const SimName& n : names) {
        b.Id(n.id);
        V1Z(b, n.firstName);
        V1Z(b, n.lastName);
    }
}

}  // namespace

std::vector<uint8_t> ChatFromSimulatorBody(const SimChat& chat) {
    ByteBuilder b;
    V1Z(b, chat.fromName);
    b.Id(chat.sourceId).Id(chat.ownerId).U8(chat.sourceType).U8(chat.chatType).U8(chat.audible);
    // The speaker's position is the same in each chat; SimChat's fields don't affect it.
    b.Vec3(10, 20, 30);
    V2Z(b, chat.message);
    return b;
}

// Keeps the field order that ReadImprovedInstantMessage expects. Session, region and position are
// zero, so the receiver can tell messages apart only by sender, recipient, dialog, id, time and
// texts.
std::vector<uint8_t> ImprovedInstantMessageBody(const SimInstantMessage& im) {
    ByteBuilder b;
    b.Id(im.fromAgentId).Id(Uuid{});  // agent, session
    b.U8(0).Id(im.toAgentId).U32(0).Id(Uuid{}).Vec3(0, 0, 0).U8(0).U8(im.dialog).Id(im.id);
    b.U32(im.timestamp);
    V1Z(b, im.fromAgentName);
    V2Z(b, im.message);
    b.U16(0).U32(0);  // empty binary bucket, estate id
    return b;
}

std::vector<uint8_t> UuidNameReplyBody(const std::vector<SimName>& names) {
    ByteBuilder b;
    Names(b, names);
    return b;
}

std::vector<uint8_t> AvatarPickerReplyBody(const Uuid& agentId, const Uuid& queryId,
                                           const std::vector<SimName>& results) {
    ByteBuilder b;
    b.Id(agentId).Id(queryId);
    Names(b, results);
    return b;
}

std::vector<uint8_t> AgentNotificationBody(const std::vector<Uuid>& agentIds) {
    ByteBuilder b;
    b.U8(static_cast<uint8_t>(agentIds.size()));
    for (const Uuid& id : agentIds) b.Id(id);
    return b;
}

std::vector<uint8_t> MoneyBalanceReplyBody(const Uuid& agentId, int32_t balance,
                                           const std::string& description) {
    ByteBuilder b;
    // The cast keeps the bits of a negative balance: -1 goes out as 0xFFFFFFFF and is -1 again
    // when read as signed.
    b.Id(agentId).Id(Uuid{}).U8(1).U32(static_cast<uint32_t>(balance)).U32(0).U32(0);
    V1Z(b, description);
    return b;
}

std::vector<uint8_t> EconomyDataBody(int32_t priceUpload, int32_t priceGroupCreate) {
    // Seventeen 32-bit fields; the upload price is the ninth, the group creation price the last.
    ByteBuilder b;
    for (int i = 0; i < 17; ++i) {
        // The index counts from zero, so 8 is the ninth field and 16 the seventeenth. The other
        // fifteen are written as zero, because the body must keep its full 68 bytes for the two
        // prices to sit in place.
        int32_t v = i == 8 ? priceUpload : i == 16 ? priceGroupCreate : 0;
        b.U32(static_cast<uint32_t>(v));
    }
    return b;
}

std::vector<uint8_t> GrantGodlikePowersBody(const Uuid& agentId, const Uuid& sessionId,
                                            uint8_t godLevel) {
    ByteBuilder b;
    b.Id(agentId).Id(sessionId).U8(godLevel).Id(Uuid{});
    return b;
}

std::vector<uint8_t> ScriptDialogBody(const SimScriptDialog& dialog) {
    ByteBuilder b;
    b.Id(dialog.objectId);
    V1Z(b, dialog.firstName);
    V1Z(b, dialog.lastName);
    V1Z(b, dialog.objectName);
    V2Z(b, dialog.message);
    // Channels may be negative; the cast preserves the bits, and ReadScriptDialogReply takes the
    // channel back as a signed value.
    b.U32(static_cast<uint32_t>(dialog.channel)).Id(Uuid{});
    b.U8(static_cast<uint8_t>(dialog.buttons.size()));
    for (const std::string& label : dialog.buttons) V1Z(b, label);
    b.U8(0);  // no owner block
    return b;
}

std::vector<uint8_t> ScriptQuestionBody(const Uuid& taskId, const Uuid& itemId,
                                        const std::string& objectName, const std::string& ownerName,
                                        int32_t questions) {
    ByteBuilder b;
    b.Id(taskId).Id(itemId);
    V1Z(b, objectName);
    V1Z(b, ownerName);
    b.U32(static_cast<uint32_t>(questions));
    return b;
}

std::vector<uint8_t> ReplyTaskInventoryBody(const Uuid& taskId, int16_t serial,
                                            const std::string& fileName) {
    ByteBuilder b;
    b.Id(taskId).S16(serial);
    // An empty name is a bare zero count here, one byte, where V1Z would write two: a count of 1
    // and the NUL.
    if (fileName.empty())
        b.U8(0);
    else
        V1Z(b, fileName);
    return b;
}

// Fills `out` before the length is judged, as the other readers here do, so its contents count
// only when the result is true.
bool ReadChatFromViewer(const std::vector<uint8_t>& body, SimChatFromViewer& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.message = r.Text2();
    out.type = r.U8();
    out.channel = r.S32();
    return r.AtExactEnd();
}

bool ReadScriptDialogReply(const std::vector<uint8_t>& body, SimScriptDialogReply& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.objectId = r.Id();
    out.channel = r.S32();
    out.buttonIndex = r.S32();
    out.label = r.Text1();
    return r.AtExactEnd();
}

bool ReadScriptAnswerYes(const std::vector<uint8_t>& body, SimScriptAnswer& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.taskId = r.Id();
    out.itemId = r.Id();
    out.questions = r.S32();
    return r.AtExactEnd();
}

bool ReadUuidNameRequest(const std::vector<uint8_t>& body, std::vector<Uuid>& out) {
    BodyReader r(body);
    // Drops ids left from an earlier call, so a caller can reuse one vector.
    out.clear();
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count; ++i) out.push_back(r.Id());
    return r.AtExactEnd();
}

bool ReadImprovedInstantMessage(const std::vector<uint8_t>& body, SimInstantMessageOut& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.fromGroup = r.U8() != 0;
    out.toAgentId = r.Id();
    r.U32();
    r.Id();
    r.F32();
    r.F32();
    r.F32();
    r.U8();
    out.dialog = r.U8();
    out.id = r.Id();
    r.U32();
    out.fromAgentName = r.Text1();
    out.message = r.Text2();
    const uint16_t bucket = r.U16();
    // Steps over the bucket's bytes so that the next read starts at the field behind it: with a
    // count of 3, three bytes are passed, with 0 none.
    for (uint16_t i = 0; i < bucket; ++i) r.U8();
    r.U32();
    return r.AtExactEnd();
}

std::vector<uint8_t> UpdateCreateInventoryItemBody(const Uuid& agentId, bool simApproved,
                                                   const Uuid& transactionId,
                                                   const SimInventoryItem& item) {
    ByteBuilder b;
    // The closing 1 counts the item blocks: one item per body.
    b.Id(agentId).U8(simApproved ? 1 : 0).Id(transactionId).U8(1);
    // A 32-bit field stands between folder and creator here, which ReadItemBlock's layout lacks,
    // so that function can't read this item back.
    b.Id(item.itemId).Id(item.folderId).U32(0).Id(item.creatorId).Id(item.ownerId).Id(item.groupId);
    b.U32(item.baseMask).U32(item.ownerMask).U32(item.groupMask).U32(item.everyoneMask);
    b.U32(item.nextOwnerMask).U8(0).Id(item.assetId);
    // A type of -1 travels as 255; the readers cast the byte to int8_t to get -1 again.
    b.U8(static_cast<uint8_t>(item.assetType)).U8(static_cast<uint8_t>(item.inventoryType));
    b.U32(item.flags).U8(0).U32(0);
    V1Z(b, item.name);
    V1Z(b, item.description);
    b.U32(item.creationDate).U32(0);
    return b;
}

bool ReadCreateInventoryItem(const std::vector<uint8_t>& body, SimCreateInventoryItem& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    r.U32();  // callback id
    out.folderId = r.Id();
    out.transactionId = r.Id();
    r.U32();  // next-owner mask
    out.assetType = static_cast<int8_t>(r.U8());
    out.inventoryType = static_cast<int8_t>(r.U8());
    r.U8();  // wearable type
    out.name = r.Text1();
    out.description = r.Text1();
    return r.AtExactEnd();
}

namespace {

// The item layout shared by ReadUpdateTaskInventory and ReadRezScript. It leaves the reader just
// behind the block and reports no failure itself; the caller's end check covers it. Skipped fields
// must still be read to keep the later ones aligned.
void ReadItemBlock(BodyReader& r, SimInventoryItem& item) {
    item.itemId = r.Id();
    item.folderId = r.Id();
    item.creatorId = r.Id();
    item.ownerId = r.Id();
    item.groupId = r.Id();
    item.baseMask = r.U32();
    item.ownerMask = r.U32();
    item.groupMask = r.U32();
    item.everyoneMask = r.U32();
    item.nextOwnerMask = r.U32();
    r.U8();  // group owned
    item.assetId = r.Id();
    item.assetType = static_cast<int8_t>(r.U8());
    item.inventoryType = static_cast<int8_t>(r.U8());
    item.flags = r.U32();
    r.U8();   // sale type
    r.U32();  // sale price
    item.name = r.Text1();
    item.description = r.Text1();
    item.creationDate = r.U32();
    r.U32();  // checksum
}

}  // namespace

bool ReadUpdateTaskInventory(const std::vector<uint8_t>& body, SimTaskItem& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.localId = r.U32();
    r.U8();  // key
    ReadItemBlock(r, out.item);
    return r.AtExactEnd();
}

// Differs from ReadUpdateTaskInventory by the group id ahead of the local id, so the two bodies
// aren't interchangeable although both fill a SimTaskItem.
bool ReadRezScript(const std::vector<uint8_t>& body, SimTaskItem& out) {
    BodyReader r(body);
    out.agentId = r.Id();
    out.sessionId = r.Id();
    r.Id();  // group id
    out.localId = r.U32();
    r.U8();  // enabled
    ReadItemBlock(r, out.item);
    return r.AtExactEnd();
}

bool ReadRequestTaskInventory(const std::vector<uint8_t>& body, uint32_t& localId) {
    BodyReader r(body);
    // Agent and session ids are passed over; only the object's local id is handed back.
    r.Id();
    r.Id();
    localId = r.U32();
    return r.AtExactEnd();
}

}  // namespace kt::test
