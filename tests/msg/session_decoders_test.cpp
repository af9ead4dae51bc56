/*
 * Builds message bodies by hand and checks both the decoded fields and the lengths at which a body
 * may end. The larger tests extend copies of a base body step by step, then run one loop over
 * accepted and rejected cases. A body that stops before an optional part decodes with that part
 * empty or zero, while a cut inside a required value throws std::runtime_error. The tests share no
 * state, so their order does not matter.
 */
#include "msg/session_decoders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "msg/message_writer.h"
#include "msg/update_decoders.h"
#include "tests/msg/hex_bytes.h"

namespace kt::msg {
namespace {

using testing::Hex;

// A RegionHandshake body up to and including the region id.
std::vector<uint8_t> HandshakeThroughRegionId() {
    std::vector<uint8_t> b;
    WriteU32(b, 0x01020304);
    WriteU8(b, 21);
    WriteVariable1String(b, "Isle");
    b.insert(b.end(), 16, 0x11);  // owner
    WriteU8(b, 1);
    WriteF32(b, 20.5f);
    WriteF32(b, 2.0f);
    b.insert(b.end(), 16, 0x22);  // cache id
    b.insert(b.end(), 64, 0x33);  // base textures, skipped
    // The four ids start with 0x40 to 0x43, so ids read out of order fail the terrainDetail check.
    for (uint8_t i = 0; i < 4; ++i) b.insert(b.end(), 16, static_cast<uint8_t>(0x40 + i));
    // One run of floats 0 to 7 covers two arrays: 0 to 3 must land in terrainStartHeight and 4 to
    // 7 in terrainHeightRange.
    for (int i = 0; i < 8; ++i) WriteF32(b, static_cast<float>(i));
    b.insert(b.end(), 16, 0x55);  // region id
    return b;
}

TEST(SessionDecodersTest, RegionHandshakeReadsEveryFieldAndItsEndPoints) {
    const std::vector<uint8_t> base = HandshakeThroughRegionId();
    std::vector<uint8_t> withTexts = base;
    WriteU32(withTexts, 1);
    WriteU32(withTexts, 2);
    for (const char* t : {"a", "b", "c"}) WriteVariable1String(withTexts, t);
    std::vector<uint8_t> withProtocols = withTexts;
    WriteU8(withProtocols, 2);
    WriteU64(withProtocols, 7);
    // Only the second value of the first entry is expected in regionProtocols; 7, 9 and 10 expose
    // a wrong offset or a later entry overwriting it.
    WriteU64(withProtocols, 0xAABBCCDD11223344ull);
    WriteU64(withProtocols, 9);
    WriteU64(withProtocols, 10);
    // The count claims three entries but one follows. Running out exactly between entries is
    // accepted, and the 5 from that entry is kept.
    std::vector<uint8_t> countBeyondBody = withTexts;
    WriteU8(countBeyondBody, 3);
    WriteU64(countBeyondBody, 1);
    WriteU64(countBeyondBody, 5);
    // One byte past a whole entry makes it a cut entry, which must throw although the first entry
    // was readable.
    std::vector<uint8_t> partialEntry = countBeyondBody;
    partialEntry.push_back(0);

    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        bool ok;
        uint64_t protocols;
    } cases[] = {
        {"ends after the region id", base, true, 0},
        {"ends after the texts", withTexts, true, 0},
        {"two protocol entries", withProtocols, true, 0xAABBCCDD11223344ull},
        {"count beyond the body", countBeyondBody, true, 5},
        {"partial entry", partialEntry, false, 0},
        {"cut inside the region id", std::vector<uint8_t>(base.begin(), base.end() - 1), false, 0},
        {"empty", {}, false, 0},
    };
    for (const Case& c : cases) {
        if (!c.ok) {
            EXPECT_THROW(DecodeRegionHandshakeMsg(c.body), std::runtime_error) << c.what;
            continue;
        }
        RegionHandshakeMsg m = DecodeRegionHandshakeMsg(c.body);
        EXPECT_EQ(m.regionProtocols, c.protocols) << c.what;
        EXPECT_EQ(m.regionFlags, 0x01020304u);
        EXPECT_EQ(m.simAccess, 21);
        EXPECT_EQ(m.simName, "Isle");
        EXPECT_EQ(m.simOwner.bytes[0], 0x11);
        EXPECT_TRUE(m.isEstateManager);
        EXPECT_EQ(m.waterHeight, 20.5f);
        EXPECT_EQ(m.billableFactor, 2.0f);
        EXPECT_EQ(m.cacheId.bytes[15], 0x22);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.terrainDetail[i].bytes[0], 0x40 + i);
            EXPECT_EQ(m.terrainStartHeight[i], static_cast<float>(i));
            EXPECT_EQ(m.terrainHeightRange[i], static_cast<float>(i + 4));
        }
        EXPECT_EQ(m.regionId.bytes[0], 0x55);
    }
}

