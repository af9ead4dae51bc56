/*
 * Compares the markup of HighlightLsl with fixed examples, reads it back through the markup
 * checker on scripts and random bytes, and holds the line-by-line update against a colouring of
 * the whole text. The vector of line starts ties the two functions together: HighlightLsl fills it
 * for a text, and UpdateLslHighlight takes it along with that same text and leaves it describing
 * the new one. The random generators have fixed seeds, so a failing input comes back on the next
 * run.
 */
#include "ui/lsl_highlight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>
#include <string>

#include "tests/rml/rml_fixture.h"
#include "tests/ui/lsl_highlight_check.h"

namespace kt::ui {
namespace {

// Two words sit in two tables on purpose: "both_ce" is an event and a constant, "if" a control
// word and a function. ExactMarkup expects tok-event and tok-keyword for them, which pins the
// order in which the tables are consulted. Indexing with a word is enough to insert it, with a
// default value.
ScriptSyntax TestSyntax() {
    ScriptSyntax s;
    for (const char* w : {"if", "else", "default", "state", "jump"}) s.controls[w];
    for (const char* w : {"integer", "string", "key", "float"}) s.types[w];
    for (const char* w : {"state_entry", "touch_start", "changed", "both_ce"}) s.events[w];
    for (const char* w : {"PI", "TRUE", "ZERO_VECTOR", "both_ce"}) s.constants[w];
    for (const char* w : {"llSay", "llOwnerSay", "if"}) s.functions[w];
    return s;
}

// Adds the line element without escaping, so expected text has to be passed in already escaped, as
// in "a&lt;b".
std::string L(const std::string& inner) {
    return "<div class=\"script-highlight-line\">" + inner + "</div>";
}
std::string S(const std::string& cls, const std::string& inner) {
    return "<span class=\"tok-" + cls + "\">" + inner + "</span>";
}

TEST(LslHighlightTest, ExactMarkup) {
    struct Case {
        std::string text;
        std::string markup;
    };
    const Case cases[] = {
        {"", L("")},
        {"a\nb", L("a") + L("b")},
        {"\n", L("") + L("")},
        {"x = 1; // note\ny",
         L("x = " + S("number", "1") + "; " + S("comment", "// note")) + L("y")},
        {"/* a\nb */c", L(S("comment", "/* a\nb */") + "c")},
        {"/*/ x", L(S("comment", "/*/ x"))},
        {"/**/x", L(S("comment", "/**/") + "x")},
        {"a / b", L("a / b")},
        {"a/", L("a/")},
        {"\"say \\\"hi\\\"\" x", L(S("string", "\"say \\\"hi\\\"\"") + " x")},
        {"\"open\nstill", L(S("string", "\"open\nstill"))},
        {"\"end\\", L(S("string", "\"end\\"))},
        {"0x1Fg", L(S("number", "0x1F") + "g")},
        {"0X", L(S("number", "0X"))},
        {"1.5e-3f", L(S("number", "1.5e-3") + "f")},
        {"3e", L(S("number", "3e"))},
        {"3e+", L(S("number", "3e+"))},
        {"2else", L(S("number", "2e") + "lse")},
        {"2nd", L(S("number", "2") + "nd")},
        {"1.2.3 1..2", L(S("number", "1.2.3") + " " + S("number", "1..2"))},
        {".5", L(S("number", ".5"))},
        {".x", L(".x")},
        {"v.5", L("v" + S("number", ".5"))},
        {"x1 _y2", L("x1 _y2")},
        {"if", L(S("keyword", "if"))},
        {"both_ce", L(S("event", "both_ce"))},
        {"integer i = PI; llSay(0, \"x\");",
         L(S("type", "integer") + " i = " + S("const", "PI") + "; " + S("func", "llSay") + "(" +
           S("number", "0") + ", " + S("string", "\"x\"") + ");")},
        {"default { state_entry() {} }",
         L(S("keyword", "default") + " { " + S("event", "state_entry") + "() {} }")},
        {"If Integer llsay", L("If Integer llsay")},
        {"if(a<b && c>d)", L(S("keyword", "if") + "(a&lt;b &amp;&amp; c&gt;d)")},
        {"\"a&b<c>\"", L(S("string", "\"a&amp;b&lt;c&gt;\""))},
        {"// <b>&", L(S("comment", "// &lt;b&gt;&amp;"))},
        {"\t\xc3\xa9t\xc3\xa9", L("\t\xc3\xa9t\xc3\xa9")},
        {"\xff\xfe", L("\xff\xfe")},
    };
    const ScriptSyntax syntax = TestSyntax();
    for (const Case& c : cases) EXPECT_EQ(HighlightLsl(c.text, syntax), c.markup) << c.text;
}

TEST(LslHighlightTest, EmptySyntaxColoursNoWords) {
    EXPECT_EQ(HighlightLsl("if integer PI llSay", ScriptSyntax{}), L("if integer PI llSay"));
}

// The promise holds on scripts and on random bytes drawn mostly from the characters that start
// or end tokens.
class LslHighlightPropertyTest : public rml_test::RmlTest {};

// The markup reader needs an initialised library, hence the fixture here and plain TEST elsewhere
// in these cases.
TEST_F(LslHighlightPropertyTest, ReadsBackAsTheInput) {
    const ScriptSyntax syntax = TestSyntax();
    // Text that already looks like entities or markup has to come back character for character, so
    // "&amp;" must not be read back as a lone ampersand.
    const std::string scripts[] = {
        "",
        "default\n{\n    state_entry()\n    {\n        llSay(0, \"Hello, <Avatar> & co!\");\n"
        "    }\n    touch_start(integer n) { float f = 1.5e-3; key k = \"\\\"\"; /* multi\nline */ "
        "}\n}\n",
        "/* unclosed\n\n",
        "\"unclosed\n\n",
        "&amp; &lt; &#65; &nbsp; <!-- --> <![CDATA[x]]>",
        "\r\n\r\n",
        "\n\n\n",
    };
    for (const std::string& s : scripts)
        EXPECT_EQ(testing::CheckHighlightMarkup(s, syntax), "") << s;

    // The two bytes of the accented letter are drawn separately, so broken UTF-8 turns up often.
    const std::string alphabet = "/*\"\\\n.eE+-0x19aZ_ &<>;#\t\r\xc3\xa9{}()PIif";
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) {
            // About one byte in eight is drawn from the full range 0 to 255, including zero bytes;
            // the rest come from the alphabet.
            s +=
                rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        const std::string problem = testing::CheckHighlightMarkup(s, syntax);
        ASSERT_EQ(problem, "") << "input of " << s.size() << " bytes: " << s;
    }
}

// The line elements of a whole colouring, split where each begins (the tokens' text is escaped,
// so the opening of a line element appears nowhere else).
std::vector<std::string> Lines(const std::string& markup) {
    const std::string open = "<div class=\"script-highlight-line\">";
    std::vector<std::string> lines;
    // The step happens in the body: `at` moves to the next opening, and npos ends the loop. The
    // last element has no next opening, so it takes the rest of the markup.
    for (size_t at = markup.find(open); at != std::string::npos;) {
        const size_t next = markup.find(open, at + open.size());
        lines.push_back(
            markup.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return lines;
}

// An edit coloured line by line gives the markup and line starts that colouring the whole new
// text gives, and replaces only the line elements from the one the edit begins in.
TEST(LslHighlightTest, EditColoursTheSameAsTheWholeText) {
    const ScriptSyntax syntax = TestSyntax();
    // The newline is listed three times to get more short lines, and with them more edits that
    // join or split lines.
    const std::string alphabet = "/*\"\\\n\n\n.eE+-0x19aZ_ &<>;\t{}()PIif";
    std::mt19937 rng(4711);
    auto randomText = [&](int length) {
        std::string s;
        for (int i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string before = randomText(static_cast<int>(rng() % 60));
        std::vector<size_t> starts;
        std::vector<std::string> shown = Lines(HighlightLsl(before, syntax, &starts));
        // Several edits in a row, each on what the one before left.
        std::string text = before;
        for (int edit = 0; edit < 4; ++edit) {
            // The position may equal the text's size, which makes the edit an append.
            const size_t at = rng() % (text.size() + 1);
            // Between 0 and 3 characters are cut, limited to what is left after `at`. With nothing
            // cut and nothing inserted the edit changes nothing, and that case has to hold too.
            const size_t cut = std::min<size_t>(rng() % 4, text.size() - at);
            const std::string after = text.substr(0, at) + randomText(static_cast<int>(rng() % 4)) +
                                      text.substr(at + cut);
            // `starts` goes in describing `text` and comes back describing `after`, so the next
            // edit can use it without a full colouring.
            const LslHighlightChange change = UpdateLslHighlight(text, after, syntax, starts);
            // Guards the erase below, whose iterators would otherwise run past the end of `shown`.
            ASSERT_LE(change.first + change.removed, shown.size());
            const std::vector<std::string> added = Lines(change.markup);
            ASSERT_EQ(added.size(), change.added);
            // Applies the change as a display would: drop `removed` elements from `first` on, then
            // put the new ones in the same place.
            shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(change.first),
                        shown.begin() + static_cast<std::ptrdiff_t>(change.first + change.removed));
            shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(change.first), added.begin(),
                         added.end());
            std::vector<size_t> wholeStarts;
            const std::string whole = HighlightLsl(after, syntax, &wholeStarts);
            ASSERT_EQ(shown, Lines(whole)) << "from \"" << text << "\" to \"" << after << "\"";
            ASSERT_EQ(starts, wholeStarts) << "from \"" << text << "\" to \"" << after << "\"";
            text = after;
        }
    }
}

TEST(LslHighlightTest, KeystrokeColoursOnlyItsLine) {
    const ScriptSyntax syntax = TestSyntax();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "    integer i" + std::to_string(i) + " = PI;\n";
    std::vector<size_t> starts;
    HighlightLsl(text, syntax, &starts);
    // 2000 lines that each end in a newline leave an empty last line, hence 2001 starts.
    ASSERT_EQ(starts.size(), 2001u);
    struct Case {
        const char* name;
        size_t line;  // the line typed in
        std::string typed;
        size_t removed;  // line elements replaced
        size_t added;
    };
    const Case cases[] = {
        {"a letter", 1000, "x", 1, 1},
        {"a newline", 1000, "\n", 1, 2},
        // A comment opened without a close runs to the end: every line after it changes.
        {"an opened comment", 1990, "/*", 11, 1},
        {"a closed comment", 5, "/* */", 1, 1},
    };
    for (const Case& c : cases) {
        // A copy for each case, because the update rewrites the starts and the next case begins
        // again from the unedited text.
        std::vector<size_t> lineStarts = starts;
        // Four characters in is just past the indentation, directly before "integer".
        const size_t at = starts[c.line] + 4;
        const std::string after = text.substr(0, at) + c.typed + text.substr(at);
        const LslHighlightChange change = UpdateLslHighlight(text, after, syntax, lineStarts);
        EXPECT_EQ(change.first, c.line) << c.name;
        EXPECT_EQ(change.removed, c.removed) << c.name;
        EXPECT_EQ(change.added, c.added) << c.name;
    }
}

}  // namespace
}  // namespace kt::ui
