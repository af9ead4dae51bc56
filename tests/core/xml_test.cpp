/*
 * Pins what the XML reader accepts, ignores and refuses, along with the entity helpers beneath it.
 * Most tests parse a short text into an XmlNode tree and inspect names, text and children; those
 * about failures go through a helper that turns the exception into its message. The reader is
 * deliberately forgiving about unclosed tags, so the expected trees for broken input matter as
 * much as the errors.
 */
#include "core/xml.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kt {
namespace {

XmlNode Parse(const std::string& text) {
    XmlReader reader(text);
    return reader.ParseDocument();
}

// An empty result means that parsing succeeded, so a comparison with an expected message also
// fails when nothing was thrown.
std::string ParseError(const std::string& text) {
    try {
        Parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST(XmlReaderTest, ReadsTreeSkippingDeclarationCommentsDoctypeAndAttributes) {
    XmlNode root = Parse(
        "  <?xml version=\"1.0\"?>\n<!-- lead --><!DOCTYPE root SYSTEM \"r.dtd\">\n<!-- again -->"
        "<root attr=\"1\" other='x'>\n  <a>one</a><!-- inner --><b/><c  k=\"v\" "
        "/>tail\n</root><after/>");
    EXPECT_EQ(root.name, "root");
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].name, "a");
    EXPECT_EQ(root.children[0].text, "one");
    EXPECT_EQ(root.children[1].name, "b");
    EXPECT_TRUE(root.children[1].children.empty());
    EXPECT_EQ(root.children[2].name, "c");
    // The root's own text runs join in order, white space kept; the children's text is not in it.
    EXPECT_EQ(root.text, "\n  tail\n");
}

TEST(XmlReaderTest, DoctypeEndsAtItsFirstGreaterThanSign) {
    // The internal subset's first '>' ends the declaration, so the "]>" left over hides the root.
    EXPECT_EQ(ParseError("<!DOCTYPE r [<!ENTITY x \"y\">]><r/>"), "XML: no root element found");
}

TEST(XmlReaderTest, CdataJoinsTextBeforeEntitiesAreDecoded) {
    XmlNode root = Parse("<t>x<![CDATA[a&amp;b <not/> ]]>y</t>");
    // The section's text joins its surroundings before decoding, so "&amp;" inside CDATA becomes
    // "&" too, while <not/> remains text.
    EXPECT_EQ(root.text, "xa&b <not/> y");
    EXPECT_TRUE(root.children.empty());
}

TEST(XmlReaderTest, ForgivesUnclosedAndMismatchedElements) {
    // A closing tag ends the innermost open element whatever its name: </c> closes <b>, which
    // makes <d> a sibling of it. The end of input closes the rest.
    XmlNode root = Parse("<a><b>text</c><d>more");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "text");
    EXPECT_EQ(root.children[1].name, "d");
    EXPECT_EQ(root.children[1].text, "more");

    // An unterminated CDATA section contributes no text, but the element around it survives.
    XmlNode cut = Parse("<a><![CDATA[never closed");
    EXPECT_EQ(cut.text, "");
}

TEST(XmlReaderTest, NoRootElementThrows) {
    const char* cases[] = {
        "",          "   \r\n\t",     "<?xml version=\"1.0\"?>", "<?xml version", "<!-- only -->",
        "just text", "<!DOCTYPE x>  "};
    for (const char* text : cases) {
        EXPECT_EQ(ParseError(text), "XML: no root element found") << text;
    }
}

TEST(XmlReaderTest, NestingIsBounded) {
    XmlNode deepest = Parse(Nested(XmlReader::kMaxDepth));
    // Counting starts at 1 for the root, so a tree at the limit gives exactly kMaxDepth.
    int depth = 1;
    for (const XmlNode* n = &deepest; !n->children.empty(); n = &n->children[0]) ++depth;
    EXPECT_EQ(depth, XmlReader::kMaxDepth);
    EXPECT_EQ(ParseError(Nested(XmlReader::kMaxDepth + 1)),
              "XML: elements nested deeper than 256 levels");
    // A run of '<' is one element whose name holds them all, not a nesting.
    EXPECT_EQ(Parse(std::string(100000, '<')).name.size(), 99999u);
    EXPECT_EQ(ParseError(Nested(100000)), "XML: elements nested deeper than 256 levels");
}

TEST(XmlReaderTest, FindChildIsExactAndTrimmedTextStripsBlanks) {
    XmlNode root = Parse("<r><Name>1</Name><name> \t\r\n x y \n</name><name>2</name></r>");
    const XmlNode* found = root.FindChild("name");
    // The lookup passes over <Name> and returns the first exact match, so the second <name> with
    // "2" is not seen.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->TrimmedText(), "x y");
    EXPECT_EQ(root.FindChild("NAME"), nullptr);
    EXPECT_EQ(root.FindChild("Name")->text, "1");
}

TEST(XmlEntitiesTest, DecodesNamedAndSmallNumericReferencesOnly) {
    // Numeric references decode from 1 to 127; 0, 128 and above stay as written. Digits are read
    // leniently, so a leading blank, an extra 0x or trailing letters still give "A", whereas a
    // reference with no digits or a negative number is left alone.
    struct Case {
        const char* raw;
        const char* decoded;
    } cases[] = {
        {"&amp;&lt;&gt;&apos;&quot;", "&<>'\""},
        {"&#65;&#x41;&#X42;", "AAB"},
        {"&#233;", "&#233;"},
        {"&#0;", "&#0;"},
        {"&#128;", "&#128;"},
        {"&#127;", "\x7f"},
        {"&#1;", "\x01"},
        {"&nbsp;", "&nbsp;"},
        {"&;", "&;"},
        {"a & b; c", "a & b; c"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
        {"&#x;", "&#x;"},
        {"&#-65;", "&#-65;"},
        {"&# 65;", "A"},
        {"&#x0x41;", "A"},
        {"&#65abc;", "A"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"no entities", "no entities"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeXmlEntities(c.raw), c.decoded) << c.raw;
    }
    // Passing false leaves numeric references untouched while named ones are still decoded.
    EXPECT_EQ(DecodeXmlEntities("&#65;&amp;", false), "&#65;&");
}

TEST(XmlEntitiesTest, EscapesFiveCharactersAndPassesOtherBytes) {
    // The prefix shows that escaping appends to the string and does not replace its content.
    std::string out = "prefix:";
    EscapeXmlText("<a href=\"x\">'&'</a> \xc3\xa9\x01", out);
    EXPECT_EQ(out, "prefix:&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt; \xc3\xa9\x01");
}

}  // namespace
}  // namespace kt
