/*
 * Checks the decoders for chat, instant messages, names, profiles, groups, script dialogs and
 * inventory items against bodies assembled with ByteBuilder. Small helpers write the longer heads
 * and list entries, and the tests append to them or cut them with Prefix to reach a particular end
 * point. In the lists, the count byte acts as an upper limit: decoding ends quietly when too
 * little is left to begin another entry, but a cut inside an entry that has begun throws
 * std::runtime_error. The ids and numbers differ from field to field, so that swapped fields show
 * up.
 */
#include "msg/social_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;
using test::Prefix;

TEST(ChatFromSimulatorTest, FullAndShortBodies) {
    ByteBuilder b;
    // The lengths are spelled out so the NULs are really sent. All three at the end of the message
    // must go, where an alert message loses only one.
    b.V1Text(std::string("Bob\0", 4))
        .Id(IdOf(1))
        .Id(IdOf(2))
        .U8(2)
        .U8(3)
        .U8(0)
        .Vec3(1, 2, 3)
        .V2Text(std::string("hi\0\0\0", 5));
    ChatFromSimulatorMsg m = DecodeChatFromSimulatorMsg(b);
    EXPECT_EQ(m.fromName, "Bob");
    EXPECT_EQ(m.sourceId, IdOf(1));
    EXPECT_EQ(m.ownerId, IdOf(2));
    EXPECT_EQ(m.sourceType, 2);
    EXPECT_EQ(m.chatType, ChatType::Emote);
    EXPECT_EQ(m.audible, 0);
    EXPECT_EQ(m.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(m.message, "hi");

    EXPECT_THROW(DecodeChatFromSimulatorMsg({}), std::runtime_error);
    EXPECT_THROW(DecodeChatFromSimulatorMsg(ByteBuilder().V1Text("Bob")), std::runtime_error);
    // Three bytes after the name go to source type, chat type and audible; the length is missing.
    EXPECT_THROW(DecodeChatFromSimulatorMsg(ByteBuilder().V1Text("Bob").U8(0).U8(2).U8(1)),
                 std::runtime_error);
    // The same three bytes followed by a message: optional fields by what fits.
    ChatFromSimulatorMsg shortForm =
        DecodeChatFromSimulatorMsg(ByteBuilder().V1Text("Bob").U8(0).U8(2).U8(1).V2Text("yo"));
    EXPECT_TRUE(shortForm.sourceId.IsNull());
    EXPECT_EQ(shortForm.sourceType, 0);
    EXPECT_EQ(shortForm.chatType, ChatType::Shout);
    EXPECT_EQ(shortForm.message, "yo");
    // Types 4 and 5 pass through unchanged.
    ByteBuilder typing;
    typing.V1Text("x").Id(IdOf(1)).Id(IdOf(2)).U8(1).U8(4).U8(1).Vec3(0, 0, 0).V2Text("");
    EXPECT_EQ(static_cast<int>(DecodeChatFromSimulatorMsg(typing).chatType), 4);
}

// Builds a body that ends right after the bucket, so a caller can append the estate id. The fixed
// part before the first text is 103 bytes, and the prefix lengths in the test below depend on
// that.
ByteBuilder InstantMessage(const std::vector<uint8_t>& bucket) {
    ByteBuilder b;
    b.Id(IdOf(1))
        .Id(IdOf(2))
        .U8(1)
        .Id(IdOf(3))
        .U32(5)
        .Id(IdOf(4))
        .Vec3(1, 2, 3)
        .U8(0)
        .U8(32)
        .Id(IdOf(6))
        .U32(1700000000)
        .V1Text(std::string("Ann\0", 4))
        .V2Text(std::string("Sub|Body\0\0", 10))
        .V2(bucket);
    return b;
}

TEST(ImprovedInstantMessageTest, FieldsAndEndPoints) {
    ByteBuilder b = InstantMessage({1, 0});
    ImprovedInstantMessageMsg m = DecodeImprovedInstantMessageMsg(b);
    EXPECT_TRUE(m.fromGroup);
    EXPECT_EQ(m.toAgentId, IdOf(3));
    EXPECT_EQ(m.parentEstateId, 5u);
    EXPECT_EQ(m.dialog, 32);
    EXPECT_EQ(m.id, IdOf(6));
    EXPECT_EQ(m.timestamp, 1700000000u);
    EXPECT_EQ(m.fromAgentName, "Ann");
    EXPECT_EQ(m.message, "Sub|Body");
    // The bucket was sent as {1, 0}, so its closing zero byte is removed, just as the texts lose
    // theirs.
    EXPECT_EQ(m.binaryBucket, (std::vector<uint8_t>{1}));
    EXPECT_EQ(m.estateId, 0u);

    // The estate id is an optional tail: it is 0 when the body stops at the bucket, 77 here, and
    // the byte after it is ignored.
    ByteBuilder withEstate = InstantMessage({});
    withEstate.U32(77).U8(1);
    EXPECT_EQ(DecodeImprovedInstantMessageMsg(withEstate).estateId, 77u);

    // Sixty bytes hold the two leading ids but not the 71 bytes that follow them. The ids are kept
    // and the rest stays at its defaults, so dialog is 0 although no error is raised.
    ImprovedInstantMessageMsg sixty = DecodeImprovedInstantMessageMsg(Prefix(b, 60));
    EXPECT_EQ(sixty.agentId, IdOf(1));
    EXPECT_EQ(sixty.sessionId, IdOf(2));
    EXPECT_EQ(sixty.dialog, 0);
    EXPECT_TRUE(DecodeImprovedInstantMessageMsg(Prefix(b, 31)).agentId.IsNull());
    // 32 + 71 bytes is the minimum that begins the rest; cut inside it is an error.
    EXPECT_THROW(DecodeImprovedInstantMessageMsg(Prefix(b, 103)), std::runtime_error);
}

TEST(NameRepliesTest, PartialLists) {
    ByteBuilder names;
    // The count says five, two entries follow, and the ten zeros cannot hold another 16-byte id,
    // so they are dropped and two names remain.
    names.U8(5).Id(IdOf(1)).V1Text("A").V1Text("B").Id(IdOf(2)).V1Text("C").V1Text("D").Zeros(10);
    UUIDNameReplyMsg n = DecodeUuidNameReplyMsg(names);
    ASSERT_EQ(n.names.size(), 2u);
    EXPECT_EQ(n.names[1].firstName, "C");
    EXPECT_TRUE(DecodeUuidNameReplyMsg({}).names.empty());
    ByteBuilder cut;
    // The second entry announces five letters and delivers two. An entry that has begun must be
    // complete, so this throws and the first name is not returned either.
    cut.U8(2).Id(IdOf(1)).V1Text("A").V1Text("B").Id(IdOf(2)).U8(5).Text("ab");
    EXPECT_THROW(DecodeUuidNameReplyMsg(cut), std::runtime_error);

    ByteBuilder picker;
    picker.Id(IdOf(9)).Id(IdOf(8)).U8(3).Id(IdOf(1)).V1Text("A").V1Text("B");
    AvatarPickerReplyMsg p = DecodeAvatarPickerReplyMsg(picker);
    EXPECT_EQ(p.queryId, IdOf(8));
    ASSERT_EQ(p.results.size(), 1u);
    EXPECT_EQ(p.results[0].lastName, "B");
    // 32 bytes are the two ids without a count byte, which reads as an empty result, not an error.
    EXPECT_TRUE(DecodeAvatarPickerReplyMsg(Prefix(picker, 32)).results.empty());

    ByteBuilder online;
    // Fifteen spare bytes are one short of a third id, so two ids come back even though the count
    // is three.
    online.U8(3).Id(IdOf(1)).Id(IdOf(2)).Zeros(15);
    EXPECT_EQ(DecodeAgentNotificationMsg(online).agentIds.size(), 2u);
    EXPECT_TRUE(DecodeAgentNotificationMsg({}).agentIds.empty());
}

TEST(ProfileRepliesTest, PropertiesAndInterests) {
    ByteBuilder props;
    props.Id(IdOf(1))
        .Id(IdOf(2))
        .Id(IdOf(3))
        .Id(IdOf(4))
        .Id(IdOf(5))
        .V2Text("About")
        .V1Text("RL")
        .V1Text("2010-01-01")
        .V1Text("http://p")
        .V1Text("No")
        .U32(0x3);
    AvatarPropertiesReplyMsg p = DecodeAvatarPropertiesReplyMsg(props);
    EXPECT_EQ(p.partnerId, IdOf(5));
    EXPECT_EQ(p.aboutText, "About");
    EXPECT_EQ(p.bornOn, "2010-01-01");
    EXPECT_EQ(p.flags, 3u);
    // Dropping the last four bytes removes exactly the flags, which then read as 0.
    EXPECT_EQ(DecodeAvatarPropertiesReplyMsg(Prefix(props, props.size() - 4)).flags, 0u);
    // The five ids take 80 bytes; at 79 none of them is kept.
    EXPECT_TRUE(DecodeAvatarPropertiesReplyMsg(Prefix(props, 79)).imageId.IsNull());

    ByteBuilder interests;
    interests.Id(IdOf(1)).Id(IdOf(2)).U32(7).V1Text("Build").U32(9).V1Text("Script").V1Text("en");
    AvatarInterestsReplyMsg i = DecodeAvatarInterestsReplyMsg(interests);
    EXPECT_EQ(i.wantToMask, 7u);
    EXPECT_EQ(i.skillsText, "Script");
    EXPECT_EQ(i.languagesText, "en");
    // Two ids, a mask and "Build" with its length byte make 32 + 4 + 6 = 42, a permitted end. 45
    // bytes leave three for the next mask, which stays 0, while 38 cuts the first text after one
    // letter and throws.
    EXPECT_EQ(DecodeAvatarInterestsReplyMsg(Prefix(interests, 42)).wantToText, "Build");
    EXPECT_EQ(DecodeAvatarInterestsReplyMsg(Prefix(interests, 45)).skillsMask, 0u);
    EXPECT_THROW(DecodeAvatarInterestsReplyMsg(Prefix(interests, 38)), std::runtime_error);
}

ByteBuilder& GroupEntry(ByteBuilder& b, const std::string& title, const std::string& name) {
    return b.U64(0xFF).U8(1).V1Text(title).Id(IdOf(7)).V1Text(name).Id(IdOf(8));
}

TEST(AvatarGroupsReplyTest, BoundaryOfFortyOneBytes) {
    ByteBuilder b;
    b.Id(IdOf(1)).Id(IdOf(2)).U8(3);
    GroupEntry(b, "Member", "Builders");
    // The fixed fields of an entry take 41 bytes: 8 + 1 + 16 + 16, not counting the two text
    // lengths. So 40 zeros are ignored, but 41 or 42 start an entry that needs at least 43 and
    // throws. Raising the threshold to 43 would accept those bodies and fail this test.
    for (size_t extra : {40u, 41u, 42u}) {
        ByteBuilder body = b;
        body.Zeros(extra);
        if (extra == 40) {
            EXPECT_EQ(DecodeAvatarGroupsReplyMsg(body).groups.size(), 1u);
        } else {
            EXPECT_THROW(DecodeAvatarGroupsReplyMsg(body), std::runtime_error) << extra;
        }
    }
    AvatarGroupsReplyMsg m = DecodeAvatarGroupsReplyMsg(b);
    EXPECT_EQ(m.groups[0].groupTitle, "Member");
    EXPECT_EQ(m.groups[0].groupName, "Builders");
    EXPECT_EQ(m.groups[0].groupInsigniaId, IdOf(8));
}

TEST(AgentAndGroupTest, DataUpdateAndNotices) {
    ByteBuilder data;
    data.Id(IdOf(1)).V1Text("Ann").V1Text("Lee").V1Text("Boss").Id(IdOf(3)).U64(42).V1Text("Club");
    AgentDataUpdateMsg d = DecodeAgentDataUpdateMsg(data);
    EXPECT_EQ(d.lastName, "Lee");
    EXPECT_EQ(d.groupPowers, 42u);
    EXPECT_EQ(d.groupName, "Club");
    // Nothing in this message is optional up to the group name; losing the last letter of "Club"
    // throws.
    EXPECT_THROW(DecodeAgentDataUpdateMsg(Prefix(data, data.size() - 1)), std::runtime_error);

    ByteBuilder notices;
    notices.Id(IdOf(1))
        .Id(IdOf(2))
        .U8(2)
        .Id(IdOf(3))
        .U32(100)
        .V2Text("Ann")
        .V2Text("Meeting")
        .U8(1)
        .U8(7);
    GroupNoticesListReplyMsg g = DecodeGroupNoticesListReplyMsg(notices);
    ASSERT_EQ(g.notices.size(), 1u);
    EXPECT_EQ(g.notices[0].subject, "Meeting");
    EXPECT_TRUE(g.notices[0].hasAttachment);
    EXPECT_EQ(g.notices[0].assetType, 7);
    EXPECT_TRUE(DecodeGroupNoticesListReplyMsg(Prefix(notices, 32)).notices.empty());
}

// Writes the dialog up to the point where the button count goes. Each call returns a fresh
// builder, so the variants below do not affect one another.
ByteBuilder DialogHead() {
    ByteBuilder b;
    b.Id(IdOf(1))
        .V1Text("Own")
        .V1Text("Er")
        .V1Text("Box")
        .V2Text("Pick one")
        .U32(static_cast<uint32_t>(-42))
        .Id(IdOf(2));
    return b;
}

TEST(ScriptDialogTest, ButtonsAndOwnerBlock) {
    ByteBuilder withOwner = DialogHead();
    // After the buttons comes a second count byte, then the owner ids.
    withOwner.U8(2).V1Text("Yes").V1Text("No").U8(1).Id(IdOf(9));
    ScriptDialogMsg m = DecodeScriptDialogMsg(withOwner);
    EXPECT_EQ(m.objectName, "Box");
    EXPECT_EQ(m.message, "Pick one");
    EXPECT_EQ(m.chatChannel, -42);
    EXPECT_EQ(m.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(m.ownerId, IdOf(9));

    ByteBuilder noOwner = DialogHead();
    noOwner.U8(2).V1Text("Yes").V1Text("No");
    EXPECT_TRUE(DecodeScriptDialogMsg(noOwner).ownerId.IsNull());
    ByteBuilder zeroCount = DialogHead();
    // The owner count decides, not the bytes behind it: with a count of 0 the id that follows is
    // not taken as the owner.
    zeroCount.U8(1).V1Text("Ok").U8(0).Id(IdOf(9));
    EXPECT_TRUE(DecodeScriptDialogMsg(zeroCount).ownerId.IsNull());
    ByteBuilder fewerButtons = DialogHead();
    fewerButtons.U8(3).V1Text("Ok");
    EXPECT_EQ(DecodeScriptDialogMsg(fewerButtons).buttons.size(), 1u);
    EXPECT_TRUE(DecodeScriptDialogMsg(std::vector<uint8_t>(15, 1)).objectId.IsNull());
    // 16 bytes complete the object id and so make the texts due, which are missing; with 15 the
    // decoder returns defaults instead.
    EXPECT_THROW(DecodeScriptDialogMsg(std::vector<uint8_t>(16, 1)), std::runtime_error);
}

TEST(ScriptAndTaskMessagesTest, Fields) {
    ScriptQuestionMsg q = DecodeScriptQuestionMsg(
        ByteBuilder().Id(IdOf(1)).Id(IdOf(2)).V1Text("Obj").V1Text("Own").U32(0x404));
    EXPECT_EQ(q.objectOwner, "Own");
    EXPECT_EQ(q.questions, 0x404);
    ScriptRunningReplyMsg s =
        DecodeScriptRunningReplyMsg(ByteBuilder().Id(IdOf(1)).Id(IdOf(2)).U8(1).U8(9));
    EXPECT_TRUE(s.running);
    // The running byte is at offset 32 and is required, whereas the spare 9 after it above is
    // ignored.
    EXPECT_THROW(DecodeScriptRunningReplyMsg(std::vector<uint8_t>(32, 0)), std::runtime_error);
    // The serial is signed, so -2 must survive the round trip, and the filename loses its closing
    // NUL.
    ReplyTaskInventoryMsg t = DecodeReplyTaskInventoryMsg(
        ByteBuilder().Id(IdOf(1)).S16(-2).V1Text(std::string("inventory_1.tmp\0", 16)));
    EXPECT_EQ(t.serial, -2);
    EXPECT_EQ(t.filename, "inventory_1.tmp");
}

// Writes one complete item. The five masks are numbered 1 to 5 in order, which is how the test can
// tell that everyoneMask is the fourth.
ByteBuilder& ItemBlock(ByteBuilder& b, const std::string& name) {
    b.Id(IdOf(0x11)).Id(IdOf(0x12)).U32(0).Id(IdOf(0x13)).Id(IdOf(0x14)).Id(IdOf(0x15));
    b.U32(1)
        .U32(2)
        .U32(3)
        .U32(4)
        .U32(5)
        .U8(0)
        .Id(IdOf(0x16))
        .U8(10)
        .U8(static_cast<uint8_t>(-1))
        .U32(0x100);
    return b.U8(0).U32(0).V1Text(name).V1Text("desc").U32(0xF0000000u).U32(0);
}

TEST(UpdateCreateInventoryItemTest, FirstItemOnly) {
    ByteBuilder head;
    head.Id(IdOf(1)).U8(1).Id(IdOf(2));
    // The head is copied so that the count byte 0 does not end up in it; it is used again for the
    // two-item body. With no item, the item fields keep their defaults, among them an asset type
    // of -1.
    UpdateCreateInventoryItemMsg none = DecodeUpdateCreateInventoryItemMsg(ByteBuilder(head).U8(0));
    EXPECT_EQ(none.transactionId, IdOf(2));
    EXPECT_EQ(none.item.baseMask, 0x7FFFFFFFu);
    EXPECT_EQ(none.item.assetType, -1);

    ByteBuilder two = head;
    two.U8(2);
    ItemBlock(two, "First");
    ItemBlock(two, "Second");
    UpdateCreateInventoryItemMsg m = DecodeUpdateCreateInventoryItemMsg(two);
    EXPECT_TRUE(m.simApproved);
    EXPECT_EQ(m.item.name, "First");
    EXPECT_EQ(m.item.parentId, IdOf(0x12));
    EXPECT_EQ(m.item.groupId, IdOf(0x15));
    EXPECT_EQ(m.item.everyoneMask, 4u);
    EXPECT_EQ(m.item.assetId, IdOf(0x16));
    EXPECT_EQ(m.item.assetType, 10);
    EXPECT_EQ(m.item.inventoryType, -1);
    EXPECT_EQ(m.item.flags, 0x100u);
    // 0xF0000000 does not fit in a signed 32-bit integer, so this fails if the date is read as
    // signed and widened.
    EXPECT_EQ(m.item.creationDate, 0xF0000000u);
    // The missing byte belongs to the second item. Although only the first is returned, the second
    // must still be whole.
    EXPECT_THROW(DecodeUpdateCreateInventoryItemMsg(Prefix(two, two.size() - 1)),
                 std::runtime_error);
}

// The split is at the first bar only, so later bars stay in the second part. Text without a bar
// goes entirely to the second part and leaves the first empty.
TEST(SplitAtBarTest, Cases) {
    struct Case {
        std::string text, before, after;
    };
    const Case cases[] = {
        {"Subject|Body|More", "Subject", "Body|More"},
        {"No bar", "", "No bar"},
        {"Only|", "Only", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        auto [before, after] = SplitAtBar(c.text);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
}  // namespace kt::msg
