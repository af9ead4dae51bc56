/*
 * Pins down, decoder by decoder, what happens when a session message ends at a given byte. Each
 * test writes a full body with ByteBuilder, decodes it, then decodes prefixes of the same bytes,
 * so the prefix lengths follow directly from the field sizes written above them. Depending on the
 * message, a short body gives default values, keeps the fields that fitted, or throws
 * std::runtime_error. Changing a field in a builder chain therefore means recomputing the prefix
 * numbers below it.
 */
#include "msg/session_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;
using test::Prefix;

TEST(AlertMessagesTest, EndPoints) {
    // The plain alert has no form without text, so an empty body throws. The agent alert differs:
    // 10 bytes cannot hold its id and yield an empty string, but once the 17 bytes before the text
    // are there, the text is required.
    EXPECT_THROW(DecodeAlertMessageMsg({}), std::runtime_error);
    // The explicit length 6 keeps the NUL in the string; built from the literal alone it would
    // stop before it. The byte 9 after the text is ignored.
    EXPECT_EQ(DecodeAlertMessageMsg(ByteBuilder().V1Text(std::string("Hello\0", 6)).U8(9)),
              "Hello");
    EXPECT_EQ(DecodeAgentAlertMessageMsg(std::vector<uint8_t>(10, 1)), "");
    EXPECT_EQ(DecodeAgentAlertMessageMsg(ByteBuilder().Id(IdOf(1)).U8(1).V1Text("Careful")),
              "Careful");
    EXPECT_THROW(DecodeAgentAlertMessageMsg(ByteBuilder().Id(IdOf(1)).U8(1)), std::runtime_error);
    // Two trailing NULs: only one goes.
    EXPECT_EQ(DecodeAlertMessageMsg(ByteBuilder().V1Text(std::string("ab\0\0", 4))),
              std::string("ab\0", 3));
}

TEST(SimulatorViewerTimeTest, StopsAtFirstFieldThatDoesNotFit) {
    SimulatorViewerTimeMsg empty = DecodeSimulatorViewerTimeMsg({});
    EXPECT_EQ(empty.secPerDay, 14400u);
    EXPECT_EQ(empty.secPerYear, 94608000u);
    EXPECT_EQ(empty.sunDirection, glm::vec3(0.45f, 0.45f, 0.77f));

    ByteBuilder full;
    full.U64(123456789).U32(3600).U32(1000000).Vec3(0, 0, 1).F32(1.5f).Vec3(0, 0, 0.1f);
    SimulatorViewerTimeMsg m = DecodeSimulatorViewerTimeMsg(full);
    EXPECT_EQ(m.usecSinceStart, 123456789u);
    EXPECT_EQ(m.secPerDay, 3600u);
    EXPECT_EQ(m.sunPhase, 1.5f);
    EXPECT_EQ(m.sunAngVelocity, glm::vec3(0, 0, 0.1f));

    // Six bytes cannot hold the clock: nothing is read, the day length is not taken from them.
    SimulatorViewerTimeMsg six = DecodeSimulatorViewerTimeMsg(Prefix(full, 6));
    EXPECT_EQ(six.usecSinceStart, 0u);
    EXPECT_EQ(six.secPerDay, 14400u);
    // Ten bytes hold the 8-byte clock and leave two, too few for the day length, which keeps its
    // default.
    SimulatorViewerTimeMsg ten = DecodeSimulatorViewerTimeMsg(Prefix(full, 10));
    EXPECT_EQ(ten.usecSinceStart, 123456789u);
    EXPECT_EQ(ten.secPerDay, 14400u);
    // The day length must never be zero, wherever the body is cut: up to 11 bytes it is the
    // default 14400, from 12 on the 3600 that was sent.
    for (size_t n = 0; n <= full.size(); ++n)
        EXPECT_NE(DecodeSimulatorViewerTimeMsg(Prefix(full, n)).secPerDay, 0u);
}

