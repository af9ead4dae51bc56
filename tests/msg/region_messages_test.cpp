/*
 * Checks how region, parcel, group and chat-session messages are read from their two sources:
 * binary bodies from the circuit and LLSD maps from the event queue. Helper functions build sample
 * binary bodies, and the same values are then written as LLSD to show that both readers fill equal
 * records. The remaining tests cover the LLSD side, where an address, a handle or an unsigned
 * field may arrive as an integer, text or binary value. Binary bodies that end too early either
 * throw or, below a minimum length for some messages, give an empty record. LLSD values that
 * cannot be used give defaults.
 */
#include "msg/region_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "grid/byte_builder.h"
#include "grid/llsd_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;

// Short names keep the nested bodies below readable.
const auto Str = test::LlsdString;
const auto Int = test::LlsdInteger;
const auto Real = test::LlsdReal;
const auto Bool = test::LlsdBoolean;
const auto Bin = test::LlsdBinary;
const auto Map = test::LlsdMap;
const auto Arr = test::LlsdArray;

// The bytes are not symmetrical and the value needs more than 32 bits, so a reversed byte order,
// swapped halves or a truncated read would be noticed.
const uint64_t kHandle = 0x0003E80000041A00ull;

// Region-crossing body of 72 bytes plus the seed: two ids, address, port, handle, the seed with a
// two-byte count, then two vectors. The port bytes 32 C8 have the high byte first: 0x32C8 = 13000.
std::vector<uint8_t> CrossedRegionBody(const std::string& seed) {
    ByteBuilder b;
    b.Id(IdOf(1))
        .Id(IdOf(2))
        .U8(10)
        .U8(0)
        .U8(0)
        .U8(1)
        .U8(0x32)
        .U8(0xC8)
        .U64(kHandle)
        .V2Text(seed)
        .Vec3(128, 64, 20)
        .Vec3(1, 0, 0);
    return b;
}

// Teleport body of 41 bytes plus the seed. The fields before the seed's count take 16 + 4 + 4 + 2
// + 8 = 34 bytes, which matters for the short bodies tested below.
std::vector<uint8_t> TeleportFinishBody(const std::string& seed) {
    ByteBuilder b;
    b.Id(IdOf(1))
        .U32(7)
        .U8(10)
        .U8(0)
        .U8(0)
        .U8(1)
        .U8(0x32)
        .U8(0xC8)
        .U64(kHandle)
        .V2Text(seed)
        .U8(13)
        .U32(0x10);
    return b;
}

TEST(RegionMessagesTest, CrossedRegionEndPoints) {
    std::vector<uint8_t> body = CrossedRegionBody("");
    // An empty seed still takes its two count bytes but no terminator; the offsets used below
    // depend on this size.
    ASSERT_EQ(body.size(), 72u);
    CrossedRegionMsg m = DecodeCrossedRegionMsg(body);
    EXPECT_EQ(m.agentId, IdOf(1));
    EXPECT_EQ(m.simIp, "10.0.0.1");
    EXPECT_EQ(m.simPort, 13000);  // network order, as in EnableSimulator
    EXPECT_EQ(m.regionHandle, kHandle);
    EXPECT_EQ(m.position, glm::vec3(128, 64, 20));
    EXPECT_EQ(m.lookAt, glm::vec3(1, 0, 0));
    // One byte below the minimum of 72, the decoder returns an empty record instead of throwing,
    // so a caller can recognise it by the null agent id.
    EXPECT_TRUE(DecodeCrossedRegionMsg(std::vector<uint8_t>(body.begin(), body.end() - 1))
                    .agentId.IsNull());
    std::vector<uint8_t> cut = body;
    // Byte 46 is the low byte of the seed's count, after 16 + 16 + 4 + 2 + 8 bytes. The body still
    // passes the length check but now needs 73 bytes, so this failure appears while reading and is
    // thrown.
    cut[46] = 1;  // a seed of one byte in a 72-byte body: the look-at runs past the end
    EXPECT_THROW(DecodeCrossedRegionMsg(cut), std::runtime_error);
}

