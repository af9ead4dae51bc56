/*
 * Feeds hand-built bodies to the decoders for terse updates, cached updates, object properties,
 * avatar animations and layer data. The helpers build headers and blocks with ByteBuilder, and the
 * tests then cut or alter them. Two kinds of failure are kept apart: an incomplete region header
 * or layer body throws std::runtime_error, while a cut inside a list keeps the finished entries
 * and prints a notice. That is why several tests capture stdout around the decode call.
 */
#include "msg/object_messages.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;

// Builds the 11 bytes (8 + 2 + 1) that precede the blocks. The count is written as given and not
// checked against what is appended, so a test can promise more blocks than it supplies.
ByteBuilder RegionHeader(uint8_t count) {
    ByteBuilder b;
    b.U64(0x0003E80000041A00ull).U16(0).U8(count);
    return b;
}

// Terse motion data: local id, state, avatar flag, then `after` bytes.
std::vector<uint8_t> TerseMotion(uint32_t localId, uint8_t avatar,
                                 const std::vector<uint8_t>& after) {
    // Six bytes come before `after`, so the full form with a plane is 60 bytes long.
    ByteBuilder b;
    b.U32(localId).U8(0).U8(avatar).Bytes(after);
    return b;
}

// Gives 38 bytes, or 54 with the 16-byte plane in front. The vectors after the position are 16-bit
// steps over a fixed range, and the extreme values 0 and 65535 are used because they decode
// exactly to the ends of it.
std::vector<uint8_t> FullMotionAfterFlag(bool collisionPlane) {
    ByteBuilder b;
    if (collisionPlane) b.Zeros(16);
    b.Vec3(10, 20, 30);                         // position
    b.U16(0).U16(65535).U16(32768);             // velocity
    b.U16(1).U16(2).U16(3);                     // acceleration (passed over)
    // The order is x, y, z, w, so x decodes to 1, z to -1 and w to 1.
    b.U16(65535).U16(32768).U16(0).U16(65535);  // rotation
    b.U16(65535).U16(0).U16(32768);             // angular velocity
    return b;
}

// Checks each range at its ends: 0 and 65535 become -128 and 128 for velocity, -1 and 1 for
// rotation, -64 and 64 for angular velocity. The position is sent as plain floats and must match
// exactly, which also shows that the 16 plane bytes were skipped.
TEST(TerseUpdateTest, FullEntryWithCollisionPlane) {
    std::vector<uint8_t> after = FullMotionAfterFlag(true);
    ASSERT_EQ(after.size(), 54u);
    ByteBuilder body = RegionHeader(1);
    body.V1(TerseMotion(5, 1, after)).V2({});
    TerseUpdateMsg msg = DecodeTerseUpdateMsg(body);
    EXPECT_EQ(msg.regionHandle, 0x0003E80000041A00ull);
    ASSERT_EQ(msg.objects.size(), 1u);
    const TerseUpdateEntry& e = msg.objects[0];
    EXPECT_EQ(e.localId, 5u);
    EXPECT_EQ(e.position, glm::vec3(10, 20, 30));
    EXPECT_FLOAT_EQ(e.velocity.x, -128.0f);
    EXPECT_FLOAT_EQ(e.velocity.y, 128.0f);
    EXPECT_FLOAT_EQ(e.rotation.x, 1.0f);
    EXPECT_FLOAT_EQ(e.rotation.z, -1.0f);
    EXPECT_FLOAT_EQ(e.rotation.w, 1.0f);
    EXPECT_FLOAT_EQ(e.angularVelocity.x, 64.0f);
    EXPECT_FLOAT_EQ(e.angularVelocity.y, -64.0f);
    EXPECT_TRUE(e.hasRotation);
}