TEST(SessionDecodersTest, AgentMovementCompleteChannelIsOptional) {
    std::vector<uint8_t> base;
    base.insert(base.end(), 16, 0x01);
    base.insert(base.end(), 16, 0x02);
    for (float f : {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 0.0f}) WriteF32(base, f);
    WriteU64(base, 0x000F000000100000ull);
    WriteU32(base, 99);
    // The base is 68 bytes: two 16-byte ids, six floats, a 64-bit handle and a 32-bit timestamp. A
    // 69th byte cannot hold the channel's two-byte length, so it is ignored.
    std::vector<uint8_t> stray = base;
    stray.push_back(7);
    std::vector<uint8_t> withChannel = base;
    WriteVariable2String(withChannel, "Sim 1.0");
    // Here the length is present and promises one byte more than remains, so the cut is an error,
    // unlike the stray byte.
    std::vector<uint8_t> cutChannel = withChannel;
    cutChannel.pop_back();
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        bool ok;
        std::string channel;
    } cases[] = {
        {"ends after the timestamp", base, true, ""},
        {"one stray byte", stray, true, ""},
        {"channel", withChannel, true, "Sim 1.0"},
        {"channel cut", cutChannel, false, ""},
        {"timestamp cut", std::vector<uint8_t>(base.begin(), base.end() - 1), false, ""},
    };
    for (const Case& c : cases) {
        if (!c.ok) {
            EXPECT_THROW(DecodeAgentMovementCompleteMsg(c.body), std::runtime_error) << c.what;
            continue;
        }
        AgentMovementCompleteMsg m = DecodeAgentMovementCompleteMsg(c.body);
        EXPECT_EQ(m.channelVersion, c.channel) << c.what;
        EXPECT_EQ(m.agentId.bytes[0], 1);
        EXPECT_EQ(m.sessionId.bytes[0], 2);
        EXPECT_EQ(m.position, glm::vec3(1, 2, 3));
        EXPECT_EQ(m.lookAt, glm::vec3(0, 1, 0));
        EXPECT_EQ(m.regionHandle, 0x000F000000100000ull);
        EXPECT_EQ(m.timestamp, 99u);
    }
}

TEST(SessionDecodersTest, StartPingCheckNeedsFiveBytes) {
    std::vector<uint8_t> five = Hex("2A 00 00 00 00");
    EXPECT_EQ(DecodeStartPingCheckMsg(five), 0x2A);
    // Only the first byte is returned, yet the four behind it must be present.
    std::vector<uint8_t> four = Hex("2A 00 00 00");
    EXPECT_THROW(DecodeStartPingCheckMsg(four), std::runtime_error);
}

// The body is a count byte followed by little-endian 32-bit values, and the count is only an upper
// limit: 03 with two values gives {1, 2}. A value cut after two of its four bytes throws, as does
// a body without the count byte.
TEST(UpdateDecodersTest, U32ListStopsCleanlyBetweenValuesOnly) {
    struct Case {
        const char* bytes;
        bool ok;
        std::vector<uint32_t> values;
    } cases[] = {
        {"02 01 00 00 00 02 00 00 00", true, {1, 2}},
        {"03 01 00 00 00 02 00 00 00", true, {1, 2}},  // body ends before the third
        {"00", true, {}},
        {"05", true, {}},
        {"02 01 00 00 00 02 00", false, {}},  // second value cut
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body = Hex(c.bytes);
        if (!c.ok) {
            EXPECT_THROW(DecodeU32List(body), std::runtime_error) << c.bytes;
            continue;
        }
        EXPECT_EQ(DecodeU32List(body), c.values) << c.bytes;
        EXPECT_EQ(DecodeKillObjectMsg(body).localIds, c.values) << c.bytes;
    }
}

}  // namespace
}  // namespace kt::msg
