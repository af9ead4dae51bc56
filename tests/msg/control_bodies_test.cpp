/*
 * Checks the bodies of control messages byte for byte. The fixed layouts are compared with bytes
 * written out by hand, so a mistake in the encoder cannot hide behind a matching one in a decoder.
 * The longer AgentUpdate is read back field by field with MessageReader instead, which ties its
 * order to the order of the reads.
 */
#include "msg/control_bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "msg/message_reader.h"
#include "tests/msg/hex_bytes.h"

namespace kt::msg {
namespace {

using testing::Hex;
using testing::ToHex;

// The two ids share no byte value and their bytes rise steadily, so swapped ids or reversed bytes
// show up in a comparison.
const Uuid kAgent = Uuid::FromString("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
const Uuid kSession = Uuid::FromString("b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf");
const char* kAgentHex = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";
const char* kSessionHex = "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF";

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ControlBodiesTest, FixedLayoutsAreByteExact) {
    const Uuid other = Uuid::FromString("c0c1c2c3-c4c5-c6c7-c8c9-cacbcccdcecf");
    // UseCircuitCode puts the session id before the agent id, while the other bodies that carry
    // both start with the agent. Integers such as 0x04030201 have four different bytes to expose a
    // wrong byte order.
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"UseCircuitCode", EncodeUseCircuitCode(1, kSession, kAgent),
         Concat({Hex("01 00 00 00"), Hex(kSessionHex), Hex(kAgentHex)})},
        {"agent block", EncodeAgentSession(kAgent, kSession),
         Concat({Hex(kAgentHex), Hex(kSessionHex)})},
        {"agent block and U32", EncodeAgentSessionU32(kAgent, kSession, 0x04030201),
         Concat({Hex(kAgentHex), Hex(kSessionHex), Hex("01 02 03 04")})},
        {"agent block and UUID", EncodeAgentSessionUuid(kAgent, kSession, other),
         Concat({Hex(kAgentHex), Hex(kSessionHex),
                 Hex("C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF")})},
        {"empty", EncodeEmptyBody(), {}},
        {"CompletePingCheck", EncodeCompletePingCheck(0xC8), Hex("C8")},
        {"PacketAck", EncodePacketAck(), Hex("00")},
        {"AgentThrottle", EncodeAgentThrottle(kAgent, kSession, 0x11223344, 1, kDefaultThrottles),
         Concat({Hex(kAgentHex), Hex(kSessionHex), Hex("44 33 22 11 01 00 00 00 1C"),
                 // 1e6, 1.5e6, 5e5, 5e5, 1e6, 1e6, 1e6 as little-endian floats
                 Hex("00 24 74 49 00 1B B7 49 00 24 F4 48 00 24 F4 48"
                     " 00 24 74 49 00 24 74 49 00 24 74 49")})},
    };
    // Compared as text, so a failure prints readable bytes.
    for (const Case& c : cases) EXPECT_EQ(ToHex(c.body), ToHex(c.expected)) << c.what;
    // Two ids (32), two U32 values (8), a count byte and seven floats (28) make 69. The count at
    // offset 40 gives the length in bytes, 28, not the number of floats.
    EXPECT_EQ(EncodeAgentThrottle(kAgent, kSession, 1, 1, kDefaultThrottles).size(), 69u);
    EXPECT_EQ(EncodeAgentThrottle(kAgent, kSession, 1, 1, kDefaultThrottles)[40], 28);
}

TEST(ControlBodiesTest, AgentUpdateWritesEveryFieldInOrderWithoutW) {
    AgentUpdateBody update;
    update.agentId = kAgent;
    update.sessionId = kSession;
    // glm::quat takes w first, so this is w 0.8 and z 0.6.
    update.bodyRotation = glm::quat(0.8f, 0.0f, 0.0f, 0.6f);
    update.headRotation = glm::quat(-0.8f, 0.0f, 0.6f, 0.0f);  // negative w: sent negated
    update.state = 3;
    update.cameraCenter = {128.0f, 64.0f, 25.5f};
    update.cameraAt = {0.0f, 1.0f, 0.0f};
    update.cameraLeft = {-1.0f, 0.0f, 0.0f};
    update.cameraUp = {0.0f, 0.0f, 1.0f};
    update.far = 96.0f;
    update.controlFlags = 0x00000401;
    update.flags = 2;
    std::vector<uint8_t> body = EncodeAgentUpdate(update);
    // 32 for the ids, 24 for the rotations, 1 for the state, 48 for the camera, 4 for far, 4 for
    // the control flags and 1 for the flags.
    ASSERT_EQ(body.size(), 114u);

    MessageReader reader(body);
    EXPECT_EQ(reader.ReadUuid(), kAgent);
    EXPECT_EQ(reader.ReadUuid(), kSession);
    glm::vec3 bodyXyz = ReadVector3(reader);
    glm::vec3 headXyz = ReadVector3(reader);
    EXPECT_EQ(bodyXyz, glm::vec3(0.0f, 0.0f, 0.6f));
    // Negating all four parts keeps the same rotation and makes w positive, so y 0.6 arrives as
    // -0.6 and a reader can rebuild w as a non-negative root.
    EXPECT_EQ(headXyz, glm::vec3(0.0f, -0.6f, 0.0f));
    EXPECT_EQ(reader.ReadU8(), 3);
    EXPECT_EQ(ReadVector3(reader), glm::vec3(128.0f, 64.0f, 25.5f));
    EXPECT_EQ(ReadVector3(reader), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(ReadVector3(reader), glm::vec3(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(ReadVector3(reader), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(reader.ReadF32(), 96.0f);
    EXPECT_EQ(reader.ReadU32(), 0x401u);
    EXPECT_EQ(reader.ReadU8(), 2);
    // Nothing may follow the last field.
    EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
}  // namespace kt::msg