TEST(TeleportMessagesTest, EndPoints) {
    ByteBuilder progress;
    progress.Id(IdOf(1)).U32(0x10).V1Text(std::string("Sending\0", 8));
    // Id and flags take 20 bytes. With 19 the result has an empty message; with exactly 20 the
    // text is due and its missing length byte throws.
    EXPECT_EQ(DecodeTeleportProgressMsg(Prefix(progress, 19)).message, "");
    TeleportProgressMsg p = DecodeTeleportProgressMsg(progress);
    EXPECT_EQ(p.teleportFlags, 0x10u);
    EXPECT_EQ(p.message, "Sending");
    EXPECT_THROW(DecodeTeleportProgressMsg(Prefix(progress, 20)), std::runtime_error);

    ByteBuilder failed;
    failed.Id(IdOf(2)).V1Text("No access").U8(7);
    EXPECT_TRUE(DecodeTeleportFailedMsg(Prefix(failed, 15)).agentId.IsNull());
    EXPECT_EQ(DecodeTeleportFailedMsg(failed).reason, "No access");
    EXPECT_THROW(DecodeTeleportFailedMsg(Prefix(failed, 16)), std::runtime_error);

    ByteBuilder local;
    local.Id(IdOf(3)).U32(9).Vec3(1, 2, 3).Vec3(0, 1, 0).U32(0x80);
    ASSERT_EQ(local.size(), 48u);
    // The local form is all or nothing: one byte short of 48 leaves even the id null, although its
    // 16 bytes are present.
    EXPECT_TRUE(DecodeTeleportLocalMsg(Prefix(local, 47)).agentId.IsNull());
    TeleportLocalMsg l = DecodeTeleportLocalMsg(local);
    EXPECT_EQ(l.agentId, IdOf(3));
    EXPECT_EQ(l.locationId, 9u);
    EXPECT_EQ(l.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(l.lookAt, glm::vec3(0, 1, 0));
    EXPECT_EQ(l.teleportFlags, 0x80u);
}

ByteBuilder& MapEntry(ByteBuilder& b, uint16_t x, uint16_t y, const std::string& name) {
    return b.U16(x).U16(y).V1Text(name).U8(13).U32(0x4).U8(20).U8(3).Id(IdOf(0x4A));
}

TEST(MapBlockReplyTest, EntriesAndOrigin) {
    ByteBuilder b;
    // The count says three, but two entries are written and one is expected back: the entry at 0,
    // 0 is dropped, and the body ending before the third is no error.
    b.Id(IdOf(1)).U32(2).U8(3);
    MapEntry(b, 1000, 1001, "Alpha");
    MapEntry(b, 0, 0, "Origin");
    MapBlockReplyMsg m = DecodeMapBlockReplyMsg(b);
    EXPECT_EQ(m.flags, 2u);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(m.blocks[0].x, 1000);
    EXPECT_EQ(m.blocks[0].name, "Alpha");
    EXPECT_EQ(m.blocks[0].agents, 3);
    EXPECT_EQ(m.blocks[0].mapImageId, IdOf(0x4A));
    EXPECT_TRUE(DecodeMapBlockReplyMsg(Prefix(b, 19)).agentId.IsNull());
    EXPECT_TRUE(DecodeMapBlockReplyMsg(Prefix(b, 20)).blocks.empty());
    // The header takes 21 bytes, so 30 leaves nine: two coordinates, the length byte and "Alph",
    // one letter short of the name.
    EXPECT_THROW(DecodeMapBlockReplyMsg(Prefix(b, 30)), std::runtime_error);
}

TEST(MoneyBalanceTest, EndPoints) {
    ByteBuilder b;
    b.Id(IdOf(1))
        .Id(IdOf(2))
        .U8(1)
        .U32(static_cast<uint32_t>(-50))
        .U32(512)
        .U32(256)
        .V1Text("Paid");
    MoneyBalanceMsg full = DecodeMoneyBalanceMsg(b);
    EXPECT_TRUE(full.success);
    EXPECT_EQ(full.balance, -50);
    EXPECT_EQ(full.squareMetersCredit, 512);
    EXPECT_EQ(full.squareMetersCommitted, 256);
    EXPECT_EQ(full.description, "Paid");
    // 37 bytes are two ids, the success byte and the balance. The body may stop there, and the
    // later fields stay zero or empty.
    MoneyBalanceMsg afterBalance = DecodeMoneyBalanceMsg(Prefix(b, 37));
    EXPECT_EQ(afterBalance.balance, -50);
    EXPECT_EQ(afterBalance.squareMetersCredit, 0);
    EXPECT_EQ(afterBalance.description, "");
    EXPECT_TRUE(DecodeMoneyBalanceMsg(Prefix(b, 15)).agentId.IsNull());
    EXPECT_THROW(DecodeMoneyBalanceMsg(Prefix(b, b.size() - 1)), std::runtime_error);
}

TEST(EconomyDataTest, PricesByOffset) {
    ByteBuilder b;
    // Each value is 100 plus its index, so a result names its offset: 108 is index 8, bytes 32 to
    // 35, and 116 is index 16, bytes 64 to 67. That is why 40 bytes give the upload price and 35
    // do not.
    for (int i = 0; i < 17; ++i) b.U32(static_cast<uint32_t>(100 + i));
    EconomyDataMsg full = DecodeEconomyDataMsg(b);
    EXPECT_EQ(full.priceUpload, 108);
    EXPECT_EQ(full.priceGroupCreate, 116);
    EconomyDataMsg forty = DecodeEconomyDataMsg(Prefix(b, 40));
    EXPECT_EQ(forty.priceUpload, 108);
    EXPECT_EQ(forty.priceGroupCreate, 0);
    EXPECT_EQ(DecodeEconomyDataMsg(Prefix(b, 35)).priceUpload, 0);
}

TEST(GodlikePowersTest, LevelAfterIds) {
    ByteBuilder b;
    b.Id(IdOf(1)).Id(IdOf(2)).U8(200).U8(0);
    EXPECT_EQ(DecodeGrantGodlikePowersMsg(b), 200);
    // The level sits at offset 32, right after the two ids, so 32 bytes miss it by one.
    EXPECT_THROW(DecodeGrantGodlikePowersMsg(Prefix(b, 32)), std::runtime_error);
}

TEST(ParcelMediaUpdateTest, EndPoints) {
    ByteBuilder b;
    b.V1Text("http://media").Id(IdOf(5)).U8(1);
    ParcelMediaUpdateMsg shortForm = DecodeParcelMediaUpdateMsg(b);
    EXPECT_EQ(shortForm.mediaUrl, "http://media");
    EXPECT_EQ(shortForm.mediaAutoScale, 1);
    EXPECT_EQ(shortForm.mediaType, "");
    EXPECT_EQ(shortForm.mediaWidth, 0);
    // The copy is taken before b grows into the long form. A single byte after the short form
    // already commits the decoder to the remaining fields, so it throws instead of being ignored.
    ByteBuilder oneMore = b;
    oneMore.U8(0);
    EXPECT_THROW(DecodeParcelMediaUpdateMsg(oneMore), std::runtime_error);
    b.V1Text("video/mp4").V1Text("Film").U32(640).U32(480).U8(1);
    ParcelMediaUpdateMsg full = DecodeParcelMediaUpdateMsg(b);
    EXPECT_EQ(full.mediaType, "video/mp4");
    EXPECT_EQ(full.mediaHeight, 480);
    EXPECT_EQ(full.mediaLoop, 1);
    EXPECT_THROW(DecodeParcelMediaUpdateMsg({}), std::runtime_error);
}

TEST(AvatarSitResponseTest, EndPointsAndRotation) {
    // Two ids' worth of guessing is not allowed here: 40 bytes are one short of the id, flag and
    // two vectors (16 + 1 + 12 + 12), so the defaults stand, with the identity rotation.
    std::vector<uint8_t> forty(40, 7);
    AvatarSitResponseMsg d = DecodeAvatarSitResponseMsg(forty);
    EXPECT_TRUE(d.sitObjectId.IsNull());
    EXPECT_EQ(d.sitRotation, glm::quat(1, 0, 0, 0));
    ByteBuilder b;
    b.Id(IdOf(9)).U8(1).Vec3(0, 0, 0.5f).Vec3(0, 0.6f, 0).Zeros(20);
    AvatarSitResponseMsg m = DecodeAvatarSitResponseMsg(b);
    EXPECT_EQ(m.sitObjectId, IdOf(9));
    EXPECT_TRUE(m.autopilot);
    // The body carries only x, y and z; w is rebuilt as the square root of 1 - 0.36, which is 0.8.
    EXPECT_FLOAT_EQ(m.sitRotation.w, 0.8f);
    ByteBuilder big;
    // The squares add up to 1.62, more than 1, so the root would be of a negative number; w must
    // come out as 0, not NaN.
    big.Id(IdOf(9)).U8(0).Vec3(0, 0, 0).Vec3(0.9f, 0.9f, 0).Zeros(4);
    EXPECT_EQ(DecodeAvatarSitResponseMsg(big).sitRotation.w, 0.0f);
}

}  // namespace
}  // namespace kt::msg