TEST(RegionMessagesTest, EnableSimulatorAndTeleportFinish) {
    ByteBuilder enable;
    // The final 99 is one byte more than the 14 that are read and must be ignored.
    enable.U64(kHandle).U8(10).U8(0).U8(0).U8(1).U8(0x32).U8(0xC8).U8(99);
    EnableSimulatorMsg e = DecodeEnableSimulatorMsg(enable);
    EXPECT_EQ(e.simIp, "10.0.0.1");
    EXPECT_EQ(e.simPort, 13000);
    EXPECT_EQ(e.regionHandle, kHandle);
    // Thirteen bytes cut the port in half. This decoder throws for a short body, unlike the other
    // two, which give an empty record below their minimum.
    EXPECT_THROW(DecodeEnableSimulatorMsg(std::vector<uint8_t>(13, 0)), std::runtime_error);

    TeleportFinishMsg t = DecodeTeleportFinishMsg(TeleportFinishBody("https://sim:12043/cap/abc"));
    EXPECT_EQ(t.agentId, IdOf(1));
    EXPECT_EQ(t.locationId, 7u);
    EXPECT_EQ(t.simIp, "10.0.0.1");
    EXPECT_EQ(t.simPort, 13000);
    EXPECT_EQ(t.seedCapability, "https://sim:12043/cap/abc");
    EXPECT_EQ(t.simAccess, 13);
    EXPECT_EQ(t.teleportFlags, 0x10u);
    // The bytes are ones, not zeros, so a null agent id proves that nothing was copied from the
    // short body.
    EXPECT_TRUE(DecodeTeleportFinishMsg(std::vector<uint8_t>(34, 1)).agentId.IsNull());
    // 35 bytes pass the length check, but the seed's two-byte count begins at offset 34 and just
    // one of its bytes is there, so the read throws.
    EXPECT_THROW(DecodeTeleportFinishMsg(std::vector<uint8_t>(35, 0)), std::runtime_error);
}

