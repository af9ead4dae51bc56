/*
 * Checks the packet layer in both directions against datagrams written out in hex. Parsing takes
 * flags, sequence number, an optional extra header, a message number of one to four bytes, the
 * body and an optional trailer of acknowledgements; building writes the same layout without an
 * extra header. Zero run expansion is tested through the parser and also by itself. The last
 * packet tests build a datagram and parse it again, so both sides have to agree on the number
 * forms.
 */
#include "msg/packet.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/msg/hex_bytes.h"

namespace kt::msg {
namespace {

using testing::Hex;
using testing::ToHex;

// Passes a vector as pointer and length. For the empty datagram the length is 0 and the pointer
// may be null, so the parser must look at the length before reading.
bool Parse(const std::vector<uint8_t>& datagram, Packet& out) {
    return ParsePacket(datagram.data(), datagram.size(), out);
}

// A datagram needs 6 header bytes plus at least a complete message number once the extra header
// and the trailer are taken off; each case here falls short of that somewhere.
TEST(ParsePacketTest, RejectsMalformedDatagrams) {
    std::vector<uint8_t> extraPastEnd(100, 0);
    // Byte 5 is the length of the extra header: 6 + 250 = 256 lies far beyond the 100 bytes
    // present.
    extraPastEnd[5] = 250;
    // A trailer takes 4 bytes per acknowledgement and one for the count, which comes last. A count
    // of 2 needs 9 bytes: more than the 8-byte case has, and in the 10-byte case it leaves 1, less
    // than the header. For the last case, FF FF 00 01 expands to FF FF 00, three bytes of a
    // four-byte number.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"empty", {}},
        {"five bytes", Hex("00 00 00 00 01")},
        {"six bytes, empty payload", Hex("00 00 00 00 01 00")},
        {"extra header past the end", extraPastEnd},
        {"extra header ends exactly at the end", Hex("00 00 00 00 01 02 AA BB")},
        {"ack flag with nothing after the header", Hex("10 00 00 00 01 00")},
        {"ack count larger than the datagram", Hex("10 00 00 00 01 00 05 02")},
        {"ack trailer eats into the header", Hex("10 00 00 00 01 00 00 00 00 02")},
        {"ack trailer leaves an empty payload", Hex("10 00 00 00 01 00 00 00 00 05 01")},
        {"medium number cut", Hex("00 00 00 00 01 00 FF")},
        {"low number cut after two bytes", Hex("00 00 00 00 01 00 FF FF")},
        {"low number cut after three bytes", Hex("00 00 00 00 01 00 FF FF 00")},
        {"zero-coded payload expands to nothing", Hex("80 00 00 00 01 00 00 00")},
        {"zero-coded low number cut", Hex("80 00 00 00 01 00 FF FF 00 01")},
    };
    for (const Case& c : cases) {
        Packet packet;
        EXPECT_FALSE(Parse(c.datagram, packet)) << c.what;
    }
}

TEST(ParsePacketTest, ParsesHeaderNumberFormsBodiesAndTrailers) {
    // Expected fields for datagrams that must be accepted. In the zero-coded case with a trailer,
    // D0 combines 80 (zero-coded), 40 (reliable) and 10 (acknowledgements). The trailer 00 00 00
    // 00 01 comes off first and is not expanded; 0C 00 03 07 then becomes 0C 00 00 00 07, giving
    // number 12 and a four-byte body.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        // Stored with the high byte first: 00 00 01 02 is 258.
        uint32_t sequence;
        bool reliable;
        bool resent;
        MessageFrequency frequency;
        // High, medium and low numbers leave out their FF prefix, so FF 0B is 11 and FF FF 01 05
        // is 261. A fixed number keeps all four bytes, as in 0xFFFFFFFB.
        uint32_t number;
        // What remains after the number, already expanded and without the trailer; empty when the
        // number ends the payload.
        std::vector<uint8_t> body;
        std::vector<uint32_t> acks;
    } cases[] = {
        {"seven bytes, high",
         Hex("00 00 00 00 01 00 05"),
         1,
         false,
         false,
         MessageFrequency::High,
         5,
         {},
         {}},
        {"big-endian sequence",
         Hex("00 00 00 01 02 00 05"),
         258,
         false,
         false,
         MessageFrequency::High,
         5,
         {},
         {}},
        {"reliable and resent",
         Hex("60 FF FF FF FF 00 01 AA"),
         0xFFFFFFFF,
         true,
         true,
         MessageFrequency::High,
         1,
         Hex("AA"),
         {}},
        {"unknown flag bits ignored",
         Hex("0F 00 00 00 02 00 05"),
         2,
         false,
         false,
         MessageFrequency::High,
         5,
         {},
         {}},
        {"extra header skipped",
         Hex("00 00 00 00 03 03 11 22 33 FF 0B 01 02"),
         3,
         false,
         false,
         MessageFrequency::Medium,
         11,
         Hex("01 02"),
         {}},
        {"low number",
         Hex("40 00 00 00 04 00 FF FF 01 05 09"),
         4,
         true,
         false,
         MessageFrequency::Low,
         261,
         Hex("09"),
         {}},
        {"fixed number",
         Hex("00 00 00 00 05 00 FF FF FF FB 00"),
         5,
         false,
         false,
         MessageFrequency::Fixed,
         0xFFFFFFFB,
         Hex("00"),
         {}},
        {"ack flag with count 0 removes only the count",
         Hex("10 00 00 00 06 00 05 07 00"),
         6,
         false,
         false,
         MessageFrequency::High,
         5,
         Hex("07"),
         {}},
        {"two acks in wire order",
         Hex("10 00 00 00 07 00 05 00 00 00 05 00 00 01 00 02"),
         7,
         false,
         false,
         MessageFrequency::High,
         5,
         {},
         {5, 256}},
        {"zero-coded low number",
         Hex("80 00 00 00 08 00 FF FF 00 01 03"),
         8,
         false,
         false,
         MessageFrequency::Low,
         3,
         {},
         {}},
        {"zero-coded body with a trailer left alone",
         Hex("D0 00 00 00 09 00 0C 00 03 07 00 00 00 00 01"),
         9,
         true,
         false,
         MessageFrequency::High,
         12,
         Hex("00 00 00 07"),
         {0}},
        {"zero-coded payload ending in a lone zero",
         Hex("80 00 00 00 0A 00 0C 05 00"),
         10,
         false,
         false,
         MessageFrequency::High,
         12,
         Hex("05 00"),
         {}},
    };
    for (const Case& c : cases) {
        Packet packet;
        // A failed parse ends the test here, as the field checks below would have nothing
        // meaningful to compare.
        ASSERT_TRUE(Parse(c.datagram, packet)) << c.what;
        EXPECT_EQ(packet.sequence, c.sequence) << c.what;
        EXPECT_EQ(packet.reliable, c.reliable) << c.what;
        EXPECT_EQ(packet.resent, c.resent) << c.what;
        EXPECT_EQ(packet.frequency, c.frequency) << c.what;
        EXPECT_EQ(packet.number, c.number) << c.what;
        // Compared as hex text so that a mismatch prints readable bytes.
        EXPECT_EQ(ToHex(packet.body), ToHex(c.body)) << c.what;
        EXPECT_EQ(packet.acks, c.acks) << c.what;
    }
}

