/*
 * Tests decoding of full and compressed object updates, along with the two parsers they depend on:
 * DecodeObjectData, which picks a motion layout from the length of its input, and ParseNameValues.
 * Bodies come from spec structs whose defaults are filled in by the writer helpers, so a test sets
 * just the fields it is about. A header shorter than 11 bytes throws, while a broken object ends
 * the list with a notice on stdout and leaves the earlier objects in place.
 */
#include "msg/object_update.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "grid/byte_builder.h"
#include "tests/support/object_update_writer.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::CompressedBody;
using test::CompressedData;
using test::CompressedSpec;
using test::FullBlock;
using test::FullBlockSpec;
using test::FullBody;
using test::IdOf;

// Builds an extra-parameter list with one entry: a count byte, a 16-bit type, a 32-bit length and
// the data. An id of 16 bytes and the kind byte need 17 bytes; below that the data is just zeros
// and `kind` is not written.
std::vector<uint8_t> SculptParam(uint16_t type, uint32_t length, uint8_t kind) {
    ByteBuilder p;
    p.U8(1).U16(type).U32(length);
    if (length >= 17) {
        p.Id(IdOf(0x5C)).U8(kind).Zeros(length - 17);
    } else {
        p.Zeros(length);
    }
    return p;
}

// Decodes a block with the optional parts filled in. Values not set here, such as local id 7 and
// scale (1, 2, 3), come from the FullBlock helper, so changing its defaults means changing these
// expectations.
TEST(ObjectUpdateTest, FullBlockFields) {
    FullBlockSpec spec;
    // Twelve bytes select the layout that holds a position and nothing else.
    spec.objectData = ByteBuilder().Vec3(10, 20, 30);
    // The value is all that follows the fourth space, so the title keeps the space inside "The
    // Analyst".
    spec.nameValues =
        "FirstName STRING RW SV Ada\nLastName STRING RW SV Lovelace\nTitle STRING RW SV The "
        "Analyst";
    spec.hoverText = {'H', 'i', 0};
    spec.extraParams = SculptParam(0x30, 17, 1);
    // Four single bytes and three floats, 16 bytes in all; the last float is the rate.
    spec.textureAnim = ByteBuilder().U8(1).U8(255).U8(4).U8(2).F32(0.5f).F32(1.5f).F32(2.5f);
    ObjectUpdateMsg msg = DecodeObjectUpdateMsg(FullBody({FullBlock(spec)}, 1));
    EXPECT_EQ(msg.regionHandle, 0x0003E80000041A00ull);
    ASSERT_EQ(msg.objects.size(), 1u);
    const ObjectUpdateEntry& e = msg.objects[0];
    EXPECT_EQ(e.localId, 7u);
    EXPECT_EQ(e.state, 3);
    EXPECT_EQ(e.fullId, IdOf(0xF1));
    EXPECT_EQ(e.pcode, 9);
    EXPECT_EQ(e.clickAction, 2);
    EXPECT_EQ(e.scale, glm::vec3(1, 2, 3));
    EXPECT_EQ(e.position, glm::vec3(10, 20, 30));
    EXPECT_EQ(e.parentId, 5u);
    EXPECT_EQ(e.updateFlags, 0x1234u);
    EXPECT_EQ(e.volume.pathCurve, 16);
    EXPECT_EQ(e.volume.profileCurve, 1);
    EXPECT_EQ(e.volume.pathBegin, 10);
    EXPECT_EQ(e.volume.pathEnd, 20);
    EXPECT_EQ(e.volume.pathScaleY, 150);
    EXPECT_EQ(e.volume.pathShearX, -1);
    EXPECT_EQ(e.volume.pathRevolutions, 7);
    EXPECT_EQ(e.volume.pathSkew, 8);
    EXPECT_EQ(e.volume.profileHollow, 50);
    EXPECT_EQ(e.textureEntry.size(), 16u);
    EXPECT_EQ(e.textureAnim.face, 255);
    EXPECT_EQ(e.textureAnim.rate, 2.5f);
    EXPECT_EQ(e.firstName, "Ada");
    EXPECT_EQ(e.lastName, "Lovelace");
    EXPECT_EQ(e.title, "The Analyst");
    EXPECT_EQ(e.text, "Hi");
    EXPECT_EQ(e.textColor, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(e.sculptId, IdOf(0x5C));
    EXPECT_EQ(e.sculptType, 1);
    EXPECT_EQ(e.ownerId, IdOf(0x0E));
}

// The bytes come with a length, so the NUL is optional: "abc" without one must not lose its c, and
// a lone NUL gives an empty text.
TEST(ObjectUpdateTest, HoverTextDropsOnlyATrailingNul) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""}, {{0}, ""}, {{'a'}, "a"}, {{'a', 'b', 'c'}, "abc"}, {{'a', 'b', 0}, "ab"}};
    for (const Case& c : cases) {
        FullBlockSpec spec;
        spec.hoverText = c.bytes;
        EXPECT_EQ(DecodeObjectUpdateMsg(FullBody({FullBlock(spec)}, 1)).objects.at(0).text, c.text);
    }
}