// Parcel body with recognisable values in the fields under test and zeros or plain numbers
// elsewhere. The bitmap and the four texts have variable length, so the fields after them can be
// found only by reading in order. The 30 zeros at the end follow the last field checked.
std::vector<uint8_t> ParcelBody() {
    ByteBuilder b;
    b.U32(0)
        .U32(1)
        .U8(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(static_cast<uint32_t>(-9))
        .Id(IdOf(1))
        .U8(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0)
        .Vec3(0, 0, 0)
        .Vec3(256, 256, 0)
        .V2({1, 2, 3, 4})
        .U32(4096)
        .U8(0)
        .Zeros(40)
        .U32(0xABCD)
        .U32(0)
        .V1Text("Beach")
        .V1Text("Sandy")
        .V1Text("http://music:8000/")
        .V1Text("http://media/")
        .Id(IdOf(5))
        .U8(1)
        .Zeros(30);
    return b;
}

TEST(RegionMessagesTest, ParcelPropertiesUdp) {
    std::vector<uint8_t> body = ParcelBody();
    ParcelPropertiesMsg p = DecodeParcelPropertiesMsg(body);
    // The id was written as the unsigned bit pattern of -9 and has to come back signed.
    EXPECT_EQ(p.localId, -9);
    EXPECT_EQ(p.parcelFlags, 0xABCDu);
    EXPECT_EQ(p.name, "Beach");
    EXPECT_EQ(p.musicUrl, "http://music:8000/");
    EXPECT_EQ(p.mediaUrl, "http://media/");
    EXPECT_EQ(p.mediaId, IdOf(5));
    EXPECT_EQ(p.mediaAutoScale, 1);
    // Removes the 30 trailing bytes and the auto-scale byte before them. The media id remains
    // complete, so it is the read of that single byte that fails.
    body.resize(body.size() - 31);  // ends before the auto-scale byte
    EXPECT_THROW(DecodeParcelPropertiesMsg(body), std::runtime_error);
}

// The circuit and event-queue forms of one message give equal records.
TEST(RegionMessagesTest, UdpAndLlsdFormsAgree) {
    CrossedRegionMsg udp = DecodeCrossedRegionMsg(CrossedRegionBody("https://sim/seed"));
    // The address and the handle are binary with the high byte first, whereas the port is an
    // integer. Each block is an array holding one map.
    LlsdValue body = Map({
        {"AgentData", Arr({Map({{"AgentID", Str(IdOf(1).ToString())},
                                {"SessionID", Str(IdOf(2).ToString())}})})},
        {"RegionData", Arr({Map({{"SimIP", Bin({10, 0, 0, 1})},
                                 {"SimPort", Int(13000)},
                                 {"RegionHandle", Bin({0, 3, 0xE8, 0, 0, 4, 0x1A, 0})},
                                 {"SeedCapability", Str("https://sim/seed")}})})},
        {"Info", Arr({Map({{"Position", Arr({Real(128), Real(64), Real(20)})},
                           {"LookAt", Arr({Real(1), Real(0), Real(0)})}})})},
    });
    CrossedRegionMsg llsd = CrossedRegionFromLlsd(body);
    EXPECT_EQ(llsd.agentId, udp.agentId);
    EXPECT_EQ(llsd.sessionId, udp.sessionId);
    EXPECT_EQ(llsd.simIp, udp.simIp);
    EXPECT_EQ(llsd.simPort, udp.simPort);
    EXPECT_EQ(llsd.regionHandle, udp.regionHandle);
    EXPECT_EQ(llsd.seedCapability, udp.seedCapability);
    EXPECT_EQ(llsd.position, udp.position);
    EXPECT_EQ(llsd.lookAt, udp.lookAt);

    TeleportFinishMsg tUdp = DecodeTeleportFinishMsg(TeleportFinishBody("https://sim/seed"));
    TeleportFinishMsg tLlsd =
        TeleportFinishFromLlsd(Map({{"LocationID", Int(7)},
                                    {"SimIP", Int(0x0A000001)},
                                    {"SimPort", Int(13000)},
                                    {"RegionHandle", Str(std::to_string(kHandle))},
                                    {"SeedCapability", Str("https://sim/seed")},
                                    {"SimAccess", Int(13)},
                                    {"TeleportFlags", Int(0x10)}}));
    // The map carries no agent id, so the field stays null. It is therefore checked by itself and
    // not against the circuit record, which holds IdOf(1).
    EXPECT_TRUE(tLlsd.agentId.IsNull());
    EXPECT_EQ(tLlsd.locationId, tUdp.locationId);
    EXPECT_EQ(tLlsd.simIp, tUdp.simIp);
    EXPECT_EQ(tLlsd.simPort, tUdp.simPort);
    EXPECT_EQ(tLlsd.regionHandle, tUdp.regionHandle);
    EXPECT_EQ(tLlsd.seedCapability, tUdp.seedCapability);
    EXPECT_EQ(tLlsd.simAccess, tUdp.simAccess);
    EXPECT_EQ(tLlsd.teleportFlags, tUdp.teleportFlags);

    ParcelPropertiesMsg pUdp = DecodeParcelPropertiesMsg(ParcelBody());
    // Fills just the fields compared below; the flags are given as an integer and the media id as
    // text.
    ParcelPropertiesMsg pLlsd =
        ParcelPropertiesFromLlsd(Map({{"LocalID", Int(-9)},
                                      {"Name", Str("Beach")},
                                      {"MusicURL", Str("http://music:8000/")},
                                      {"MediaURL", Str("http://media/")},
                                      {"MediaID", Str(IdOf(5).ToString())},
                                      {"MediaAutoScale", Int(1)},
                                      {"ParcelFlags", Int(0xABCD)}}));
    EXPECT_EQ(pLlsd.localId, pUdp.localId);
    EXPECT_EQ(pLlsd.name, pUdp.name);
    EXPECT_EQ(pLlsd.musicUrl, pUdp.musicUrl);
    EXPECT_EQ(pLlsd.mediaUrl, pUdp.mediaUrl);
    EXPECT_EQ(pLlsd.mediaId, pUdp.mediaId);
    EXPECT_EQ(pLlsd.mediaAutoScale, pUdp.mediaAutoScale);
    EXPECT_EQ(pLlsd.parcelFlags, pUdp.parcelFlags);
}

// Reads the same three facts under alternative key names and value types. Handle wins over
// RegionHandle when both are present, giving 5 and not 9. Text addresses are kept as they are,
// host names included, and integers are split from the high byte: 0xC0A80102 is 192.168.1.2. A
// two-byte binary or a real number gives an empty address.
TEST(RegionMessagesTest, EnableSimulatorLlsdVariants) {
    struct Case {
        LlsdValue input;
        uint64_t handle;
        std::string ip;
        // Holds the low 16 bits of what was sent, so 0x12345 arrives as 0x2345; a missing port
        // reads as 0.
        uint16_t port;
    };
    const Case cases[] = {
        {Map({{"Handle", Int(5)}, {"IP", Bin({10, 0, 0, 1})}, {"Port", Int(13000)}}), 5, "10.0.0.1",
         13000},
        {Map({{"RegionHandle", Str("7")}, {"IP", Str("sim.example")}, {"SimPort", Int(13001)}}), 7,
         "sim.example", 13001},
        {Map({{"Handle", Int(5)}, {"RegionHandle", Int(9)}, {"IP", Int(0xC0A80102)}}), 5,
         "192.168.1.2", 0},
        {Map({{"SimIP", Int(0x0A000001)}}), 0, "10.0.0.1", 0},
        {Map({{"SimIP", Str("1.2.3.4")}}), 0, "1.2.3.4", 0},
        {Map({{"IP", Bin({10, 0})}}), 0, "", 0},
        {Map({{"IP", Real(1.0)}}), 0, "", 0},
        {Map({{"Port", Int(0x12345)}}), 0, "", 0x2345},
    };
    for (const Case& c : cases) {
        EnableSimulatorMsg m = EnableSimulatorFromLlsd(c.input);
        EXPECT_EQ(m.regionHandle, c.handle);
        EXPECT_EQ(m.simIp, c.ip);
        EXPECT_EQ(m.simPort, c.port);
    }
}

TEST(RegionMessagesTest, AddressAndHandleReadings) {
    LlsdValue shortBin = Map({{"RegionData", Map({{"SimIP", Bin({1, 2})}})}});
    EXPECT_EQ(CrossedRegionFromLlsd(shortBin).simIp, "0.0.0.0");
    LlsdValue twoElements = Map({{"Info", Map({{"Position", Arr({Real(1), Real(2)})}})}});
    // A vector with fewer than three numbers is dropped as a whole; the result is zero and not (1,
    // 2, 0).
    EXPECT_EQ(CrossedRegionFromLlsd(twoElements).position, glm::vec3(0));

    struct Case {
        LlsdValue value;
        uint64_t expected;
    };
    // Text is read like a C number: leading spaces and a plus sign are skipped, reading stops at
    // the first other character, and -1 wraps to the largest value. Text without digits, or too
    // large for 64 bits, gives 0. Binary values have the high byte first: nine bytes use the first
    // eight, five use the first four, and three give 0. Reals lose their fraction.
    const Case cases[] = {
        {Bin({0, 0, 0, 0, 0, 0, 1, 0}), 256},
        {Str("12"), 12},
        {Str("  +12abc"), 12},
        {Str("-1"), UINT64_MAX},
        {Str("x"), 0},
        {Str("99999999999999999999999"), 0},
        {Bin({1, 2, 3, 4}), 0x01020304},
        {Bin({0x28, 0, 0x20, 0x4B, 0xFF}), 0x2800204B},
        {Bin({1, 2, 3}), 0},
        {Bin({0x80, 0, 0, 0, 0, 0, 0, 1, 0xFF}), 0x8000000000000001ull},
        {Int(5), 5},
        {Real(7.9), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(LlsdAsU64(&c.value), c.expected);
    // A null pointer reads as 0, so the result of a failed key lookup can be passed on without a
    // separate test.
    EXPECT_EQ(LlsdAsU64(nullptr), 0u);
}

// Simulators send unsigned 32- and 64-bit fields of event bodies as big-endian binary values;
// every unsigned field reads that form and the integer form alike.
TEST(RegionMessagesTest, UnsignedFieldsTakeIntegerOrBinary) {
    using Read = uint64_t (*)(const LlsdValue&);
    struct Case {
        const char* field;
        Read read;
        // Not zero in any row, so a field that was not read cannot pass as a correct value.
        uint64_t expected;
        std::vector<uint8_t> binary;  // the value as the simulator sends it
    };
    const Case cases[] = {
        {"ParcelFlags",
         [](const LlsdValue& v) -> uint64_t {
             return ParcelPropertiesFromLlsd(Map({{"ParcelFlags", v}})).parcelFlags;
         },
         0x2800204B,
         {0x28, 0x00, 0x20, 0x4B}},
        {"MediaAutoScale",
         [](const LlsdValue& v) -> uint64_t {
             return ParcelPropertiesFromLlsd(Map({{"MediaAutoScale", v}})).mediaAutoScale;
         },
         1,
         {0, 0, 0, 1}},
        {"LocationID",
         [](const LlsdValue& v) -> uint64_t {
             return TeleportFinishFromLlsd(Map({{"LocationID", v}})).locationId;
         },
         4,
         {0, 0, 0, 4}},
        {"TeleportFlags",
         [](const LlsdValue& v) -> uint64_t {
             return TeleportFinishFromLlsd(Map({{"TeleportFlags", v}})).teleportFlags;
         },
         0x80000010,
         {0x80, 0, 0, 0x10}},
        {"SimAccess",
         [](const LlsdValue& v) -> uint64_t {
             return TeleportFinishFromLlsd(Map({{"SimAccess", v}})).simAccess;
         },
         13,
         {0, 0, 0, 13}},
        {"TeleportFinish SimPort",
         [](const LlsdValue& v) -> uint64_t {
             return TeleportFinishFromLlsd(Map({{"SimPort", v}})).simPort;
         },
         13000,
         {0, 0, 0x32, 0xC8}},
        {"TeleportFinish RegionHandle",
         [](const LlsdValue& v) -> uint64_t {
             return TeleportFinishFromLlsd(Map({{"RegionHandle", v}})).regionHandle;
         },
         kHandle,
         {0, 3, 0xE8, 0, 0, 4, 0x1A, 0}},
        {"CrossedRegion SimPort",
         [](const LlsdValue& v) -> uint64_t {
             // The port is nested one level down, inside RegionData, unlike the flat teleport and
             // EnableSimulator maps.
             return CrossedRegionFromLlsd(Map({{"RegionData", Map({{"SimPort", v}})}})).simPort;
         },
         13000,
         {0, 0, 0x32, 0xC8}},
        {"EnableSimulator Port",
         [](const LlsdValue& v) -> uint64_t {
             return EnableSimulatorFromLlsd(Map({{"Port", v}})).simPort;
         },
         13000,
         {0, 0, 0x32, 0xC8}},
        {"GroupPowers",
         [](const LlsdValue& v) -> uint64_t {
             // The entry carries a valid GroupID because entries without a readable one are left
             // out of the result, as the next test shows.
             const AgentGroupDataUpdateMsg m = AgentGroupDataUpdateFromLlsd(
                 Map({{"GroupData",
                       Arr({Map({{"GroupID", Str(IdOf(2).ToString())}, {"GroupPowers", v}})})}}));
             // If the group was dropped, 0 is returned, which fails the comparison with the
             // expected powers instead of indexing an empty vector.
             return m.groups.empty() ? 0 : m.groups[0].powers;
         },
         0x8000004000000021ull,
         {0x80, 0, 0, 0x40, 0, 0, 0, 0x21}},
        {"invitation timestamp",
         [](const LlsdValue& v) -> uint64_t {
             // The timestamp is two maps deep, in message_params inside instantmessage.
             return ChatterBoxInvitationFromLlsd(
                        Map({{"instantmessage",
                              Map({{"message_params", Map({{"timestamp", v}})}})}}))
                 .timestamp;
         },
         0xF0000001,
         {0xF0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(Bin(c.binary)), c.expected) << c.field << " as binary";
        // LLSD integers are signed 32-bit: a wider or high-bit value comes as its bit pattern.
        const int64_t integer = c.expected > 0xFFFFFFFFull
                                    ? static_cast<int64_t>(c.expected)
                                    : static_cast<int32_t>(static_cast<uint32_t>(c.expected));
        EXPECT_EQ(c.read(Int(integer)), c.expected) << c.field << " as integer";
        // An empty map stands for a value of an unsuitable type; the field falls back to 0 and
        // nothing is thrown.
        EXPECT_EQ(c.read(Map({})), 0u) << c.field << " of another type";
    }
}

TEST(RegionMessagesTest, EventQueueOnlyBodies) {
    // Three group entries go in. The middle one has an id that cannot be parsed, and the others
    // give their powers as an integer and as eight binary bytes.
    LlsdValue groups = Map({
        {"AgentData", Arr({Map({{"AgentID", Str(IdOf(1).ToString())}})})},
        {"GroupData", Arr({Map({{"GroupID", Str(IdOf(2).ToString())},
                                {"GroupName", Str("A")},
                                {"GroupPowers", Int(3)},
                                {"AcceptNotices", Bool(true)},
                                {"GroupInsigniaID", Str(IdOf(4).ToString())}}),
                           Map({{"GroupID", Str("not an id")}, {"GroupName", Str("B")}}),
                           Map({{"GroupID", Str(IdOf(5).ToString())},
                                {"GroupPowers", Bin({0, 0, 0, 0, 0, 0, 0, 9})}})})},
    });
    AgentGroupDataUpdateMsg g = AgentGroupDataUpdateFromLlsd(groups);
    EXPECT_EQ(g.agentId, IdOf(1));
    // The entry with the bad id is skipped without losing the ones around it, so index 1 below is
    // the third entry, with powers 9.
    ASSERT_EQ(g.groups.size(), 2u);
    EXPECT_EQ(g.groups[0].name, "A");
    EXPECT_EQ(g.groups[0].powers, 3u);
    EXPECT_TRUE(g.groups[0].acceptNotices);
    EXPECT_EQ(g.groups[0].insigniaId, IdOf(4));
    EXPECT_EQ(g.groups[1].powers, 9u);
    // This body has AgentData, as a bare map, but no GroupData, and the record comes back with a
    // null agent id.
    EXPECT_TRUE(AgentGroupDataUpdateFromLlsd(
                    Map({{"AgentData", Map({{"AgentID", Str(IdOf(1).ToString())}})}}))
                    .agentId.IsNull());

    // Session, sender name and voice are read from the top level, while the text, timestamp and
    // offline mark come from the nested message_params.
    ChatterBoxInvitationMsg inv = ChatterBoxInvitationFromLlsd(Map({
        {"session_id", Str(IdOf(1).ToString())},
        {"from_name", Str("Ann")},
        {"voice", Bool(false)},
        {"instantmessage",
         Map({{"message_params",
               Map({{"message", Str("hi")}, {"timestamp", Int(99)}, {"offline", Int(1)}})}})},
    }));
    EXPECT_EQ(inv.sessionId, IdOf(1));
    EXPECT_EQ(inv.fromName, "Ann");
    // The key was sent with the value false and the flag is still true, so the value does not
    // decide it. Reading the boolean itself would break this.
    EXPECT_TRUE(inv.voice);
    EXPECT_EQ(inv.message, "hi");
    EXPECT_EQ(inv.timestamp, 99u);
    // The offline mark arrives as the integer 1 and is turned into a boolean.
    EXPECT_TRUE(inv.offline);

    // The reply carries two session ids. The temporary one is given a different value, so a reader
    // that mixed them up would fail the check below.
    ChatterBoxSessionStartReplyMsg reply =
        ChatterBoxSessionStartReplyFromLlsd(Map({{"session_id", Str(IdOf(1).ToString())},
                                                 {"temp_session_id", Str(IdOf(2).ToString())},
                                                 {"success", Bool(true)},
                                                 {"error", Str("")}}));
    EXPECT_EQ(reply.tempSessionId, IdOf(2));
    EXPECT_TRUE(reply.success);
    ForceCloseChatterBoxSessionMsg close = ForceCloseChatterBoxSessionFromLlsd(
        Map({{"session_id", Str(IdOf(3).ToString())}, {"reason", Str("bye")}}));
    EXPECT_EQ(close.sessionId, IdOf(3));
    EXPECT_EQ(close.reason, "bye");
}

}  // namespace
}  // namespace kt::msg