// Motion data may end early without spoiling the message. Parts that were not reached keep their
// defaults, and only data too short for the four-byte local id yields no entry.
TEST(TerseUpdateTest, ShortMotionData) {
    struct Case {
        std::vector<uint8_t> motion;
        size_t entries;
        bool position;
        bool rotation;
    };
    std::vector<uint8_t> full = FullMotionAfterFlag(true);
    // Plane, position, velocity and acceleration take 16 + 12 + 6 + 6 = 40 bytes, so 44 bytes end
    // halfway through the eight-byte rotation.
    std::vector<uint8_t> upToVelocity(full.begin(), full.begin() + 44);
    // Twelve bytes of position and three of velocity. The avatar flag is set in the case that uses
    // this, but fewer than 16 bytes follow it, so no plane is skipped and the position is read at
    // once.
    std::vector<uint8_t> positionOnly(full.begin() + 16, full.begin() + 31);  // 15 bytes after flag
    const Case cases[] = {
        {{1, 2, 3}, 0, false, false},
        {{5, 0, 0, 0}, 1, false, false},
        {TerseMotion(5, 1, upToVelocity), 1, true, false},
        {TerseMotion(5, 1, positionOnly), 1, true, false},
    };
    for (const Case& c : cases) {
        ByteBuilder body = RegionHeader(2);
        // The second block has id 9. Finding it afterwards shows that the decoder moves on by the
        // block's stated length and not by how much of the motion it could use.
        body.V1(c.motion).V2({}).V1(TerseMotion(9, 0, {})).V2({});
        TerseUpdateMsg msg = DecodeTerseUpdateMsg(body);
        ASSERT_EQ(msg.objects.size(), c.entries + 1) << c.motion.size();
        const TerseUpdateEntry& e = msg.objects[0];
        // With no entry from the first block, objects[0] is already the one with id 9, so the
        // checks below do not apply.
        if (c.entries == 0) continue;
        EXPECT_EQ(e.localId, 5u);
        EXPECT_EQ(e.position == glm::vec3(10, 20, 30), c.position);
        EXPECT_EQ(e.rotation == glm::quat(1, 0, 0, 0), !c.rotation);
        // True even though the rotation is still the identity here, so the flag doesn't tell
        // whether rotation bytes were present.
        EXPECT_TRUE(e.hasRotation);
        EXPECT_EQ(msg.objects[1].localId, 9u);
    }
}

