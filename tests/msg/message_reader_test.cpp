/*
 * Checks MessageReader and the free read functions built on it, on good input and at the edge of
 * the buffer. Each read takes its bytes from the current position and moves past them, so
 * consecutive calls walk through a body in order. A read that does not fit throws a runtime_error
 * with one fixed text, which the tests compare through ErrorOf.
 */
#include "msg/message_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/msg/hex_bytes.h"

namespace kt::msg {
namespace {

using testing::Hex;

// Runs `read` on a reader over `bytes` and returns the error text, or "" when nothing was thrown.
std::string ErrorOf(const std::vector<uint8_t>& bytes,
                    const std::function<void(MessageReader&)>& read) {
    MessageReader reader(bytes);
    try {
        // Only runtime_error is turned into text. An allocation failure or a length_error is of
        // another type, so it escapes and fails the test.
        read(reader);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(MessageReaderTest, ReadsLittleEndianValues) {
    // The fields take 1, 2, 4, 8, 4, 16 and 1 bytes, 36 in all. 00 00 80 3F is 1.0 as a
    // little-endian float, while the UUID keeps its bytes in written order.
    std::vector<uint8_t> bytes =
        Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 80 3F"
            " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 01");
    MessageReader reader(bytes);
    EXPECT_EQ(reader.ReadU8(), 0x01);
    EXPECT_EQ(reader.ReadU16(), 0x0302);
    EXPECT_EQ(reader.ReadU32(), 0x07060504u);
    EXPECT_EQ(reader.ReadU64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(reader.ReadF32(), 1.0f);
    EXPECT_EQ(reader.ReadUuid().ToString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_TRUE(reader.ReadBool());
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(MessageReaderTest, EveryReadAtItsBoundaryFailsWithTheReaderError) {
    struct Case {
        const char* what;
        size_t fits;  // a body of this many bytes is just enough
        std::function<void(MessageReader&)> read;
    } cases[] = {
        {"U8", 1, [](MessageReader& r) { r.ReadU8(); }},
        {"U16", 2, [](MessageReader& r) { r.ReadU16(); }},
        {"U32", 4, [](MessageReader& r) { r.ReadU32(); }},
        {"U64", 8, [](MessageReader& r) { r.ReadU64(); }},
        {"F32", 4, [](MessageReader& r) { r.ReadF32(); }},
        {"UUID", 16, [](MessageReader& r) { r.ReadUuid(); }},
        {"bytes", 5, [](MessageReader& r) { r.ReadBytes(5); }},
        {"skip", 5, [](MessageReader& r) { r.Skip(5); }},
        {"fixed string", 3, [](MessageReader& r) { r.ReadFixedString(3); }},
        {"vector", 12, [](MessageReader& r) { ReadVector3(r); }},
        {"packed quaternion", 12, [](MessageReader& r) { ReadPackedQuaternion(r); }},
    };
    // Each read runs twice: with exactly enough bytes it must succeed, with one byte less it must
    // fail. For U8 the short body is empty.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(std::vector<uint8_t>(c.fits, 0x11), c.read), "") << c.what;
        EXPECT_EQ(ErrorOf(std::vector<uint8_t>(c.fits - 1, 0x11), c.read),
                  "MessageReader: read past end of buffer")
            << c.what;
    }
}

TEST(MessageReaderTest, VariableLengthReadsCheckTheirCounts) {
    // The count includes the terminating NUL when there is one. A string read drops a single
    // trailing NUL, so "48 00 00" keeps one of its two, and "48 69" without any is taken whole.
    // The case "05" has only half of a two-byte count.
    struct Case {
        const char* bytes;
        bool variable2;
        bool ok;
        std::string text;
    } cases[] = {
        {"03 48 69 00", false, true, "Hi"},
        {"02 48 69", false, true, "Hi"},
        {"03 48 00 00", false, true, std::string("H\0", 2)},
        {"01 00", false, true, ""},
        {"00", false, true, ""},
        {"03 48 69", false, false, ""},
        {"", false, false, ""},
        {"03 00 48 69 00", true, true, "Hi"},
        {"00 00", true, true, ""},
        {"03 00 48 69", true, false, ""},
        {"05", true, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Hex(c.bytes);
        std::string text;
        std::string error = ErrorOf(bytes, [&](MessageReader& r) {
            text = c.variable2 ? r.ReadVariable2String() : r.ReadVariable1String();
        });
        EXPECT_EQ(error.empty(), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.bytes;
        }
        // The raw reads must accept and reject the same inputs as the string reads.
        std::vector<uint8_t> raw;
        error = ErrorOf(bytes, [&](MessageReader& r) {
            raw = c.variable2 ? r.ReadVariable2Bytes() : r.ReadVariable1Bytes();
        });
        EXPECT_EQ(error.empty(), c.ok) << c.bytes;
    }
    // Raw bytes keep their trailing NULs, unlike strings.
    std::vector<uint8_t> raw = MessageReader(Hex("02 00 00")).ReadVariable1Bytes();
    EXPECT_EQ(raw, Hex("00 00"));
}

TEST(MessageReaderTest, AHugeLengthFailsWithoutAllocating) {
    std::vector<uint8_t> bytes(64, 0);
    EXPECT_EQ(ErrorOf(bytes, [](MessageReader& r) { r.ReadBytes(0xFFFFFFFFu); }),
              "MessageReader: read past end of buffer");
    EXPECT_EQ(ErrorOf(bytes, [](MessageReader& r) { r.ReadFixedString(0xFFFFFFFFu); }),
              "MessageReader: read past end of buffer");
    EXPECT_EQ(ErrorOf(bytes, [](MessageReader& r) { r.ReadBytes(SIZE_MAX); }),
              "MessageReader: read past end of buffer");
    MessageReader reader(bytes);
    reader.Skip(60);
    // From position 60, adding SIZE_MAX - 2 wraps round to 57, which looks as if it lay inside the
    // 64 bytes. The check must therefore not rely on that sum.
    EXPECT_THROW(reader.ReadBytes(SIZE_MAX - 2), std::runtime_error);
    // A failed read leaves the position where it was.
    EXPECT_EQ(reader.Pos(), 60u);
}

TEST(MessageReaderTest, CStringStopsAtTheFirstNulAndNeedsOne) {
    std::vector<uint8_t> bytes = Hex("61 62 00 00 63");
    MessageReader reader(bytes);
    // The NUL is consumed but not returned: "ab" ends at position 3, the empty string at 4, and
    // the lone 63 that is left has no NUL to end it.
    EXPECT_EQ(ReadCString(reader), "ab");
    EXPECT_EQ(ReadCString(reader), "");
    EXPECT_EQ(reader.Pos(), 4u);
    EXPECT_THROW(ReadCString(reader), std::runtime_error);
    EXPECT_EQ(ErrorOf({}, [](MessageReader& r) { ReadCString(r); }),
              "MessageReader: read past end of buffer");
}

TEST(MessageReaderTest, PackedQuaternionRebuildsW) {
    // w is the root of 1 minus the squares: x 0.6 leaves 0.64, so w is 0.8. For 0.9 and 0.9 the
    // squares add up to 1.62, and the negative rest must become 0, not NaN.
    struct Case {
        float x, y, z;
        float w;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},
        {0.6f, 0.0f, 0.0f, 0.8f},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.9f, 0.9f, 0.0f, 0.0f},  // squares above 1: w is 0
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(12);
        // Copied in the machine's own byte order, so the test expects a little-endian host.
        std::memcpy(bytes.data(), &c.x, 4);
        std::memcpy(bytes.data() + 4, &c.y, 4);
        std::memcpy(bytes.data() + 8, &c.z, 4);
        MessageReader reader(bytes);
        glm::quat q = ReadPackedQuaternion(reader);
        EXPECT_EQ(q.x, c.x);
        EXPECT_EQ(q.y, c.y);
        EXPECT_EQ(q.z, c.z);
        EXPECT_NEAR(q.w, c.w, 1e-6f) << c.x << " " << c.y << " " << c.z;
    }
}

}  // namespace
}  // namespace kt::msg