// The kind decides which id is filled. Kind 5 sets meshId and leaves sculptId null and sculptType
// 0; kind 1 does the reverse and stores the type.
TEST(ObjectUpdateTest, SculptAndMeshParameters) {
    struct Case {
        std::vector<uint8_t> params;
        bool mesh;
        bool sculpt;
        uint8_t sculptType;
    };
    const Case cases[] = {
        {SculptParam(0x30, 17, 5), true, false, 0},
        {SculptParam(0x30, 17, 0x45), true, false, 0},  // modifier bits above the kind
        {SculptParam(0x30, 17, 1), false, true, 1},
        {SculptParam(0x30, 16, 1), false, false, 0},                // too short to carry an id
        {SculptParam(0x20, 17, 1), false, false, 0},                // another parameter
        {ByteBuilder().U8(2).U16(0x30).U32(100), false, false, 0},  // cut: ends quietly
    };
    for (const Case& c : cases) {
        FullBlockSpec spec;
        spec.extraParams = c.params;
        const ObjectUpdateEntry e =
            DecodeObjectUpdateMsg(FullBody({FullBlock(spec)}, 1)).objects.at(0);
        EXPECT_EQ(!e.meshId.IsNull(), c.mesh);
        EXPECT_EQ(!e.sculptId.IsNull(), c.sculpt);
        EXPECT_EQ(e.sculptType, c.sculptType);
    }
}