// The first four bytes are dropped only when they state the size of the rest, in either byte
// order: 00 00 00 06 and 06 00 00 00 both match six bytes. With 7 the word does not match and all
// ten bytes stay. A zero word with nothing behind it is also kept.
TEST(TerseUpdateTest, TextureEntryLengthWord) {
    struct Case {
        std::vector<uint8_t> te;
        size_t keptSize;
    };
    const Case cases[] = {
        {{0, 0, 0, 6, 1, 2, 3, 4, 5, 6}, 6},
        {{6, 0, 0, 0, 1, 2, 3, 4, 5, 6}, 6},
        {{0, 0, 0, 7, 1, 2, 3, 4, 5, 6}, 10},
        {{0, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        ByteBuilder body = RegionHeader(1);
        body.V1(TerseMotion(5, 0, {})).V2(c.te);
        EXPECT_EQ(DecodeTerseUpdateMsg(body).objects.at(0).textureEntry.size(), c.keptSize);
    }
}

// The last entry counts as soon as its motion block is complete; a texture block that is absent,
// or too short to hold its own length, leaves textureEntry empty.
TEST(TerseUpdateTest, MissingTextureEntryAtEnd) {
    ByteBuilder body = RegionHeader(1);
    body.V1(TerseMotion(5, 0, {}));
    ASSERT_EQ(DecodeTerseUpdateMsg(body).objects.size(), 1u);
    body.U8(7);  // a lone byte is consumed; the entry is the same
    TerseUpdateMsg msg = DecodeTerseUpdateMsg(body);
    ASSERT_EQ(msg.objects.size(), 1u);
    EXPECT_TRUE(msg.objects[0].textureEntry.empty());
}

// Two blocks of 12 bytes are promised but only 20 bytes follow, so the second block lacks its last
// word. It is dropped whole and the first is kept.
TEST(ObjectUpdateCachedTest, CutBlockStopsEarly) {
    ByteBuilder body = RegionHeader(2);
    body.U32(1).U32(2).U32(3).U32(4).U32(5);
    testing::internal::CaptureStdout();
    ObjectUpdateCachedMsg msg = DecodeObjectUpdateCachedMsg(body);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ObjectUpdateParser: truncated/malformed cached data, stopping early "
              "(MessageReader: read past end of buffer)\n");
    ASSERT_EQ(msg.objects.size(), 1u);
    EXPECT_EQ(msg.objects[0].localId, 1u);
    EXPECT_EQ(msg.objects[0].crc, 2u);
    EXPECT_EQ(msg.objects[0].updateFlags, 3u);
    // Ten bytes are one short of the header. Without a region handle and count there is nothing to
    // keep, so this throws instead of printing.
    EXPECT_THROW(DecodeObjectUpdateCachedMsg(std::vector<uint8_t>(10, 0)), std::runtime_error);
    EXPECT_THROW(DecodeTerseUpdateMsg(std::vector<uint8_t>(10, 0)), std::runtime_error);
}

// Builds one block in wire order. Signed values are cast to uint32_t, which keeps their bits, so
// the decoder must turn them back into -5 and -10. The name carries an explicit NUL that must not
// show up in the decoded string.
std::vector<uint8_t> PropertiesBlock(const std::string& name) {
    ByteBuilder b;
    b.Id(IdOf(1)).Id(IdOf(2)).Id(IdOf(3)).Id(IdOf(4)).U64(1234567890123ull);
    b.U32(0x7FFFFFFF)
        .U32(0x1)
        .U32(0x2)
        .U32(0x3)
        .U32(0x4)
        .U32(static_cast<uint32_t>(-5))
        .U8(2)
        .U32(static_cast<uint32_t>(-10))
        .U8(9)
        .U8(9)
        .U8(9)
        .U32(7)
        .S16(-3);
    b.Id(IdOf(5)).Id(IdOf(6)).Id(IdOf(7)).Id(IdOf(8));
    b.V1Text(name + std::string(1, '\0')).V1Text("desc").V1Text("Touch").V1Text("Sit").V1({1, 2});
    return b;
}

// Two blocks in a row check the size of each field, since "Table" is found only if the whole first
// block, including its last unnamed bytes, was consumed.
TEST(ObjectPropertiesTest, BlocksAndCuts) {
    ByteBuilder body;
    body.U8(2).Bytes(PropertiesBlock("Chair")).Bytes(PropertiesBlock("Table"));
    std::vector<ObjectPropertiesMsg> list = DecodeObjectPropertiesMsg(body);
    ASSERT_EQ(list.size(), 2u);
    const ObjectPropertiesMsg& p = list[0];
    EXPECT_EQ(p.objectId, IdOf(1));
    EXPECT_EQ(p.groupId, IdOf(4));
    EXPECT_EQ(p.creationDate, 1234567890123ull);
    EXPECT_EQ(p.baseMask, 0x7FFFFFFFu);
    EXPECT_EQ(p.nextOwnerMask, 0x4u);
    EXPECT_EQ(p.ownershipCost, -5);
    EXPECT_EQ(p.saleType, 2);
    EXPECT_EQ(p.salePrice, -10);
    EXPECT_EQ(p.category, 7u);
    EXPECT_EQ(p.inventorySerial, -3);
    EXPECT_EQ(p.lastOwnerId, IdOf(8));
    EXPECT_EQ(p.name, "Chair");
    EXPECT_EQ(p.description, "desc");
    EXPECT_EQ(p.touchName, "Touch");
    EXPECT_EQ(p.sitName, "Sit");
    EXPECT_EQ(list[1].name, "Table");

    // An empty body, or a count with no bytes behind it, gives an empty list without a notice.
    EXPECT_TRUE(DecodeObjectPropertiesMsg({}).empty());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(DecodeObjectPropertiesMsg(std::vector<uint8_t>{2}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The cut touches only the end of the second block, after its name, yet the whole block is
    // discarded: a properties entry is complete or absent.
    std::vector<uint8_t> cut = body;
    cut.resize(cut.size() - 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecodeObjectPropertiesMsg(cut).size(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Messages: truncated ObjectProperties, stopping early"),
              std::string::npos);
}

// Builds the body up in stages to show where it may end. Ending right after the sender id prints a
// notice but keeps the id; ending after the animation list is accepted silently.
TEST(AvatarAnimationTest, EndPoints) {
    ByteBuilder base;
    base.Id(IdOf(0xA1));
    testing::internal::CaptureStdout();
    AvatarAnimationMsg msg = DecodeAvatarAnimationMsg(base);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AvatarAnimation: truncated/malformed body, using what was parsed so far "
              "(MessageReader: read past end of buffer)\n");
    EXPECT_EQ(msg.senderId, IdOf(0xA1));
    EXPECT_TRUE(msg.animations.empty());

    ByteBuilder anims = base;
    anims.U8(2).Id(IdOf(0xB1)).U32(7).Id(IdOf(0xB2)).U32(8);
    testing::internal::CaptureStdout();
    msg = DecodeAvatarAnimationMsg(anims);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(msg.animations.size(), 2u);
    EXPECT_EQ(msg.animations[1].animId, IdOf(0xB2));
    EXPECT_EQ(msg.animations[1].sequenceId, 8);

    ByteBuilder full = anims;
    // The bytes behind the source id form one more block, whose content is not checked here.
    full.U8(1).Id(IdOf(0xC1)).U8(1).V1({1, 2, 3});
    msg = DecodeAvatarAnimationMsg(full);
    ASSERT_EQ(msg.sourceIds.size(), 1u);
    EXPECT_EQ(msg.sourceIds[0], IdOf(0xC1));

    // The second animation has its id but no sequence number, so just the first survives and a
    // notice is printed.
    ByteBuilder cutEntry = base;
    cutEntry.U8(2).Id(IdOf(0xB1)).U32(7).Id(IdOf(0xB2));
    testing::internal::CaptureStdout();
    msg = DecodeAvatarAnimationMsg(cutEntry);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(msg.animations.size(), 1u);
}

// Layer data has no partial result. It throws both when the two-byte length is cut and when the
// length, here 5, exceeds the single byte that follows.
TEST(LayerDataTest, ReadsTypeAndPayload) {
    ByteBuilder body;
    body.U8(0x4C).V2({1, 2, 3});
    LayerDataMsg msg = DecodeLayerDataMsg(body);
    EXPECT_EQ(msg.layerType, 0x4C);
    EXPECT_EQ(msg.data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_THROW(DecodeLayerDataMsg(std::vector<uint8_t>{0x4C, 5}), std::runtime_error);
    EXPECT_THROW(DecodeLayerDataMsg(std::vector<uint8_t>{0x4C, 5, 0, 1}), std::runtime_error);
}

// Runs valid bodies, cut at each length and with single bits flipped, through three decoders. Each
// body also goes to the decoders it was not built for, which gives them plausible but wrong
// lengths and counts.
TEST(ObjectMessagesTest, PrefixesAndFlipsNeverCrash) {
    ByteBuilder terse = RegionHeader(2);
    terse.V1(TerseMotion(5, 1, FullMotionAfterFlag(true)))
        .V2({0, 0, 0, 2, 1, 1})
        .V1(TerseMotion(6, 0, {}))
        .V2({});
    ByteBuilder props;
    props.U8(1).Bytes(PropertiesBlock("x"));
    ByteBuilder anim;
    anim.Id(IdOf(1)).U8(1).Id(IdOf(2)).U32(1).U8(1).Id(IdOf(3)).U8(1).V1({1});
    // The fixed seed makes a failing flip repeatable.
    std::mt19937 rng(99);
    testing::internal::CaptureStdout();
    for (const std::vector<uint8_t>& body : {terse.bytes(), props.bytes(), anim.bytes()}) {
        for (size_t n = 0; n <= body.size(); ++n) {
            std::span<const uint8_t> prefix(body.data(), n);
            try {
                DecodeTerseUpdateMsg(prefix);
            } catch (const std::runtime_error&) {
                // Past the 11-byte header a terse update must return what it has. The other two
                // decoders sit outside the try block, so an exception from them at any length
                // fails the test.
                EXPECT_LT(n, 11u);
            }
            DecodeObjectPropertiesMsg(prefix);
            DecodeAvatarAnimationMsg(prefix);
        }
        for (int i = 0; i < 1000; ++i) {
            std::vector<uint8_t> flipped = body;
            // Changes one bit and leaves the length alone, so counts and length fields go wrong
            // while the buffer stays the same size.
            flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            try {
                DecodeTerseUpdateMsg(flipped);
            } catch (const std::runtime_error&) {
            }
            DecodeObjectPropertiesMsg(flipped);
            DecodeAvatarAnimationMsg(flipped);
        }
    }
    // Ends the capture started above and discards the notices, which are expected in large
    // numbers.
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kt::msg
