/*
 * Pins the exact behaviour of ParseJson, JsonValue and the JSON file functions: error texts with
 * byte offsets, the leniencies of the number reader, the layout of written text and what stays on
 * disk after a failed save. Several tests run a table of inputs through one call and put the input
 * into the failure message. Num and Written are the short way into and out of a JsonValue where no
 * parsing is wanted. The file tests work in a TempFolder and follow a tree through the .tmp file
 * to the target and back.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "tests/core/temp_folder.h"

namespace kt {
namespace {

JsonValue Num(double v) {
    JsonValue j;
    j.type = JsonType::Number;
    j.number = v;
    return j;
}

std::string Written(const JsonValue& v) {
    std::string text;
    v.Write(text, 0);
    return text;
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- Parser errors ------------------------------------------------------------------------------

struct ErrorCase {
    std::string text;
    std::string error;
};

// The offset is where the parser stopped, not always where the fault begins: a bad literal points
// at its first letter, a malformed number past its last character ("1e400" gives 5), and an
// unknown escape one past the wrong character. In {"a":1 "b":2} the blank is skipped first, so the
// error points at the opening quote of b, offset 7. Trailing content carries no offset.
TEST(JsonParseTest, ReportsFirstErrorWithItsOffset) {
    const ErrorCase cases[] = {
        {"", "unexpected end of input at offset 0"},
        {" \t\r\n ", "unexpected end of input at offset 5"},
        {"[1,]", "expected a value at offset 3"},
        {"[1 2]", "expected ',' or ']' at offset 3"},
        {"[1", "unterminated array at offset 2"},
        {"tru", "bad literal at offset 0"},
        {"[nul]", "bad literal at offset 1"},
        {"falsy", "bad literal at offset 0"},
        {"truex", "trailing content after the top-level value"},
        {"{}x", "trailing content after the top-level value"},
        {"x", "expected a value at offset 0"},
        {"-", "expected a value at offset 1"},
        {"]", "expected a value at offset 0"},
        {"--1", "malformed number at offset 3"},
        {"+-1", "malformed number at offset 3"},
        {"1e400", "malformed number at offset 5"},
        {"-1e400", "malformed number at offset 6"},
        {"\"abc", "unterminated string at offset 4"},
        {"\"abc\\", "unterminated escape at offset 5"},
        {"\"\\x\"", "unknown escape at offset 3"},
        {"\"\\u12", "truncated \\u escape at offset 3"},
        {"\"\\u12g4\"", "bad hex in \\u escape at offset 6"},
        {"{1:2}", "expected object key at offset 1"},
        {"{", "expected object key at offset 1"},
        {"{\"a\",1}", "expected ':' at offset 4"},
        {"{\"a\"", "expected ':' at offset 4"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at offset 7"},
        {"{\"a\":1", "unterminated object at offset 6"},
        {"{\"a\":1,}", "expected object key at offset 7"},
        {"{\"a\":}", "expected a value at offset 5"},
        {Nested(34), "nesting too deep at offset 33"},
    };
    for (const auto& c : cases) {
        JsonParseResult r = ParseJson(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
        // Even where a whole value was read before the error, as in "truex", the caller gets Null
        // and no partial tree.
        EXPECT_EQ(r.value.type, JsonType::Null) << c.text;
    }
}

// 33 nested arrays are the most that parse; the table above shows that the 34th is refused at its
// bracket, offset 33.
TEST(JsonParseTest, AcceptsThirtyThreeLevelsBelowTheTop) {
    JsonParseResult r = ParseJson(Nested(33));
    ASSERT_TRUE(r.ok) << r.error;
    const JsonValue* v = &r.value;
    int depth = 0;
    while (!v->elements.empty()) {
        v = &v->elements[0];
        ++depth;
    }
    // The walk starts on the outermost array, which is not counted, so 33 arrays take 32 steps.
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(v->type, JsonType::Array);
    // Objects count the same way as arrays.
    std::string objects;
    // Each opening is 5 characters, so the value 1 starts at 33 * 5 = 165. It lies one level below
    // the 33rd object and is refused there, although it is a scalar.
    for (int i = 0; i < 33; ++i) objects += "{\"k\":";
    objects += "1";
    EXPECT_EQ(ParseJson(objects + std::string(33, '}')).error, "nesting too deep at offset 165");
}

// ---- Parser values ------------------------------------------------------------------------------

struct NumberCase {
    std::string text;
    double value;
};

// The reader takes the whole run of number characters, converts its longest valid prefix and drops
// the rest: "1.2.3" gives 1.2 and "-1e5e3" gives -100000, with no error about trailing content. A
// leading plus sign, a bare ".5" and leading zeros are accepted, although strict JSON forbids
// them.
TEST(JsonParseTest, ReadsNumbersLikeTheLongestPrefix) {
    const NumberCase cases[] = {
        {" \n42\r\n ", 42}, {"1.2.3", 1.2}, {"+5", 5},        {"-1e5e3", -100000},
        {".5", 0.5},        {"007", 7},     {"-0.25", -0.25}, {"1E3", 1000},
        {"2.5e-3", 0.0025}, {"+.5", 0.5},   {"1e-2", 0.01},   {"123456789012", 123456789012.0},
    };
    for (const auto& c : cases) {
        JsonParseResult r = ParseJson(c.text);
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(r.value.type, JsonType::Number) << c.text;
        EXPECT_DOUBLE_EQ(r.value.number, c.value) << c.text;
    }
}

TEST(JsonParseTest, ReadsLiteralsStringsAndContainers) {
    JsonParseResult r = ParseJson(R"( { "b" : [true, false, null, "x"], "a": {}, "c": [] } )");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.type, JsonType::Object);
    ASSERT_EQ(r.value.members.size(), 3u);
    const JsonValue* b = r.value.Find("b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->elements.size(), 4u);
    EXPECT_EQ(b->elements[0], JsonValue(true));
    EXPECT_EQ(b->elements[1], JsonValue(false));
    EXPECT_EQ(b->elements[2], JsonValue());
    // A string literal turns into bool more readily than into std::string, so this also fails if a
    // bool constructor of JsonValue takes the literal.
    EXPECT_EQ(b->elements[3], JsonValue("x"));
    EXPECT_EQ(r.value.Find("a")->type, JsonType::Object);
    EXPECT_EQ(r.value.Find("c")->type, JsonType::Array);
}

TEST(JsonParseTest, LaterDuplicateKeyWins) {
    JsonParseResult r = ParseJson(R"({"a": 1, "a": "two"})");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.members.size(), 1u);
    EXPECT_EQ(r.value.GetString("a", ""), "two");
}

TEST(JsonParseTest, DecodesEscapes) {
    struct Case {
        std::string text;
        std::string value;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u0041\u07FF\u0800\uFFFF")", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // Each half of a surrogate pair is encoded by itself.
        {R"("\ud83d\ude00")", "\xED\xA0\xBD\xED\xB8\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        // Raw control characters and UTF-8 bytes pass unchanged.
        {"\"x\ty\nz\xE2\x82\xAC\"", "x\ty\nz\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        JsonParseResult r = ParseJson(c.text);
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(r.value.string, c.value) << c.text;
    }
}

// ---- Accessors ----------------------------------------------------------------------------------

TEST(JsonValueTest, AccessorsFallBackOnMissingKeysAndOtherKinds) {
    // The fallbacks differ from the stored values, so a result tells which of the two was used.
    // The member "wrong" holds the text "1", which GetNumber must not convert.
    JsonParseResult r = ParseJson(R"({"b": true, "n": 2.5, "s": "text", "wrong": "1"})");
    ASSERT_TRUE(r.ok);
    const JsonValue& v = r.value;
    EXPECT_TRUE(v.GetBool("b", false));
    EXPECT_FALSE(v.GetBool("s", false));
    EXPECT_TRUE(v.GetBool("missing", true));
    EXPECT_EQ(v.GetNumber("n", 0), 2.5);
    EXPECT_EQ(v.GetNumber("wrong", 7), 7);
    EXPECT_EQ(v.GetString("s", "d"), "text");
    EXPECT_EQ(v.GetString("n", "d"), "d");
    EXPECT_EQ(v.Find("n")->AsNumber(0), 2.5);
    EXPECT_EQ(v.Find("s")->AsNumber(-1), -1);
    EXPECT_EQ(v.Find("nope"), nullptr);
    // Not an object: no members at all.
    EXPECT_EQ(JsonValue("s").Find("s"), nullptr);
    EXPECT_EQ(Num(3).GetNumber("x", 9), 9);
}

// ---- Writer -------------------------------------------------------------------------------------

TEST(JsonWriteTest, WritesNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers below 1e15 in size are written with all their digits, other finite ones with
    // nine significant digits: 999999999999999 stays whole, 1e15 becomes "1e+15" and 123456789.5
    // rounds to "123456790". Negative zero loses its sign, and NaN and the infinities become null
    // because JSON has no form for them.
    const Case cases[] = {
        {2048.0, "2048"},
        {1e15, "1e+15"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {-0.5, "-0.5"},
        {1.0 / 3.0, "0.333333333"},
        {0.0, "0"},
        {-0.0, "0"},
        {static_cast<double>(0.8f), "0.800000012"},
        {1e-7, "1e-07"},
        {123456789.5, "123456790"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Written(Num(c.value)), c.text) << c.value;
}

TEST(JsonWriteTest, EscapesStrings) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"a/b\x7f\xC3\xA9", "\"a/b\x7f\xC3\xA9\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Written(JsonValue(c.value)), c.text);
}

TEST(JsonWriteTest, StringTextEscapesAndReplacesBrokenUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {std::string("\x01\n\x1f", 3), "\\u0001\\n\\u001f"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"x\xFFy", "x\xEF\xBF\xBDy"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        // The leading mark shows that the text is appended; it is cut off again before parsing.
        std::string out = "<";
        AppendJsonStringText(c.in, out);
        EXPECT_EQ(out, "<" + c.out) << c.in;
        const JsonParseResult parsed = ParseJson("\"" + out.substr(1) + "\"");
        ASSERT_TRUE(parsed.ok) << parsed.error;
    }
    const JsonParseResult back = ParseJson("\"a\\\"b\\\\c\"");
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value.string, "a\"b\\c");
}

TEST(JsonWriteTest, IndentsTwoBlanksPerLevelWithKeysSorted) {
    JsonValue root;
    root.type = JsonType::Object;
    JsonValue b;
    b.type = JsonType::Array;
    b.elements = {Num(1), Num(2.5)};
    root.members["b"] = b;
    root.members["a"] = JsonValue("x");
    EXPECT_EQ(Written(root), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2.5\n  ]\n}");

    JsonValue outer;
    outer.type = JsonType::Object;
    // Indexing creates the member as Null and then just its type is set; the empty containers must
    // come out as {} and [] on one line.
    outer.members["e"].type = JsonType::Object;
    outer.members["l"].type = JsonType::Array;
    outer.members["n"] = JsonValue();
    EXPECT_EQ(Written(outer), "{\n  \"e\": {},\n  \"l\": [],\n  \"n\": null\n}");
    EXPECT_EQ(Written(JsonValue(true)), "true");

    // Keys sort by unsigned bytes, a prefix first.
    JsonValue keys;
    keys.type = JsonType::Object;
    // 0xC3 is negative as a signed char and would sort before "B"; as an unsigned byte it comes
    // last.
    keys.members["\xC3\xA9"] = Num(1);
    keys.members["ab"] = Num(2);
    keys.members["a"] = Num(3);
    keys.members["B"] = Num(4);
    EXPECT_EQ(Written(keys), "{\n  \"B\": 4,\n  \"a\": 3,\n  \"ab\": 2,\n  \"\xC3\xA9\": 1\n}");
}

TEST(JsonWriteTest, WriteThenParseGivesTheSameTree) {
    // No number here has more than nine significant digits, so writing loses nothing and the two
    // trees can be compared exactly.
    const std::string text = R"({"list": [1, -2.5, 0.125, "s\u0001\n", true, null, {"k": []}],
                                 "big": 123456789, "small": 1e-9, "utf8": "h\u00e9llo )"
                             "\xE2\x82\xAC\"}";
    JsonParseResult first = ParseJson(text);
    ASSERT_TRUE(first.ok) << first.error;
    JsonParseResult second = ParseJson(Written(first.value));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(first.value, second.value);
    EXPECT_EQ(second.value.GetString("utf8", ""), "h\xC3\xA9llo \xE2\x82\xAC");
}

// ---- Files --------------------------------------------------------------------------------------

class JsonFileTest : public ::testing::Test {
protected:
    test::TempFolder dir_;
};

TEST_F(JsonFileTest, ReadFileReportsMissingAndEmptyFiles) {
    std::string missing = (dir_.path() / "missing.json").string();
    JsonParseResult r = ReadJsonFile(missing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot open " + missing);

    std::string empty = dir_.Write("empty.json", "");
    EXPECT_EQ(ReadJsonFile(empty).error, "unexpected end of input at offset 0");

    std::string folder = (dir_.path() / "a-folder").string();
    std::filesystem::create_directory(folder);
    // On POSIX systems opening a folder for reading can succeed and just the read fails, so a
    // check that the stream is open would not be enough to pass this.
    EXPECT_EQ(ReadJsonFile(folder).error, "cannot open " + folder);
}

TEST_F(JsonFileTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    std::string path = dir_.Write("v.json", "old");
    JsonValue v;
    v.type = JsonType::Object;
    v.members["x"] = Num(1);
    std::string error = "stale";
    ASSERT_TRUE(WriteJsonFileAtomic(path, v, error)) << error;
    // The file holds the written text plus one line feed, which Write itself does not add.
    EXPECT_EQ(test::ReadFile(path), "{\n  \"x\": 1\n}\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    JsonParseResult back = ReadJsonFile(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value, v);
}

TEST_F(JsonFileTest, AtomicWriteFailsWhenTheTemporaryCannotBeCreated) {
    // A folder where the temporary file goes: tests run as root, so this is what makes the open
    // fail, not permission bits.
    std::string path = dir_.Write("v.json", "old");
    std::filesystem::create_directory(path + ".tmp");
    std::string error;
    EXPECT_FALSE(WriteJsonFileAtomic(path, JsonValue(true), error));
    EXPECT_EQ(error, "cannot write " + path + ".tmp");
    EXPECT_EQ(test::ReadFile(path), "old");
}

TEST_F(JsonFileTest, AtomicWriteFailsWhenTheTargetCannotBeReplaced) {
    // A non-empty folder at the target: the rename fails and the temporary file is removed.
    std::filesystem::path target = dir_.path() / "target";
    std::filesystem::create_directories(target / "inside");
    std::string error;
    EXPECT_FALSE(WriteJsonFileAtomic(target.string(), JsonValue(true), error));
    // Calling rfind with position 0 tests just the start of the text. The system's reason after it
    // differs between platforms, so the next check asks no more than that there is one.
    EXPECT_EQ(error.rfind("cannot replace " + target.string() + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), ("cannot replace " + target.string() + ": ").size());
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

TEST_F(JsonFileTest, AtomicWriteOfNonFiniteNumbersStaysReadable) {
    std::string path = (dir_.path() / "n.json").string();
    JsonValue v;
    v.type = JsonType::Object;
    // A bare nan would not read back, since the parser takes n as the start of null and reports a
    // bad literal.
    v.members["volume"] = Num(std::nan(""));
    std::string error;
    ASSERT_TRUE(WriteJsonFileAtomic(path, v, error));
    JsonParseResult back = ReadJsonFile(path);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value.Find("volume")->type, JsonType::Null);
}

}  // namespace
}  // namespace kt