// The count of 3 is too high in both bodies. Ending exactly between blocks is accepted silently,
// but half a block causes a notice; either way the two complete objects are returned.
TEST(ObjectUpdateTest, TruncationKeepsCompleteBlocks) {
    std::vector<uint8_t> block = FullBlock({});
    std::vector<uint8_t> exact = FullBody({block, block}, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecodeObjectUpdateMsg(exact).objects.size(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::vector<uint8_t> half(block.begin(), block.begin() + block.size() / 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DecodeObjectUpdateMsg(FullBody({block, block, half}, 3)).objects.size(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ObjectUpdateParser: truncated/malformed object data, stopping early "
              "(MessageReader: read past end of buffer)\n");
}

// Ten bytes are one short of the header and throw in both decoders. Eleven bytes with a count of
// zero are a valid message with no objects.
TEST(ObjectUpdateTest, HeaderEndPoints) {
    std::vector<uint8_t> ten(10, 0);
    EXPECT_THROW(DecodeObjectUpdateMsg(ten), std::runtime_error);
    EXPECT_THROW(DecodeObjectUpdateCompressedMsg(ten), std::runtime_error);
    std::vector<uint8_t> eleven = FullBody({}, 0);
    ASSERT_EQ(eleven.size(), 11u);
    ObjectUpdateMsg msg = DecodeObjectUpdateMsg(eleven);
    EXPECT_EQ(msg.regionHandle, 0x0003E80000041A00ull);
    EXPECT_TRUE(msg.objects.empty());
}

// The data names no layout, so its length selects one, and the length decides how many bytes to
// skip before the position, whether a velocity follows and whether another vector lies between it
// and the rotation. The cases sit on and next to those lengths, so a shifted boundary fails.
TEST(ObjectDataTest, LayoutByLength) {
    const glm::vec3 pos(1, 2, 3), vel(4, 5, 6);
    // The fields a layout reads, then padding up to the layout's exact length.
    auto motion = [&](size_t total, size_t skip, bool withVelocity, bool skipVector,
                      bool rotation) {
        ByteBuilder b;
        b.Zeros(skip).Vec3(pos.x, pos.y, pos.z);
        if (withVelocity) b.Vec3(vel.x, vel.y, vel.z);
        // An extra vector between velocity and rotation. If it were not passed over, 9 would turn
        // up as the rotation.
        if (skipVector) b.Vec3(9, 9, 9);
        // Only x, y, z are stored; w follows from unit length: sqrt(1 - 0.6 * 0.6) = 0.8.
        if (rotation) b.Vec3(0.0f, 0.6f, 0.0f);
        std::vector<uint8_t> out = b;
        // Fills up to the length under test. The 0xEE bytes must not reach any result, so reading
        // from a wrong offset shows.
        out.resize(total, 0xEE);
        return out;
    };
    struct Case {
        std::vector<uint8_t> data;
        bool position;
        bool velocity;
        bool rotation;
    };
    // Lengths 29 and 30 depend on their first byte as well. Nonzero puts the position at 1 + 16 =
    // 17, zero puts it at 1.
    std::vector<uint8_t> len30 = motion(30, 17, false, false, false);
    len30[0] = 1;  // nonzero first byte: 16 more bytes skipped
    std::vector<uint8_t> len29 = motion(29, 1, false, false, false);  // zero first byte: no more
    const Case cases[] = {
        {{}, false, false, false},
        {motion(12, 0, false, false, false), true, false, false},
        {motion(13, 1, false, false, false), true, false, false},
        {motion(14, 1, false, false, false), true, false, false},
        {motion(28, 16, false, false, false), true, false, false},
        {len29, true, false, false},
        {len30, true, false, false},
        {motion(48, 0, true, false, true), true, true, true},
        {motion(49, 1, true, false, true), true, true, true},
        {motion(60, 0, true, true, true), true, true, true},
        {motion(64, 16, true, false, true), true, true, true},
        {motion(65, 17, true, false, true), true, true, true},
        {motion(76, 16, true, true, true), true, true, true},
        {motion(77, 17, true, true, true), true, true, true},
        {motion(50, 0, true, true, true), true, true, true},  // any other length >= 48: as 60
        {motion(24, 0, true, false, false), true, true, false},
        {motion(47, 0, true, false, false), true, true, false},
        {motion(23, 0, false, false, false), true, false, false},
        {std::vector<uint8_t>(11, 1), false, false, false},
    };
    for (const Case& c : cases) {
        // Names the data length in failure messages, which identifies the case.
        SCOPED_TRACE(c.data.size());
        ObjectMotion m = DecodeObjectData(c.data);
        EXPECT_EQ(m.position, c.position ? pos : glm::vec3(0));
        EXPECT_EQ(m.velocity, c.velocity ? vel : glm::vec3(0));
        if (c.rotation) {
            EXPECT_FLOAT_EQ(m.rotation.y, 0.6f);
            EXPECT_FLOAT_EQ(m.rotation.w, 0.8f);
        } else {
            // Identity, with w first in the constructor, is what a layout without rotation leaves.
            EXPECT_EQ(m.rotation, glm::quat(1, 0, 0, 0));
        }
    }
}

// Lengths 16 and 32 hold scaled integers instead of floats, one or two bytes per component. The
// smallest and largest values map to -128 and 384 for position, -256 and 256 for velocity, and -1
// and 1 for rotation.
TEST(ObjectDataTest, QuantisedForms) {
    ByteBuilder b16;
    // Position and velocity take three bytes each, three are passed over, then come four for the
    // rotation and three more that are not checked: 3 + 3 + 3 + 4 + 3 = 16.
    b16.U8(0).U8(255).U8(0).U8(0).U8(255).U8(0).Zeros(3).U8(0).U8(255).U8(128).U8(255).Zeros(3);
    ObjectMotion m = DecodeObjectData(b16);
    EXPECT_FLOAT_EQ(m.position.x, -128.0f);
    EXPECT_FLOAT_EQ(m.position.y, 384.0f);
    EXPECT_FLOAT_EQ(m.velocity.x, -256.0f);
    EXPECT_FLOAT_EQ(m.velocity.y, 256.0f);
    EXPECT_FLOAT_EQ(m.rotation.x, -1.0f);
    EXPECT_FLOAT_EQ(m.rotation.y, 1.0f);
    EXPECT_FLOAT_EQ(m.rotation.w, 1.0f);

    ByteBuilder b32;
    b32.U16(0)
        .U16(65535)
        .U16(0)
        .U16(0)
        .U16(0)
        .U16(0)
        .Zeros(6)
        .U16(32768)
        .U16(0)
        .U16(0)
        .U16(65535)
        .Zeros(6);
    m = DecodeObjectData(b32);
    EXPECT_FLOAT_EQ(m.position.x, -128.0f);
    EXPECT_FLOAT_EQ(m.position.y, 384.0f);
    EXPECT_FLOAT_EQ(m.velocity.x, -256.0f);
    // No integer maps to exactly zero: 32768 / 65535 * 2 - 1 is about 0.000015. The result is left
    // as it is and not rounded to zero.
    EXPECT_GT(m.rotation.x, 0.0f);
    EXPECT_LT(m.rotation.x, 0.0001f);
    EXPECT_FLOAT_EQ(m.rotation.w, 1.0f);  // taken as sent, not derived
}

// 0.81 + 0.81 = 1.62 exceeds 1, so the square root for w would be of a negative number and give
// NaN. Instead w is 0, and x and y stay as sent without being rescaled.
TEST(ObjectDataTest, OverlongPackedRotationGivesZeroW) {
    ByteBuilder b;
    b.Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(0.9f, 0.9f, 0.0f).Zeros(12);
    // The length must be exactly 48 to select the layout with the rotation right behind the
    // velocity.
    ASSERT_EQ(b.size(), 48u);
    glm::quat q = DecodeObjectData(b).rotation;
    EXPECT_FLOAT_EQ(q.x, 0.9f);
    EXPECT_EQ(q.w, 0.0f);
}

// A line sets its output only if its key matches exactly, including case, and a value follows the
// fourth space. Later lines replace earlier ones. Lines end at \n alone, so a \r stays in the
// value.
TEST(NameValuesTest, Lines) {
    struct Case {
        std::string text;
        std::string first, last, title;
    };
    const Case cases[] = {
        {"FirstName STRING RW SV Joe", "Joe", "keep", "keep"},
        {"FirstName STRING RW SV Joe Junior", "Joe Junior", "keep", "keep"},
        {"FirstName STRING RW Joe", "keep", "keep", "keep"},  // three spaces: ignored
        {"LastName STRING RW SV Doe\r", "keep", "Doe\r", "keep"},
        {"FirstName a b c A\nFirstName a b c B", "B", "keep", "keep"},
        {"firstname a b c A\nTitle a b c T\n", "keep", "keep", "T"},
    };
    for (const Case& c : cases) {
        // The marker text shows that outputs without a matching line are left untouched and not
        // cleared.
        std::string first = "keep", last = "keep", title = "keep";
        ParseNameValues(c.text, first, last, title);
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
        EXPECT_EQ(title, c.title) << c.text;
    }
}

// Switches on many optional fields at once. They carry no tags, so the decoder must know the order
// and size of each; one byte too many or too few would shift the names, shape and textures that
// come after.
TEST(ObjectUpdateCompressedTest, OptionalFieldsByFlag) {
    // The shape is 23 bytes, with the path values first and the profile values after them. In a
    // compressed block it comes behind the optional fields and names.
    ByteBuilder shape;
    shape.U8(32)
        .U16(1)
        .U16(2)
        .U8(90)
        .U8(80)
        .U8(1)
        .U8(2)
        .U8(3)
        .U8(4)
        .U8(5)
        .U8(6)
        .U8(7)
        .U8(8)
        .U8(9)
        .U8(48)
        .U16(3)
        .U16(4)
        .U16(5);
    ByteBuilder after = shape;
    after.U32(16).Id(IdOf(0x7E)).U32(20).U8(1).U8(2).U8(3).U8(4).F32(1).F32(2).F32(3).U32(0);

    CompressedSpec spec;
    spec.flags = 0x80 | 0x20 | 0x02 | 0x01 | 0x04 | 0x200 | 0x08 | 0x10 | 0x100 | 0x40;
    ByteBuilder opt;
    // The text ends at its NUL and four colour bytes follow: 0, 255, 0, 0. They decode to (0, 1,
    // 0, 1), so the last byte is stored inverted and 0 means fully opaque.
    opt.Vec3(0.1f, 0.2f, 0.3f)
        .U32(99)
        .U8(0xEE)  // angular velocity, parent, one byte
        .Text("Hover")
        .U8(0)
        .U8(0)
        .U8(255)
        .U8(0)
        .U8(0)  // text + colour
        .Text("http://x")
        .U8(0)
        .Zeros(86);  // media URL, particles
    spec.optional = opt;
    ByteBuilder tail;
    tail.Zeros(25).Text("FirstName a b c Zed").U8(0).Bytes(after);  // sound, names, shape...
    spec.afterParams = tail;
    std::vector<uint8_t> data = CompressedData(spec);
    ObjectUpdateMsg msg =
        DecodeObjectUpdateCompressedMsg(CompressedBody(data, static_cast<uint16_t>(data.size())));
    ASSERT_EQ(msg.objects.size(), 1u);
    const ObjectUpdateEntry& e = msg.objects[0];
    EXPECT_EQ(msg.regionHandle, 77u);
    EXPECT_EQ(e.updateFlags, 0xABu);
    EXPECT_EQ(e.fullId, IdOf(0xF2));
    EXPECT_EQ(e.localId, 42u);
    EXPECT_EQ(e.position, glm::vec3(5, 6, 7));
    EXPECT_FLOAT_EQ(e.rotation.w, 0.8f);
    EXPECT_EQ(e.angularVelocity, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(e.parentId, 99u);
    EXPECT_EQ(e.text, "Hover");
    EXPECT_EQ(e.textColor, glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(e.firstName, "Zed");
    EXPECT_EQ(e.volume.pathCurve, 32);
    EXPECT_EQ(e.volume.pathSkew, 9);
    EXPECT_EQ(e.volume.profileCurve, 48);
    // The last value of the shape, so a match here confirms that the whole 23 bytes were read in
    // step.
    EXPECT_EQ(e.volume.profileHollow, 5);
    EXPECT_EQ(e.textureEntry.size(), 16u);
    EXPECT_EQ(e.textureAnim.sizeY, 4);
    EXPECT_EQ(e.textureAnim.rate, 3.0f);
    EXPECT_EQ(e.ownerId, IdOf(0x0E));
}

// For pcode 47 the decoder stops before shape and textures. Had it read on, the 0xFF bytes would
// have made pathCurve 255 instead of 16.
TEST(ObjectUpdateCompressedTest, AvatarStopsAfterNames) {
    CompressedSpec spec;
    spec.pcode = 47;
    spec.afterParams = std::vector<uint8_t>(40, 0xFF);  // ignored
    std::vector<uint8_t> data = CompressedData(spec);
    const ObjectUpdateEntry e =
        DecodeObjectUpdateCompressedMsg(CompressedBody(data, static_cast<uint16_t>(data.size())))
            .objects.at(0);
    EXPECT_EQ(e.volume.pathCurve, 16);
    EXPECT_TRUE(e.textureEntry.empty());
}

TEST(ObjectUpdateCompressedTest, LengthPastBodyStopsEarly) {
    CompressedSpec spec;
    spec.pcode = 47;
    std::vector<uint8_t> data = CompressedData(spec);
    testing::internal::CaptureStdout();
    ObjectUpdateMsg msg = DecodeObjectUpdateCompressedMsg(
        CompressedBody(data, static_cast<uint16_t>(data.size() + 1)));
    EXPECT_TRUE(msg.objects.empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "truncated/malformed compressed data, stopping early"),
              std::string::npos);
}

// The 23 zero bytes fill the shape, so the next word is read as the texture length. A value this
// large must be treated as running past the data and end the list, neither wrapping around in an
// offset calculation nor escaping as an exception.
TEST(ObjectUpdateCompressedTest, HugeTextureEntryLengthFailsCleanly) {
    CompressedSpec spec;
    ByteBuilder after;
    after.Zeros(23).U32(0xFFFFFFFFu);
    spec.afterParams = after;
    std::vector<uint8_t> data = CompressedData(spec);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(
        DecodeObjectUpdateCompressedMsg(CompressedBody(data, static_cast<uint16_t>(data.size())))
            .objects.empty());
    testing::internal::GetCapturedStdout();
}

// Cuts two valid bodies at each length and flips single bits, giving both kinds to both decoders.
// Nothing about the decoded values is checked, only that the decoders return or throw where
// allowed.
TEST(ObjectUpdateTest, PrefixesAndFlipsNeverCrash) {
    FullBlockSpec spec;
    spec.nameValues = "FirstName a b c X";
    spec.extraParams = SculptParam(0x30, 17, 5);
    std::vector<uint8_t> full = FullBody({FullBlock(spec), FullBlock({})}, 2);
    CompressedSpec cspec;
    // Sets nine flag bits while the optional bytes stay at the spec's default, so fields are
    // announced that the test doesn't supply.
    cspec.flags = 0x1FF;
    std::vector<uint8_t> cdata = CompressedData(cspec);
    std::vector<uint8_t> compressed = CompressedBody(cdata, static_cast<uint16_t>(cdata.size()));
    std::mt19937 rng(1234);
    testing::internal::CaptureStdout();
    // Pointers avoid copying the vectors into the list.
    for (const auto* body : {&full, &compressed}) {
        for (size_t n = 0; n <= body->size(); ++n) {
            std::span<const uint8_t> prefix(body->data(), n);
            try {
                DecodeObjectUpdateMsg(prefix);
                DecodeObjectUpdateCompressedMsg(prefix);
            } catch (const std::runtime_error&) {
                EXPECT_LT(n, 11u);  // only the header may throw
            }
        }
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> flipped = *body;
            flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            // No try block here: flips keep the length, the header is always complete, and so an
            // exception from either decoder fails the test.
            DecodeObjectUpdateMsg(flipped);
            DecodeObjectUpdateCompressedMsg(flipped);
        }
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kt::msg
