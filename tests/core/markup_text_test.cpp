/*
 * Holds four escapers to one shared table, then tests AppendEscapedMarkup, whose flag decides
 * whether double quotes are escaped too. A final round trip through DecodeXmlEntities shows that
 * escaping loses nothing.
 */
#include "core/markup_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml.h"

namespace kt {
namespace {

// Must stay above kCases, which reads it during static initialisation; within one source file that
// runs in order of definition.
const std::string kEuro = "\xE2\x82\xAC";

struct Case {
    std::string text;
    std::string withQuote;     // EscapeChatHtml and HtmlEscape
    std::string withoutQuote;  // EscapeMarkupText and EscapeHtml
};

// Existing entities are escaped again, so escaping twice changes the text. The NUL row needs
// explicit lengths: 9 bytes in, and 12 out because < grows to four bytes.
const Case kCases[] = {
    {"", "", ""},
    {"plain text", "plain text", "plain text"},
    {"a<b & \"c\"'", "a&lt;b &amp; &quot;c&quot;'", "a&lt;b &amp; \"c\"'"},
    {"<>&\"", "&lt;&gt;&amp;&quot;", "&lt;&gt;&amp;\""},
    {"&amp;", "&amp;amp;", "&amp;amp;"},
    {"it's", "it's", "it's"},
    {kEuro + "<" + kEuro, kEuro + "&lt;" + kEuro, kEuro + "&lt;" + kEuro},
    {"\xC3\xA9\"\xF0\x9F\x98\x80>", "\xC3\xA9&quot;\xF0\x9F\x98\x80&gt;",
     "\xC3\xA9\"\xF0\x9F\x98\x80&gt;"},
    {std::string("nul\0byte<", 9), std::string("nul\0byte&lt;", 12),
     std::string("nul\0byte&lt;", 12)},
    {"\r\n\t", "\r\n\t", "\r\n\t"},
};

TEST(MarkupTextTest, EscapersFollowTheirRules) {
    for (const Case& c : kCases) {
        EXPECT_EQ(EscapeChatHtml(c.text), c.withQuote) << c.text;
        EXPECT_EQ(HtmlEscape(c.text), c.withQuote) << c.text;
        EXPECT_EQ(EscapeMarkupText(c.text), c.withoutQuote) << c.text;
        EXPECT_EQ(EscapeHtml(c.text), c.withoutQuote) << c.text;
    }
}

TEST(MarkupTextTest, AppendKeepsWhatIsThere) {
    std::string out = "<b>";
    AppendEscapedMarkup("x<y", true, out);
    AppendEscapedMarkup("\"", false, out);
    EXPECT_EQ(out, "<b>x&lt;y\"");
}

// Every byte value: the escaped text holds no markup character and decodes back to the input.
TEST(MarkupTextTest, EveryByteDecodesBack) {
    // Starts at 1, so NUL is covered only by the table above. The counter is an int because an
    // 8-bit one could never reach 256 and end the loop.
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (bool quote : {true, false}) {
        std::string out;
        AppendEscapedMarkup(all, quote, out);
        EXPECT_EQ(out.find('<'), std::string::npos);
        EXPECT_EQ(out.find('>'), std::string::npos);
        // Quotes must vanish when the flag is true and must survive when it is false.
        EXPECT_EQ(out.find('"') == std::string::npos, quote);
        EXPECT_EQ(DecodeXmlEntities(out, false), all);
    }
}

}  // namespace
}  // namespace kt