// A zero byte is followed by the length of its run, and other bytes stand for themselves. Thus 00
// 02 00 01 00 gives two zeros, one zero and then the last 00, which has no length after it and is
// kept: four in total. A run of length 0 produces nothing.
TEST(ZeroDecodeTest, ExpandsRunsAndKeepsALoneFinalZero) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"00 00", ""},
        {"05 00", "05 00"},
        {"00", "00"},
        {"00 03 07", "00 00 00 07"},
        {"01 00 01 02", "01 00 02"},
        {"00 02 00 01 00", "00 00 00 00"},
        {"FF FF 00 01 03", "FF FF 00 03"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in = Hex(c.in);
        EXPECT_EQ(ToHex(ZeroDecode(in.data(), in.size())), ToHex(Hex(c.out))) << c.in;
    }
}

TEST(ZeroDecodeTest, WorstCaseOfAnEightKilobyteDatagramIsBounded) {
    // 4,096 pairs of 00 FF: the largest expansion a receive buffer can produce.
    std::vector<uint8_t> in;
    // The pairs add up to 8,192 input bytes, each pair standing for 255 zeros, so the output is
    // 4,096 x 255 = 1,044,480 bytes.
    for (int i = 0; i < 4096; ++i) in.insert(in.end(), {0x00, 0xFF});
    std::vector<uint8_t> out = ZeroDecode(in.data(), in.size());
    EXPECT_EQ(out.size(), 4096u * 255u);
    // The number of zeros equals the size, which proves that no other value slipped in.
    EXPECT_EQ(out.size(), static_cast<size_t>(std::count(out.begin(), out.end(), 0)));
}

// Expected flag bytes are sums of 40 for reliable, 20 for resent and 10 when acknowledgements are
// attached, so 50 is a reliable packet with a trailer. Acknowledgements follow the body with the
// high byte first, in the order given, and their count is the last byte.
TEST(BuildPacketTest, WritesFlagsHeaderNumberBodyAndTrailer) {
    struct Case {
        const char* what;
        uint32_t sequence;
        bool reliable;
        bool resent;
        MessageId id;
        std::vector<uint8_t> body;
        std::vector<uint32_t> acks;
        const char* expected;
    } cases[] = {
        {"reliable low",
         1,
         true,
         false,
         kUseCircuitCode,
         Hex("01 02"),
         {},
         "40 00 00 00 01 00 FF FF 00 03 01 02"},
        {"reliable low with acks",
         1,
         true,
         false,
         kUseCircuitCode,
         Hex("01 02"),
         {7, 9},
         "50 00 00 00 01 00 FF FF 00 03 01 02 00 00 00 07 00 00 00 09 02"},
        {"resent high", 0x01020304, true, true, kAgentUpdate, {}, {}, "60 01 02 03 04 00 04"},
        {"unreliable medium",
         258,
         false,
         false,
         kParcelPropertiesRequest,
         Hex("AA"),
         {},
         "00 00 00 01 02 00 FF 0B AA"},
        {"fixed with acks",
         2,
         false,
         false,
         kPacketAck,
         Hex("00"),
         {0xFFFFFFFF},
         "10 00 00 00 02 00 FF FF FF FB 00 FF FF FF FF 01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(BuildPacket(c.sequence, c.reliable, c.resent, c.id, c.body, c.acks)),
                  ToHex(Hex(c.expected)))
            << c.what;
    }
}

