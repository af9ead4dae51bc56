/*
 * Tests the binary and XML readers of LLSD, the conversions of LlsdValue, the string-array writer
 * and Base64. BinaryWriter spells out binary documents byte by byte, while RandomLlsd builds
 * random trees that the helpers of grid/llsd_builder.h turn into bytes or XML. ReadThroughTree is
 * a second way to read XML, through XmlNode, and must agree with ParseLlsdXml in value and error
 * text. Tables, random documents and cut samples then fix which input is accepted, which message a
 * refusal carries and that a repeated key keeps its last value.
 */
#include "core/llsd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "grid/llsd_builder.h"

namespace kt {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds binary LLSD by hand so the tests state the exact bytes.
struct BinaryWriter {
    Bytes bytes;
    // Adds the bytes with no length or marker. Like the other methods it returns the writer
    // itself, so a document reads as one chain of calls.
    BinaryWriter& Raw(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    BinaryWriter& Byte(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    // Big-endian, highest byte first: U32(5) adds 00 00 00 05.
    BinaryWriter& U32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    // Marker, four-byte length, then the bytes with no terminator: Str('s', "hello") adds 1 + 4 +
    // 5 = 10 bytes.
    BinaryWriter& Str(char marker, std::string_view text) {
        Byte(static_cast<uint8_t>(marker));
        U32(static_cast<uint32_t>(text.size()));
        return Raw(text);
    }
    // Adds the marker and the eight bytes of the double, highest first, as two U32 halves: 2.5 has
    // the bits 0x4004000000000000, so 40 04 and six zero bytes follow the marker.
    BinaryWriter& Real(char marker, double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Byte(static_cast<uint8_t>(marker));
        U32(static_cast<uint32_t>(bits >> 32));
        return U32(static_cast<uint32_t>(bits));
    }
};

LlsdParseResult Binary(const Bytes& bytes) { return ParseLlsdBinary(bytes.data(), bytes.size()); }

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Builds arrays one inside the other, in loops, so that 100000 levels need no recursion here. The
// outer ones declare one element each, the innermost none or one undefined value; NestedArrays(2,
// false) is '[' 1 '[' 0 ']' ']', 12 bytes with the four-byte counts.
Bytes NestedArrays(int levels, bool elementInInnermost) {
    BinaryWriter w;
    for (int i = 0; i < levels - 1; ++i) w.Byte('[').U32(1);
    if (elementInInnermost) {
        w.Byte('[').U32(1).Byte('!').Byte(']');
    } else {
        w.Byte('[').U32(0).Byte(']');
    }
    for (int i = 0; i < levels - 1; ++i) w.Byte(']');
    return w.bytes;
}

// A document with one value of every kind, also used for the prefix sweep.
Bytes SampleBinary() {
    BinaryWriter w;
    // The count 9 must match the keys that follow, since the reader expects the closing '}' after
    // that many entries.
    w.Raw("<? LLSD/Binary ?>\n").Byte('{').U32(9);
    // 0xFFFFFFFE is -2 in two's complement, which checks that the reader keeps the sign.
    w.Byte('k').U32(3).Raw("int").Byte('i').U32(0xFFFFFFFE);
    w.Byte('k').U32(4).Raw("real").Real('r', 2.5);
    w.Byte('k').U32(4).Raw("date").Real('d', 86400.0);
    w.Byte('k').U32(2).Raw("id").Byte('u');
    for (int i = 0; i < 16; ++i) w.Byte(static_cast<uint8_t>(i));
    w.Byte('k').U32(3).Raw("str").Str('s', "hello");
    w.Byte('k').U32(3).Raw("uri").Str('l', "http://127.0.0.1/x");
    w.Byte('k').U32(3).Raw("bin").Str('b', std::string("\x00\xff", 2));
    w.Byte('k').U32(5).Raw("flags").Byte('[').U32(3).Byte('1').Byte('0').Byte('!').Byte(']');
    w.Byte('k')
        .U32(5)
        .Raw("inner")
        .Byte('{')
        .U32(1)
        .Byte('k')
        .U32(1)
        .Raw("a")
        .Byte('i')
        .U32(7)
        .Byte('}');
    w.Byte('}');
    return w.bytes;
}

// The two binary elements differ in the encoding attribute, which must not matter. The prefix
// sweep takes the first "<map>" as the start of the top-level value, so that tag must not appear
// earlier in the text.
const char kSampleXml[] =
    "<?xml version=\"1.0\" ?>\n"
    "<llsd>\n<map>\n"
    "  <key>events</key><array><map><key>message</key><string>TeleportFinish</string>"
    "<key>body</key><map><key>Info</key><array><map>"
    "<key>AgentID</key><uuid>00010203-0405-0607-0809-0a0b0c0d0e0f</uuid>"
    "<key>SimIP</key><binary encoding=\"base64\">fwAAAQ==</binary>"
    "<key>RegionHandle</key><binary>AAEAAAABAAA=</binary>"
    "<key>LocationID</key><integer>4</integer>"
    "<key>SeedCapability</key><uri>http://127.0.0.1:9000/cap/x</uri>"
    "<key>Scale</key><real>1.5</real><key>Flag</key><boolean>true</boolean>"
    "<key>When</key><date>2024-01-01T00:00:00Z</date><key>Nothing</key><undef />"
    "</map></array></map></map></array>\n"
    "  <key>id</key><integer>12</integer>\n"
    "</map>\n</llsd>\n";

// Compares two trees field by field with no regard to which fields the type uses, so a leftover in
// an unused field counts as a difference too.
bool SameLlsd(const LlsdValue& a, const LlsdValue& b) {
    if (a.type != b.type || a.stringValue != b.stringValue || a.intValue != b.intValue ||
        a.boolValue != b.boolValue || a.mapValue.size() != b.mapValue.size() ||
        a.arrayValue.size() != b.arrayValue.size()) {
        return false;
    }
    // NaN is unequal to itself, so two NaN values are accepted as a match here.
    if (!(a.realValue == b.realValue) && !(std::isnan(a.realValue) && std::isnan(b.realValue))) {
        return false;
    }
    // The sizes were found equal above, so j ends together with i and needs no test of its own.
    for (auto i = a.mapValue.begin(), j = b.mapValue.begin(); i != a.mapValue.end(); ++i, ++j) {
        if (i->first != j->first || !SameLlsd(i->second, j->second)) return false;
    }
    for (size_t i = 0; i < a.arrayValue.size(); ++i) {
        if (!SameLlsd(a.arrayValue[i], b.arrayValue[i])) return false;
    }
    return true;
}

// The document read the long way: into an XmlNode tree, then the root's first child converted.
LlsdParseResult ReadThroughTree(std::string_view text) {
    LlsdParseResult result;
    LlsdXmlReader reader(text);
    reader.SkipProlog();
    XmlNode root;
    const bool found = reader.ParseElement(root);
    // Depth is tested first, so it decides the message even when the root was not read either. The
    // three texts must equal those of ParseLlsdXml, since the random test compares them word for
    // word.
    if (reader.tooDeep) {
        result.error = "LLSD XML nested deeper than 256 elements";
    } else if (!found || root.name != "llsd") {
        result.error = "root element is not <llsd>";
    } else if (root.children.empty()) {
        result.error = "<llsd> has no top-level value";
    } else {
        result.value = LlsdFromXml(root.children.front());
        result.ok = true;
    }
    return result;
}

// Random documents, well formed or not, read straight into values give what the tree gives.
TEST(LlsdXmlTest, DirectReadingEqualsTheTree) {
    // The pieces are joined at random, so tags seldom match, and some combine: "&", "am" and "p;"
    // in a row make "&amp;". The pieces "<keys>" and "<key a='1'>" test whether a name is compared
    // as a whole and without its attributes.
    const char* const pieces[] = {
        "<map>",      "</map>",    "<key>",       "</key>",    "<key/>",     "<array>",
        "</array>",   "<string>",  "</string>",   "<integer>", "</integer>", "<real>",
        "</real>",    "<boolean>", "</boolean>",  "<uuid>",    "</uuid>",    "<binary>",
        "</binary>",  "<date>",    "<uri>",       "<undef/>",  "<undef />",  "<map/>",
        "<string/>",  "<keys>",    "<key a='1'>", "a",         "b c",        "1",
        "-12",        "2.5e3",     "true",        "TRUE",      "&amp;",      "&lt;",
        "&#65;",      "&",         "am",          "p;",        " ",          "\n",
        "<!-- x -->", "<?pi?>",    "<x/>",        "</>",       "<",          ">",
        "</llsd>",    "<llsd>",
    };
    std::mt19937 random(99);
    for (int run = 0; run < 3000; ++run) {
        std::string text = random() % 4 == 0 ? "" : "<?xml version=\"1.0\"?>";
        // One document in eight gets no <llsd> here and so takes the error path, unless a random
        // piece supplies the root.
        if (random() % 8 != 0) text += "<llsd>";
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        // Every hundredth run opens 250 to 259 more arrays. With <llsd> itself counted, 255 arrays
        // reach the limit of 256 elements, so these runs can fall on both sides of it.
        if (run % 100 == 0) {
            const int depth = 250 + static_cast<int>(random() % 10);
            for (int i = 0; i < depth; ++i) text += "<array>";
        }
        const LlsdParseResult direct = ParseLlsdXml(text);
        const LlsdParseResult tree = ReadThroughTree(text);
        ASSERT_EQ(direct.ok, tree.ok) << text;
        ASSERT_EQ(direct.error, tree.error) << text;
        ASSERT_TRUE(SameLlsd(direct.value, tree.value)) << text;
    }
}

// A random tree of every kind of value, at most `depth` containers deep.
LlsdValue RandomLlsd(std::mt19937& random, int depth) {
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    LlsdValue v;
    // Cases 9 and 10 are the containers. At depth 0 the draw goes from 0 to 8, which ends the
    // recursion.
    switch (pick(depth > 0 ? 11 : 9)) {
        case 0:
            break;
        case 1:
            v = test::LlsdBoolean(pick(2) == 0);
            break;
        case 2:
            v = test::LlsdInteger(static_cast<int32_t>(random()));
            break;
        case 3:
            // Dividing by 7 mostly gives fractions with no short binary form, so the full mantissa
            // has to survive the round trip.
            v = test::LlsdReal(static_cast<double>(static_cast<int32_t>(random())) / 7.0);
            break;
        case 4:
            v = test::LlsdString(std::string(static_cast<size_t>(pick(40)), char('a' + pick(26))));
            break;
        case 5: {
            Uuid id;
            for (uint8_t& b : id.bytes) b = static_cast<uint8_t>(random());
            v.type = LlsdType::Uuid;
            v.stringValue = id.ToString();
            break;
        }
        case 6:
            v.type = LlsdType::Date;
            v.realValue = static_cast<double>(pick(2000000000));
            break;
        case 7:
            v.type = LlsdType::Uri;
            v.stringValue = "http://example.net/" + std::to_string(pick(1000));
            break;
        case 8:
            v = test::LlsdBinary(
                std::vector<uint8_t>(static_cast<size_t>(pick(20)), uint8_t(pick(256))));
            break;
        case 9:
            v = test::LlsdArray({});
            for (int n = pick(6); n > 0; --n) v.arrayValue.push_back(RandomLlsd(random, depth - 1));
            break;
        default:
            v = test::LlsdMap({});
            for (int n = pick(6); n > 0; --n) {
                // Two draws can give the same key; the later value then replaces the earlier, so
                // the map may end with fewer members than n asked for.
                v.mapValue["k" + std::to_string(pick(50))] = RandomLlsd(random, depth - 1);
            }
            break;
    }
    return v;
}

// Binary documents of random trees read back into values that write the same bytes again.
TEST(LlsdBinaryTest, RandomTreesReadBackWhole) {
    std::mt19937 random(4242);
    for (int run = 0; run < 300; ++run) {
        const std::vector<uint8_t> bytes = test::LlsdToBinary(RandomLlsd(random, 5));
        const LlsdParseResult parsed = ParseLlsdBinary(bytes.data(), bytes.size());
        ASSERT_TRUE(parsed.ok) << "run " << run << ": " << parsed.error;
        EXPECT_EQ(test::LlsdToBinary(parsed.value), bytes) << "run " << run;
        // The same document cut anywhere before its end is refused.
        const size_t cut = bytes.size() > 1 ? random() % (bytes.size() - 1) + 1 : 0;
        // A one-byte document, such as a lone boolean, cannot be cut and has cut 0. With 5 bytes
        // the cut is 1 to 4, so at least one byte is left and at least one is missing.
        if (cut > 0) {
            EXPECT_FALSE(ParseLlsdBinary(bytes.data(), cut).ok) << "run " << run;
        }
    }
}

// Maps whose members arrive out of key order and with keys repeated read, in both forms and
// through the element tree, as if each member had replaced the one before under its key: the
// members in key order, each key with its last value.
TEST(LlsdReadersTest, MembersOutOfOrderKeepTheLastOfEachKey) {
    std::mt19937 random(777);
    for (int run = 0; run < 300; ++run) {
        // Up to 69 members share 45 keys, so repeats are common; 0 gives the empty map.
        const size_t count = random() % 70;
        std::vector<std::pair<std::string, LlsdValue>> members;
        for (size_t i = 0; i < count; ++i)
            members.emplace_back("k" + std::to_string(random() % 45), RandomLlsd(random, 2));
        std::map<std::string, const LlsdValue*> expected;
        // Points into members, which no longer changes, and keeps the last entry of each key.
        for (const auto& [key, member] : members) expected.insert_or_assign(key, &member);

        // The count is the number of entries written, repeats included, not the number of
        // different keys.
        Bytes binary = BinaryWriter().Byte('{').U32(static_cast<uint32_t>(count)).bytes;
        std::string xml = "<llsd><map>";
        for (const auto& [key, member] : members) {
            binary.push_back('k');
            binary.insert(binary.end(), {0, 0, 0, static_cast<uint8_t>(key.size())});
            binary.insert(binary.end(), key.begin(), key.end());
            test::AppendLlsdBinary(member, binary);
            xml += "<key>" + key + "</key>";
            test::AppendLlsdXml(member, xml);
        }
        binary.push_back('}');
        xml += "</map></llsd>";

        const LlsdParseResult reads[] = {Binary(binary), ParseLlsdXml(xml), ReadThroughTree(xml)};
        for (const LlsdParseResult& read : reads) {
            const bool fromBinary = &read == &reads[0];
            ASSERT_TRUE(read.ok) << read.error;
            ASSERT_EQ(read.value.type, LlsdType::Map);
            ASSERT_EQ(read.value.mapValue.size(), expected.size()) << "run " << run;
            // Both maps run in key order and have the same size, so want stays in step with the
            // loop and does not pass the end inside it.
            auto want = expected.begin();
            for (const auto& [key, member] : read.value.mapValue) {
                ASSERT_EQ(key, want->first) << "run " << run;
                // Compared as written again: XML keeps raw bytes as base64 text and a date as
                // its text, so those reads are compared in XML only.
                if (fromBinary) {
                    ASSERT_EQ(test::LlsdToBinary(member), test::LlsdToBinary(*want->second))
                        << "run " << run << " key " << key;
                }
                ASSERT_EQ(test::LlsdToXml(member), test::LlsdToXml(*want->second))
                    << "run " << run << " key " << key;
                ++want;
            }
        }
    }
}

TEST(LlsdBinaryTest, ReadsEveryKindOfValue) {
    LlsdParseResult r = Binary(SampleBinary());
    ASSERT_TRUE(r.ok) << r.error;
    const LlsdValue& v = r.value;
    ASSERT_EQ(v.type, LlsdType::Map);
    EXPECT_EQ(v.mapValue.size(), 9u);
    EXPECT_EQ(v.Find("int")->type, LlsdType::Integer);
    EXPECT_EQ(v.Find("int")->intValue, -2);
    EXPECT_EQ(v.Find("real")->realValue, 2.5);
    EXPECT_EQ(v.Find("date")->type, LlsdType::Date);
    EXPECT_EQ(v.Find("date")->realValue, 86400.0);
    // A binary date keeps its number in realValue, but the accessors do not convert it: the text
    // is empty and AsReal gives 0. A date from XML keeps its text instead.
    EXPECT_EQ(v.Find("date")->AsString(), "");
    EXPECT_EQ(v.Find("date")->AsReal(), 0.0);
    EXPECT_EQ(v.Find("id")->type, LlsdType::Uuid);
    EXPECT_EQ(v.Find("id")->stringValue, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(v.Find("str")->stringValue, "hello");
    EXPECT_EQ(v.Find("uri")->type, LlsdType::Uri);
    // Here intValue tells the two forms of a binary value apart: 1 for raw bytes from a binary
    // document, 0 for base64 text from XML. AsBinary gives the bytes either way.
    EXPECT_EQ(v.Find("bin")->intValue, 1);
    EXPECT_EQ(v.Find("bin")->AsBinary(), (Bytes{0x00, 0xff}));
    const LlsdValue* flags = v.Find("flags");
    ASSERT_EQ(flags->arrayValue.size(), 3u);
    EXPECT_TRUE(flags->arrayValue[0].boolValue);
    EXPECT_EQ(flags->arrayValue[1].type, LlsdType::Boolean);
    EXPECT_FALSE(flags->arrayValue[1].boolValue);
    EXPECT_EQ(flags->arrayValue[2].type, LlsdType::Undefined);
    EXPECT_EQ(v.Find("inner")->Find("a")->intValue, 7);
    EXPECT_EQ(v.Find("missing"), nullptr);
    EXPECT_EQ(v.Find("INT"), nullptr);
}

// The rows leave out a closing marker, use a wrong one, or cut a value short. The lengths
// 0xFFFFFFFF and 0xFFFFFFF0 have to be compared with the bytes that are left, since adding them to
// a position could wrap round where size_t has 32 bits.
TEST(LlsdBinaryTest, MalformedDocumentsFail) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"no bytes", {}, "empty binary LLSD document"},
        {"unknown marker", {'x'}, "malformed binary LLSD"},
        {"array without close", BinaryWriter().Byte('[').U32(2).Byte('i').U32(5).Byte('1').bytes,
         "malformed binary LLSD"},
        {"empty array without close", BinaryWriter().Byte('[').U32(0).bytes,
         "malformed binary LLSD"},
        {"array closed by wrong marker", BinaryWriter().Byte('[').U32(0).Byte('}').bytes,
         "malformed binary LLSD"},
        {"map entry without k",
         BinaryWriter().Byte('{').U32(1).Byte('s').U32(1).Raw("a").Byte('1').Byte('}').bytes,
         "malformed binary LLSD"},
        {"map without close", BinaryWriter().Byte('{').U32(0).bytes, "malformed binary LLSD"},
        {"short integer", BinaryWriter().Byte('i').Byte(0).Byte(0).Byte(1).bytes,
         "malformed binary LLSD"},
        {"short real", BinaryWriter().Byte('r').U32(0).Byte(0).bytes, "malformed binary LLSD"},
        {"short uuid", BinaryWriter().Byte('u').U32(0).U32(0).bytes, "malformed binary LLSD"},
        {"string longer than the data", BinaryWriter().Byte('s').U32(6).Raw("hello").bytes,
         "malformed binary LLSD"},
        {"string length near 4 GiB", BinaryWriter().Byte('s').U32(0xFFFFFFFF).Raw("x").bytes,
         "malformed binary LLSD"},
        {"key length beyond the data",
         BinaryWriter().Byte('{').U32(1).Byte('k').U32(0xFFFFFFF0).bytes, "malformed binary LLSD"},
        {"header line without line feed", BinaryWriter().Raw("<? LLSD/Binary ?>!").bytes,
         "malformed binary LLSD"},
    };
    for (const Case& c : cases) {
        LlsdParseResult r = Binary(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    // A null pointer counts as an empty document even with a length of 5.
    EXPECT_EQ(ParseLlsdBinary(nullptr, 5).error, "empty binary LLSD document");
}

TEST(LlsdBinaryTest, ArrayOfIntegerAndBoolean) {
    // The four bytes after ']' do not matter: the reader stops when the first value is complete.
    Bytes bytes = {'[', 0, 0, 0, 2, 'i', 0, 0, 0, 5, '1', ']', 'j', 'u', 'n', 'k'};
    LlsdParseResult r = Binary(bytes);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.arrayValue.size(), 2u);
    EXPECT_EQ(r.value.arrayValue[0].intValue, 5);
    EXPECT_TRUE(r.value.arrayValue[1].boolValue);
}

TEST(LlsdBinaryTest, HeaderLineIsSkipped) {
    LlsdParseResult r = Binary(BinaryWriter().Raw("<?llsd/binary?>\n").Byte('i').U32(9).bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.intValue, 9);
    // Two bytes "<?" are too short to be a header and fail as an unknown marker.
    EXPECT_FALSE(Binary(BinaryWriter().Raw("<?").bytes).ok);
}

TEST(LlsdBinaryTest, DepthIsLimitedTo32) {
    // The outermost array is level 0, so the 33rd is level 32 and still allowed. A 34th array, or
    // a single value inside the 33rd, would be level 33 and fails.
    EXPECT_TRUE(Binary(NestedArrays(33, false)).ok);
    EXPECT_FALSE(Binary(NestedArrays(34, false)).ok);
    EXPECT_FALSE(Binary(NestedArrays(33, true)).ok);
    // A reader that recursed without a limit would run out of stack here before it could report
    // anything.
    LlsdParseResult deep = Binary(NestedArrays(100000, false));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.error, "malformed binary LLSD");
}

TEST(LlsdBinaryTest, HugeCountFailsWithoutHugeReservation) {
    // Reserving 4,000,000,000 values would need hundreds of gigabytes and abort under the
    // sanitizers; the reader reserves at most 4096 and fails when the data runs out.
    Bytes bytes = BinaryWriter().Byte('[').U32(4000000000u).Byte('1').Byte('0').Byte(']').bytes;
    LlsdParseResult r = Binary(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "malformed binary LLSD");
    Bytes map = BinaryWriter().Byte('{').U32(4000000000u).Byte('}').bytes;
    EXPECT_FALSE(Binary(map).ok);
}

TEST(LlsdBinaryTest, EveryPrefixOfSampleIsReadSafely) {
    Bytes sample = SampleBinary();
    // The whole document is left out, since ReadsEveryKindOfValue shows that it reads. Length 0
    // has a message of its own, so the text is just checked to be there.
    for (size_t n = 0; n < sample.size(); ++n) {
        LlsdParseResult r = ParseLlsdBinary(sample.data(), n);
        // Only the whole document holds the closing '}'.
        EXPECT_FALSE(r.ok) << n;
        EXPECT_FALSE(r.error.empty()) << n;
    }
}

TEST(LlsdXmlTest, ReadsEventQueueReply) {
    LlsdParseResult r = ParseLlsdXml(kSampleXml);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.Find("id")->AsInteger(), 12);
    const LlsdValue& event = r.value.Find("events")->arrayValue.at(0);
    EXPECT_EQ(event.Find("message")->AsString(), "TeleportFinish");
    const LlsdValue& info = event.Find("body")->Find("Info")->arrayValue.at(0);
    EXPECT_EQ(info.Find("AgentID")->type, LlsdType::Uuid);
    EXPECT_EQ(info.Find("AgentID")->stringValue, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(info.Find("SimIP")->type, LlsdType::Binary);
    EXPECT_EQ(info.Find("SimIP")->intValue, 0);
    EXPECT_EQ(info.Find("SimIP")->AsBinary(), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(info.Find("RegionHandle")->AsBinary(), (Bytes{0, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(info.Find("LocationID")->intValue, 4);
    EXPECT_EQ(info.Find("SeedCapability")->type, LlsdType::Uri);
    EXPECT_EQ(info.Find("Scale")->realValue, 1.5);
    EXPECT_TRUE(info.Find("Flag")->boolValue);
    EXPECT_EQ(info.Find("When")->type, LlsdType::Date);
    EXPECT_EQ(info.Find("When")->AsString(), "2024-01-01T00:00:00Z");
    EXPECT_EQ(info.Find("Nothing")->type, LlsdType::Undefined);
}

// The rows fix the odd cases: an integer too large for 64 bits stops at the int64_t maximum,
// "TRUE" reads as false because case matters, and a true boolean gives 1 as integer but 0.0 as
// real. The entity &amp; is decoded while &#65; stays as it stands. An unknown element, or a
// comment in first place, is taken as the value and reads as Undefined.
TEST(LlsdXmlTest, ElementsToValues) {
    struct Case {
        const char* element;
        LlsdType type;
        const char* asString;
        int64_t asInteger;
        double asReal;
    } cases[] = {
        {"<integer></integer>", LlsdType::Integer, "0", 0, 0.0},
        {"<integer> -17 </integer>", LlsdType::Integer, "-17", -17, -17.0},
        {"<integer>99999999999999999999</integer>", LlsdType::Integer, "9223372036854775807",
         std::numeric_limits<int64_t>::max(), 9223372036854775807.0},
        {"<real>1e3</real>", LlsdType::Real, "1000", 1000, 1000.0},
        {"<real></real>", LlsdType::Real, "0", 0, 0.0},
        {"<real>0.1</real>", LlsdType::Real, "0.1", 0, 0.1},
        {"<boolean>TRUE</boolean>", LlsdType::Boolean, "false", 0, 0.0},
        {"<boolean>1</boolean>", LlsdType::Boolean, "true", 1, 0.0},
        {"<undef />", LlsdType::Undefined, "", 0, 0.0},
        {"<whatever>5</whatever>", LlsdType::Undefined, "", 0, 0.0},
        {"<string> 5 &amp; &#65; </string>", LlsdType::String, " 5 & &#65; ", 5, 5.0},
        {"<uuid>not-an-id</uuid>", LlsdType::Uuid, "not-an-id", 0, 0.0},
        {"<binary>QUJD</binary>", LlsdType::Binary, "QUJD", 0, 0.0},
        {"<!-- comment --><string>x</string>", LlsdType::Undefined, "", 0, 0.0},
    };
    for (const Case& c : cases) {
        LlsdParseResult r = ParseLlsdXml(std::string("<llsd>") + c.element + "</llsd>");
        ASSERT_TRUE(r.ok) << c.element;
        EXPECT_EQ(r.value.type, c.type) << c.element;
        EXPECT_EQ(r.value.AsString(), c.asString) << c.element;
        EXPECT_EQ(r.value.AsInteger(), c.asInteger) << c.element;
        EXPECT_DOUBLE_EQ(r.value.AsReal(), c.asReal) << c.element;
    }
}

TEST(LlsdXmlTest, MapPairsKeysWithTheNextChild) {
    // The junk element follows a complete pair and is no key, so it is passed over. The second a
    // replaces the first, in kind as well as value, and the key last has no child after it and is
    // dropped, which leaves two members.
    LlsdParseResult r = ParseLlsdXml(
        "<llsd><map><key>a</key><string>x</string><junk/><key>a</key><integer>2</integer>"
        "<key>b</key><array><integer>1</integer><string>s</string><map/></array><key>last</key></"
        "map></llsd>");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.mapValue.size(), 2u);
    EXPECT_EQ(r.value.Find("a")->type, LlsdType::Integer);
    EXPECT_EQ(r.value.Find("a")->intValue, 2);
    const LlsdValue* b = r.value.Find("b");
    ASSERT_EQ(b->arrayValue.size(), 3u);
    EXPECT_EQ(b->arrayValue[2].type, LlsdType::Map);
    EXPECT_EQ(r.value.Find("last"), nullptr);
}

// Names are matched with case, so <LLSD> fails, and a comment before the root takes the root's
// place. Text alone does not count as a child of <llsd>.
TEST(LlsdXmlTest, DocumentFailures) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "root element is not <llsd>"},
        {"   ", "root element is not <llsd>"},
        {"<?xml version=\"1.0\"?>", "root element is not <llsd>"},
        {"<LLSD><string>x</string></LLSD>", "root element is not <llsd>"},
        {"<!-- c --><llsd><string>x</string></llsd>", "root element is not <llsd>"},
        {"<llsd></llsd>", "<llsd> has no top-level value"},
        {"<llsd/>", "<llsd> has no top-level value"},
        {"<llsd>text</llsd>", "<llsd> has no top-level value"},
        {"<llsd>" + Repeat("<array>", 100000), "LLSD XML nested deeper than 256 elements"},
        {"<llsd>" + Repeat("<array>", 300) + Repeat("</array>", 300) + "</llsd>",
         "LLSD XML nested deeper than 256 elements"},
    };
    for (const Case& c : cases) {
        LlsdParseResult r = ParseLlsdXml(c.text);
        EXPECT_FALSE(r.ok) << c.text.substr(0, 60);
        EXPECT_EQ(r.error, c.error) << c.text.substr(0, 60);
    }
    // 255 nested arrays inside <llsd> stay within the limit.
    EXPECT_TRUE(ParseLlsdXml("<llsd>" + Repeat("<array>", 255) + "</llsd>").ok);
}

TEST(LlsdXmlTest, EveryPrefixOfSampleIsReadSafely) {
    const std::string sample = kSampleXml;
    // Prefixes from one character past the start of "<map>" up to the full size must read, which
    // is size minus that start. The lone "<" of the child is already enough.
    size_t okCount = 0;
    for (size_t n = 0; n <= sample.size(); ++n) {
        LlsdParseResult r = ParseLlsdXml(std::string_view(sample).substr(0, n));
        // Holds when exactly one of the two is true: success without a message, or failure with
        // one.
        EXPECT_NE(r.ok, !r.error.empty()) << n;
        if (r.ok) ++okCount;
    }
    // Every prefix that reaches the first child of <llsd> reads (unclosed elements end at the end).
    EXPECT_EQ(okCount, sample.size() - sample.find("<map>"));
}

TEST(LlsdXmlStringMapTest, ReadsTextsOfAnyValueElement) {
    LlsdStringMapResult r = ParseLlsdXmlStringMap(
        "<?xml "
        "version=\"1.0\"?><llsd><map><key>GetTexture</key><uri>http://127.0.0.1:1/a?x=1&amp;y=2</"
        "uri>"
        "<key>EventQueueGet</key><string>http://127.0.0.1:1/eq</string><key>Odd</key><map><key>n</"
        "key></map>"
        "<key>GetTexture</key><uri>http://127.0.0.1:1/b</uri></map></llsd>");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values["GetTexture"], "http://127.0.0.1:1/b");
    EXPECT_EQ(r.values["EventQueueGet"], "http://127.0.0.1:1/eq");
    // A nested map has no text of its own, so its entry is kept with an empty string.
    EXPECT_EQ(r.values["Odd"], "");
    // A key with no element after it is dropped and is no error.
    LlsdStringMapResult one = ParseLlsdXmlStringMap("<llsd><map><key>x</key></map></llsd>");
    EXPECT_TRUE(one.ok);
    EXPECT_TRUE(one.values.empty());
}

