/*
 * Checks the wire bytes produced by the message writers, either against hex written out by hand or
 * by reading them back with MessageReader. Each writer appends to a caller-owned byte vector, so
 * one body can be built by several calls in a row. Strings come in two families: the String
 * writers return false when the text doesn't fit its count, while the Text writers shorten it. The
 * rotation case relies on the reader rebuilding a fourth component that is not sent.
 */
#include "msg/message_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf8_text.h"
#include "msg/message_reader.h"
#include "tests/msg/hex_bytes.h"

namespace kt::msg {
namespace {

using testing::Hex;
using testing::ToHex;

// One buffer takes all the writes, so a value of the wrong width would shift everything after it.
// 0x0102 must appear as 02 01, and 1.0f (0x3F800000) as 00 00 80 3F. The UUID is the exception to
// the byte swapping: its bytes keep the order of its text form.
TEST(MessageWriterTest, ScalarsAreLittleEndian) {
    std::vector<uint8_t> body;
    WriteU8(body, 0xAB);
    WriteU16(body, 0x0102);
    WriteU32(body, 0x01020304);
    WriteU64(body, 0x0102030405060708ull);
    WriteF32(body, 1.0f);
    WriteVector3(body, 1.0f, -2.0f, 0.5f);
    WriteUuid(body, Uuid::FromString("00010203-0405-0607-0809-0a0b0c0d0e0f"));
    EXPECT_EQ(ToHex(body), ToHex(Hex("AB 02 01 04 03 02 01 08 07 06 05 04 03 02 01 00 00 80 3F"
                                     " 00 00 80 3F 00 00 00 C0 00 00 00 3F"
                                     " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")));
}

// An empty text still has count 1, because the NUL is counted. "Hi" gives 3, held in one byte or
// in two with the low byte first.
TEST(MessageWriterTest, TextsCarryATrailingNulInTheirCount) {
    struct Case {
        std::string text;
        const char* variable1;
        const char* variable2;
    } cases[] = {
        {"", "01 00", "01 00 00"},
        {"Hi", "03 48 69 00", "03 00 48 69 00"},
        {"abc", "04 61 62 63 00", "04 00 61 62 63 00"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v1, v2, t1, t2;
        EXPECT_TRUE(WriteVariable1String(v1, c.text));
        EXPECT_TRUE(WriteVariable2String(v2, c.text));
        WriteVariable1Text(t1, c.text);
        WriteVariable2Text(t2, c.text);
        EXPECT_EQ(ToHex(v1), ToHex(Hex(c.variable1))) << c.text;
        EXPECT_EQ(ToHex(v2), ToHex(Hex(c.variable2))) << c.text;
        // For text that fits, the refusing and the shortening writers must agree byte for byte.
        EXPECT_EQ(v1, t1);
        EXPECT_EQ(v2, t2);
    }
}

// The NUL takes one place in the count: 254 + 1 = 255 still fits one byte, 255 + 1 = 256 does not.
// With two bytes the last accepted length is 65534.
TEST(MessageWriterTest, IdentifiersTooLongForTheirCountAreRefused) {
    struct Case {
        size_t length;
        bool variable2;
        bool accepted;
    } cases[] = {
        {254, false, true},  {255, false, false},  {1000, false, false},
        {65534, true, true}, {65535, true, false}, {70000, true, false},
    };
    for (const Case& c : cases) {
        // The marker byte stands for data already in the body; a refused write must leave it as
        // the only content.
        std::vector<uint8_t> body = {0x77};
        std::string text(c.length, 'n');
        bool ok = c.variable2 ? WriteVariable2String(body, text) : WriteVariable1String(body, text);
        EXPECT_EQ(ok, c.accepted) << c.length;
        if (!c.accepted) {
            EXPECT_EQ(body, std::vector<uint8_t>{0x77}) << "nothing appended for " << c.length;
            continue;
        }
        // The count starts at index 1, behind the marker.
        size_t count = c.variable2 ? (body[1] | (body[2] << 8)) : body[1];
        EXPECT_EQ(count, c.length + 1);
        EXPECT_EQ(body.back(), 0);
    }
}

// The limits are 254 and 65534 bytes of text, leaving room for the NUL. A character that would
// cross the limit is dropped whole: 65533 + 3 = 65536 passes 65534, so only the 65533 letters
// stay.
TEST(MessageWriterTest, FreeTextIsShortenedAtACharacterBoundary) {
    // "é" is two bytes (C3 A9), "€" three (E2 82 AC).
    const std::string e = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        bool variable2;
        size_t keptBytes;
    } cases[] = {
        {std::string(300, 'a'), false, 254},
        {std::string(253, 'a') + e, false, 253},        // é would end at byte 255
        {std::string(252, 'a') + e + "b", false, 254},  // é ends exactly at 254
        {std::string(252, 'a') + euro, false, 252},     // € straddles the limit
        {std::string(65533, 'a') + euro, true, 65533},
        {std::string(70000, 'a'), true, 65534},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body;
        if (c.variable2) {
            WriteVariable2Text(body, c.text);
        } else {
            WriteVariable1Text(body, c.text);
        }
        MessageReader reader(body);
        std::string back =
            c.variable2 ? reader.ReadVariable2String() : reader.ReadVariable1String();
        EXPECT_EQ(back.size(), c.keptBytes);
        EXPECT_EQ(back, c.text.substr(0, c.keptBytes));
        // Nothing may be left over, which proves that the count was computed after shortening and
        // includes the NUL.
        EXPECT_EQ(reader.Remaining(), 0u);
    }
    // The text is four bytes long. A limit of 2 falls inside the euro sign and leaves "a"; a limit
    // of 4 keeps it all.
    EXPECT_EQ(TruncateUtf8("a" + euro, 2), "a");
    EXPECT_EQ(TruncateUtf8("a" + euro, 4), "a" + euro);
    EXPECT_EQ(TruncateUtf8("", 0), "");
}

TEST(MessageWriterTest, PackedRotationWithNegativeWIsNegatedWhole) {
    struct Case {
        glm::quat rotation;  // w, x, y, z
        float x, y, z;
    } cases[] = {
        {glm::quat(0.8f, 0.6f, 0.0f, 0.0f), 0.6f, 0.0f, 0.0f},
        {glm::quat(-0.8f, 0.6f, 0.0f, 0.0f), -0.6f, 0.0f, 0.0f},
        {glm::quat(-0.5f, 0.5f, -0.5f, 0.5f), -0.5f, 0.5f, -0.5f},
        {glm::quat(0.0f, 0.0f, 0.0f, 1.0f), 0.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body;
        WritePackedRotation(body, c.rotation);
        // Three floats of four bytes; w has no bytes of its own.
        ASSERT_EQ(body.size(), 12u);
        MessageReader reader(body);
        glm::quat back = ReadPackedQuaternion(reader);
        EXPECT_EQ(back.x, c.x);
        EXPECT_EQ(back.y, c.y);
        EXPECT_EQ(back.z, c.z);
        // The receiver's rebuilt quaternion is the same rotation as the one sent.
        EXPECT_NEAR(std::fabs(glm::dot(back, c.rotation)), 1.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace kt::msg
