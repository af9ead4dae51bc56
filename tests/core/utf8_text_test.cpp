/*
 * Exercises three UTF-8 helpers on literal bytes: cutting text to a byte limit without splitting a
 * character, lowering ASCII letters, and measuring the sequence that starts at an offset. The
 * tests share no state, so each table can grow on its own.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kt {
namespace {

TEST(Utf8TextTest, TruncatesBeforeAnIncompleteSequence) {
    const std::string euro = "\xE2\x82\xAC";       // three bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
    // The limit counts bytes, not characters: "a" plus the euro sign takes four, so limits 2 and 3
    // fall back to "a" and 4 keeps the whole text.
    struct Case {
        std::string text;
        size_t maxBytes;
        std::string kept;
    } cases[] = {
        {"", 0, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"a" + euro, 1, "a"},
        {"a" + euro, 2, "a"},
        {"a" + euro, 3, "a"},
        {"a" + euro, 4, "a" + euro},
        {smile + "b", 3, ""},
        {smile + "b", 4, smile},
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        // Stray continuation bytes at the start: nothing before them is a boundary.
        {"\x80\x80\x80", 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TruncateUtf8(c.text, c.maxBytes), c.kept) << c.text << " " << c.maxBytes;
    }
}

TEST(Utf8TextTest, LowersAsciiLettersOnly) {
    EXPECT_EQ(ToLowerAscii("KgUrl://AGENT/Im"), "kgurl://agent/im");
    EXPECT_EQ(ToLowerAscii("@[`{Z"), "@[`{z");
    // Upper-case letters outside ASCII (É, Ω) stay as written.
    EXPECT_EQ(ToLowerAscii("\xC3\x89\xCE\xA9"), "\xC3\x89\xCE\xA9");
    EXPECT_EQ(ToLowerAscii(""), "");
}

}  // namespace
TEST(Utf8TextTest, SequenceLengthsOfWellFormedAndBrokenBytes) {
    struct Case {
        const char* bytes;
        size_t length;
    };
    // Length 0 marks bytes that start no well-formed sequence: lone continuation bytes, overlong
    // forms such as C0 80, the surrogate ED A0 80, values above U+10FFFF such as F4 90 80 80, and
    // sequences cut short.
    const Case cases[] = {
        {"a", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},
        {"\x80", 0},
        {"\xC0\x80", 0},
        {"\xC1\xBF", 0},
        {"\xE0\x80\x80", 0},
        {"\xED\xA0\x80", 0},
        {"\xF4\x90\x80\x80", 0},
        {"\xF5\x80\x80\x80", 0},
        {"\xFF", 0},
        {"\xE2\x82", 0},
        {"\xC3"
         "a",
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length) << c.bytes;
    // An offset equal to the text's length gives 0.
    EXPECT_EQ(Utf8SequenceLength("ab", 2), 0u);
    EXPECT_EQ(Utf8SequenceLength("a\xC3\xA9", 1), 2u);
}

}  // namespace kt