// Stricter than ParseLlsdXml: a top-level array, which that function reads, is refused here, and
// an empty <llsd> gets the same message because a map is required.
TEST(LlsdXmlStringMapTest, Failures) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "root element is not <llsd>"},
        {"<map/>", "root element is not <llsd>"},
        {"<llsd></llsd>", "<llsd> does not contain a top-level <map>"},
        {"<llsd><array><string>x</string></array></llsd>",
         "<llsd> does not contain a top-level <map>"},
    };
    for (const Case& c : cases) {
        LlsdStringMapResult r = ParseLlsdXmlStringMap(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(LlsdWriterTest, StringArrayIsExactBytes) {
    EXPECT_EQ(WriteLlsdStringArray({}), "<llsd><array></array></llsd>");
    EXPECT_EQ(WriteLlsdStringArray({"GetTexture", "a<b>&'\""}),
              "<llsd><array><string>GetTexture</string><string>a&lt;b&gt;&amp;&apos;&quot;</string>"
              "</array></llsd>");
}

// Characters outside the alphabet are skipped, and each 8 bits collected give a byte: "QUJDR"
// holds 5 * 6 = 30 bits, so three bytes come out and 6 bits are dropped. "QQ==QQ==" is four times
// the value 16, whose 24 bits read as 41 04 10.
TEST(Base64Test, LenientDecoding) {
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QU JD==", "ABC"},
        {"QUJDRA", "ABCD"},
        {"QUJDR", "ABC"},
        {"Q\nU\r\nJ\tD", "ABC"},
        // Padding does not reset the waiting bits: the second group continues the first.
        {"QQ==QQ==", "A\x04\x10"},
        {"\xc3\xa9QUJD", "ABC"},
        {"", ""},
        {"====", ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = Base64Decode(c.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
    // The values are 62, 63 and 60, 18 bits in all: FB FF and two bits left over. This covers the
    // two characters of the alphabet that are neither letters nor digits.
    std::vector<uint8_t> all = Base64Decode("+/8=");
    EXPECT_EQ(all, (std::vector<uint8_t>{0xfb, 0xff}));
}

// The inputs grow a byte at a time, so each remainder modulo 3 occurs: one byte over gives two
// characters and "==", two give three and "=", none gives no padding.
TEST(Base64Test, EncodingPadsAndRoundTrips) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Base64Encode(data, c.bytes.size()), c.text) << c.bytes;
        std::vector<uint8_t> back = Base64Decode(c.text);
        EXPECT_EQ(std::string(back.begin(), back.end()), c.bytes) << c.text;
    }
}

// Holds a pointer to the builder function, so it compiles only while LlsdReal has no overloads.
const auto Real = test::LlsdReal;

TEST(LlsdValueTest, AccessorConversions) {
    LlsdValue boolean;
    boolean.type = LlsdType::Boolean;
    boolean.boolValue = true;
    EXPECT_EQ(boolean.AsInteger(), 1);
    EXPECT_EQ(boolean.AsReal(), 0.0);
    EXPECT_EQ(boolean.AsString(), "true");

    // The fraction is cut off toward zero; rounding down would give -3.
    EXPECT_EQ(Real(-2.7).AsInteger(), -2);
    EXPECT_EQ(Real(2.7).AsInteger(), 2);
    EXPECT_FALSE(Real(1.0).AsBoolean());
    EXPECT_EQ(Real(1e20).AsString(), "1e+20");
    EXPECT_EQ(Real(0.5).AsString(), "0.5");
    // NaN gives 0 and values out of range are clamped. The range has to be tested before the cast,
    // since converting such a double to int64_t is undefined in C++.
    EXPECT_EQ(Real(std::nan("")).AsInteger(), 0);
    EXPECT_EQ(Real(1e300).AsInteger(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Real(-1e300).AsInteger(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Real(INFINITY).AsInteger(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Real(-INFINITY).AsInteger(), std::numeric_limits<int64_t>::min());
    // 2^63 is the first double above the int64_t maximum, which itself has no exact double, so a
    // bound test with > against the converted maximum would let it through. -2^63 is the minimum
    // itself and fits.
    EXPECT_EQ(Real(9223372036854775808.0).AsInteger(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Real(-9223372036854775808.0).AsInteger(), std::numeric_limits<int64_t>::min());

    LlsdValue text;
    text.type = LlsdType::String;
    // The match is exact: the next loop shows that another case, a leading blank or another word
    // gives false.
    for (const char* t : {"1", "true"}) {
        text.stringValue = t;
        EXPECT_TRUE(text.AsBoolean()) << t;
    }
    for (const char* t : {"True", "yes", " 1", ""}) {
        text.stringValue = t;
        EXPECT_FALSE(text.AsBoolean()) << t;
    }
    // Numbers are read more freely than booleans: leading white space is skipped and the reading
    // stops at the x.
    text.stringValue = "\t-12.5x";
    EXPECT_EQ(text.AsInteger(), -12);
    EXPECT_EQ(text.AsReal(), -12.5);

    LlsdValue uri;
    uri.type = LlsdType::Uri;
    uri.stringValue = "7";
    // A uri holds text but is not parsed as a number, even when the text is "7".
    EXPECT_EQ(uri.AsInteger(), 0);
    EXPECT_FALSE(uri.AsBoolean());
    EXPECT_EQ(uri.AsString(), "7");
    EXPECT_TRUE(uri.AsBinary().empty());
    EXPECT_EQ(uri.Find("x"), nullptr);
}

}  // namespace
}  // namespace kt