TEST(BuildPacketTest, EveryOutgoingIdentifierHasItsWireBytes) {
    // Matched by index with kOutgoingMessages, so a message added, removed or moved there needs
    // the same change at the same place here, including the array size.
    const char* wire[43] = {
        "FF FF 00 03", "FF FF 00 F9", "FF FF 00 95", "FF FF 00 FC", "04",          "02",
        "FF FF FF FB", "FF FF 00 51", "FF FF 00 50", "FF FF 00 FE", "FF FF 00 3A", "FF FF 00 3C",
        "FF FF 00 EB", "FF FF 00 1A", "FF FF 01 05", "FF FF 00 A9", "FF FF 01 70", "FF 03",
        "FF 0B",       "FF FF 01 97", "FF FF 01 98", "FF FF 00 3F", "FF FF 00 75", "FF FF 00 77",
        "FF FF 00 BF", "FF FF 00 84", "FF FF 01 01", "06",          "07",          "FF FF 00 6E",
        "FF FF 00 6F", "FF 02",       "FF FF 00 18", "FF FF 01 37", "FF FF 01 39", "FF FF 00 9C",
        "13",          "FF FF 00 99", "FF FF 00 F3", "FF FF 01 21", "FF FF 01 30", "FF FF 01 31",
        "FF FF 01 1E"};
    for (size_t i = 0; i < kOutgoingMessages.size(); ++i) {
        const OutgoingMessage& m = kOutgoingMessages[i];
        std::vector<uint8_t> datagram = BuildPacket(1, false, false, m.id, {}, {});
        // With an empty body and no acknowledgements, the bytes after the 6-byte header are the
        // message number alone.
        std::vector<uint8_t> number(datagram.begin() + 6, datagram.end());
        EXPECT_EQ(ToHex(number), ToHex(Hex(wire[i]))) << m.name;
        Packet parsed;
        ASSERT_TRUE(ParsePacket(datagram.data(), datagram.size(), parsed)) << m.name;
        EXPECT_EQ(parsed.frequency, m.id.frequency) << m.name;
        EXPECT_EQ(parsed.number, m.id.number) << m.name;
    }
}

TEST(BuildPacketTest, RoundTripsEveryFrequencyWithAcknowledgements) {
    // These sit at the upper edge of each form. FF starts a longer form, so high and medium
    // numbers stop at 254, and a low number's first byte stops at FE; a third FF would mark a
    // fixed number.
    const MessageId ids[] = {{MessageFrequency::High, 254},
                             {MessageFrequency::Medium, 254},
                             {MessageFrequency::Low, 0xFEFF},
                             {MessageFrequency::Fixed, 0xFFFFFFFE}};
    // Contains 00 FF and 00 00, which would change if the body were expanded as zero runs; it must
    // come back untouched.
    std::vector<uint8_t> body = Hex("00 FF 00 00 10 01");
    std::vector<uint32_t> acks;
    // 255 is the most the one-byte count can express. The multiplication repeats i in all four
    // bytes, up to 0xFEFEFEFE, so the values are distinct and do not overflow.
    for (uint32_t i = 0; i < 255; ++i) acks.push_back(i * 0x01010101u);
    for (const MessageId& id : ids) {
        for (bool reliable : {false, true}) {
            // Resent is the opposite of reliable, so each of the two flags is seen set while the
            // other is clear.
            std::vector<uint8_t> datagram = BuildPacket(77, reliable, !reliable, id, body, acks);
            Packet parsed;
            ASSERT_TRUE(ParsePacket(datagram.data(), datagram.size(), parsed));
            EXPECT_EQ(parsed.sequence, 77u);
            EXPECT_EQ(parsed.reliable, reliable);
            EXPECT_EQ(parsed.resent, !reliable);
            EXPECT_EQ(parsed.frequency, id.frequency);
            EXPECT_EQ(parsed.number, id.number);
            EXPECT_EQ(parsed.body, body);
            EXPECT_EQ(parsed.acks, acks);
        }
    }
}

TEST(FrequencyNameTest, NamesEachFrequencyAndMarksOthers) {
    EXPECT_STREQ(FrequencyName(MessageFrequency::High), "High");
    EXPECT_STREQ(FrequencyName(MessageFrequency::Medium), "Medium");
    EXPECT_STREQ(FrequencyName(MessageFrequency::Low), "Low");
    EXPECT_STREQ(FrequencyName(MessageFrequency::Fixed), "Fixed");
    // A value outside the four named ones yields a placeholder text, not a null pointer, so it can
    // be printed directly.
    EXPECT_STREQ(FrequencyName(static_cast<MessageFrequency>(7)), "?");
}

}  // namespace
}  // namespace kt::msg
