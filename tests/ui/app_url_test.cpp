/*
 * Covers the path of an application link from raw text to action: ParseAppUrl sorts a link into
 * kind, id, action, region and position, LinkifyChatText finds links in chat and writes them as
 * escaped spans, and KgUrlDispatcher hands a clicked link to a callback. The dispatcher is one
 * shared instance that also supplies the names shown for agent links, so the fixtures empty it
 * around each test. The tables state whole results, which makes a row the place to look up a rule.
 */
#include "ui/app_url.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/rml/rml_fixture.h"
#include "tests/support/comma_locale.h"
#include "tests/ui/linkify_check.h"

namespace kt::ui {
namespace {

// Both constants are the same id. Parsed ids are compared in the lower-case form, while the kept
// link text retains the case it was written in.
const std::string kId = "0123abcd-4567-89ab-cdef-0123456789ab";
const std::string kIdUpper = "0123ABCD-4567-89AB-CDEF-0123456789AB";

// Every test starts and ends with a dispatcher whose members are empty.
class DispatcherReset {
public:
    DispatcherReset() { Clear(); }
    ~DispatcherReset() { Clear(); }

private:
    // Assigning a fresh dispatcher drops the callbacks of the shared instance. Tests install
    // lambdas that refer to their own local variables, so a callback left behind would point at
    // variables that no longer exist.
    static void Clear() { KgUrlDispatcher::Instance() = KgUrlDispatcher(); }
};

class AppUrlTest : public ::testing::Test {
protected:
    DispatcherReset reset;
};

// One link and the complete result expected from it. The position of a link that gives none is
// 128, 128, 25, also for kinds that have no use for a position.
struct ParseCase {
    std::string link;
    AppUrlKind kind;
    std::string agent;  // text form; empty for the null id
    std::string action;
    std::string region;
    float x, y, z;
    std::string url;
};

TEST_F(AppUrlTest, ParseTable) {
    using K = AppUrlKind;
    const std::string longRegion(3000, 'r');
    const std::string fitting = "kgurl://teleport/" + std::string(2048 - 17, 'r');
    // Blanks around the link are trimmed, scheme and kind ignore case, and the action keeps its
    // case. A query is cut off before the path is read, but "#top" stays part of the id and spoils
    // it. An unreadable id still gives a Profile or Im kind with a null id; it is the dispatcher
    // that rejects it. Coordinates read as far as they make sense: "abc" is 0, "5x" is 5, "-3e1"
    // is -30, and values that are not finite fall back to the default of their axis.
    const ParseCase cases[] = {
        {"  kgurl://agent/" + kId + "/about \t\n", K::Profile, kId, "about", "", 128, 128, 25,
         "kgurl://agent/" + kId + "/about"},
        {"KGURL://AGENT/" + kIdUpper + "/IM", K::Im, kId, "IM", "", 128, 128, 25,
         "KGURL://AGENT/" + kIdUpper + "/IM"},
        {"kelto://avatar/" + kId + "/iM", K::Im, kId, "iM", "", 128, 128, 25,
         "kelto://avatar/" + kId + "/iM"},
        {"kgurl://profile/" + kId, K::Profile, kId, "about", "", 128, 128, 25,
         "kgurl://profile/" + kId},
        {"kgurl://agent/" + kId + "/about?x=1/im", K::Profile, kId, "about", "", 128, 128, 25,
         "kgurl://agent/" + kId + "/about?x=1/im"},
        {"kgurl://agent/" + kId + "?/im", K::Profile, kId, "about", "", 128, 128, 25,
         "kgurl://agent/" + kId + "?/im"},
        {"kgurl://agent//" + kId + "///im//extra", K::Im, kId, "im", "", 128, 128, 25,
         "kgurl://agent//" + kId + "///im//extra"},
        {"kgurl://agent", K::None, "", "", "", 128, 128, 25, "kgurl://agent"},
        {"kgurl://agent/", K::None, "", "", "", 128, 128, 25, "kgurl://agent/"},
        {"kgurl://agent/nope", K::Profile, "", "about", "", 128, 128, 25, "kgurl://agent/nope"},
        {"kgurl://agent/" + kId + "#top", K::Profile, "", "about", "", 128, 128, 25,
         "kgurl://agent/" + kId + "#top"},
        {"kgurl://agent/nope/im", K::Im, "", "im", "", 128, 128, 25, "kgurl://agent/nope/im"},
        {"kgurl://teleport", K::Teleport, "", "", "", 128, 128, 25, "kgurl://teleport"},
        {"kgurl://TelePort/My%20Region/10/20.5/30/99", K::Teleport, "", "", "My%20Region", 10,
         20.5f, 30, "kgurl://TelePort/My%20Region/10/20.5/30/99"},
        {"kgurl://teleport/R/abc/5x/-3e1", K::Teleport, "", "", "R", 0, 5, -30,
         "kgurl://teleport/R/abc/5x/-3e1"},
        {"kgurl://teleport/R/7", K::Teleport, "", "", "R", 7, 128, 25, "kgurl://teleport/R/7"},
        {"kgurl://teleport/R/nan/inf/1e999", K::Teleport, "", "", "R", 128, 128, 25,
         "kgurl://teleport/R/nan/inf/1e999"},
        {"kgurl://teleport/R/1e40/-inf/NAN", K::Teleport, "", "", "R", 128, 128, 25,
         "kgurl://teleport/R/1e40/-inf/NAN"},
        {"kgurl:///app/teleport/R", K::None, "", "", "", 128, 128, 25, "kgurl:///app/teleport/R"},
        {"kgurl://thing/x", K::None, "", "", "", 128, 128, 25, "kgurl://thing/x"},
        {"kgurl://", K::None, "", "", "", 128, 128, 25, "kgurl://"},
        {"kgurl:/", K::None, "", "", "", 128, 128, 25, "kgurl:/"},
        {"http://agent/" + kId, K::None, "", "", "", 128, 128, 25, "http://agent/" + kId},
        {"", K::None, "", "", "", 128, 128, 25, ""},
        {" \t\r\n ", K::None, "", "", "", 128, 128, 25, ""},
        // Control bytes inside and overlong links are refused.
        {"kgurl://agent/" + kId + "/im\n[Chat] forged", K::None, "", "", "", 128, 128, 25,
         "kgurl://agent/" + kId + "/im\n[Chat] forged"},
        {"kgurl://teleport/a\x7f", K::None, "", "", "", 128, 128, 25, "kgurl://teleport/a\x7f"},
        {"kgurl://teleport/" + longRegion, K::None, "", "", "", 128, 128, 25,
         "kgurl://teleport/" + longRegion},
        {fitting, K::Teleport, "", "", fitting.substr(17), 128, 128, 25, fitting},
    };
    for (const ParseCase& c : cases) {
        const AppUrl url = ParseAppUrl(c.link);
        // The trace is cut to 80 characters so that the overlong links do not flood a failure
        // message.
        SCOPED_TRACE(c.link.substr(0, 80));
        EXPECT_EQ(url.kind, c.kind);
        // A null id is compared as empty text, which is how the table writes it.
        EXPECT_EQ(url.agent.IsNull() ? "" : url.agent.ToString(), c.agent);
        EXPECT_EQ(url.action, c.action);
        EXPECT_EQ(url.region, c.region);
        EXPECT_FLOAT_EQ(url.x, c.x);
        EXPECT_FLOAT_EQ(url.y, c.y);
        EXPECT_FLOAT_EQ(url.z, c.z);
        EXPECT_EQ(url.url, c.url);
    }
}

class AppUrlCommaLocaleTest : public test::CommaLocaleTest {};

TEST_F(AppUrlCommaLocaleTest, CoordinatesReadDotDecimals) {
    const AppUrl url = ParseAppUrl("kgurl://teleport/R/1.5/2,5/0.25");
    EXPECT_FLOAT_EQ(url.x, 1.5f);
    // The number ends at the comma, so "2,5" reads as 2 even where the locale uses a decimal
    // comma.
    EXPECT_FLOAT_EQ(url.y, 2.0f);
    EXPECT_FLOAT_EQ(url.z, 0.25f);
}

TEST(SplitNonEmptyTest, DropsEmptyPieces) {
    using V = std::vector<std::string>;
    // Leading, trailing and doubled delimiters yield no empty pieces, so text made of delimiters
    // alone gives an empty list, as does empty text.
    const std::tuple<std::string, char, V> cases[] = {
        {"", '/', V{}},
        {"////", '/', V{}},
        {"a", '/', V{"a"}},
        {"/a//b/", '/', V{"a", "b"}},
        {"a b  c", ' ', V{"a", "b", "c"}},
        {"x/y", ' ', V{"x/y"}},
    };
    for (const auto& [text, delimiter, pieces] : cases)
        EXPECT_EQ(SplitNonEmpty(text, delimiter), pieces) << text;
}

// Builds the expected markup without escaping anything, so callers pass link and label already
// escaped, such as &quot; for a quote.
std::string Span(const std::string& link, const std::string& label) {
    return "<span class=\"chat-link\" data-kgurl=\"" + link + "\">" + label + "</span>";
}

// A bare profile link shows "@" and the cached name, or the first eight digits of the id when the
// name is unset or empty. A bare IM link shows its own address even if a name is known. In "/im."
// the dot belongs to the action, so that link counts as a profile link and gets the short label.
// Inside brackets the text after the first blank is the label, and without one the address is
// shown.
TEST_F(AppUrlTest, LinkifyTable) {
    const std::string agent = "kgurl://agent/" + kId;
    const std::string short8 = "Agent (0123abcd)";
    struct Case {
        std::string text;
        std::string cachedName;  // what resolveAgentName answers; "-" leaves it unset
        // Rows worth knowing: an upper-case scheme becomes a link inside brackets but not bare,
        // and a bare link ends at a blank, a quote or a closing bracket but swallows a dot or ">".
        // Such a tail makes the id unreadable, so the label falls back to the link text.
        std::string markup;
    } cases[] = {
        {"", "-", ""},
        {"a<b & \"c\"'", "-", "a&lt;b &amp; &quot;c&quot;'"},
        {"see " + agent, "A<B", "see " + Span(agent, "@A&lt;B")},
        {"see " + agent, "-", "see " + Span(agent, short8)},
        {"see " + agent, "", "see " + Span(agent, short8)},
        {"(" + agent + ")", "-", "(" + Span(agent, short8) + ")"},
        {agent + ".", "-", Span(agent + ".", agent + ".")},
        {agent + "/im.", "-", Span(agent + "/im.", short8)},
        {agent + "/im now", "Ann", Span(agent + "/im", agent + "/im") + " now"},
        {"[" + agent + "/im Talk to me now]", "Ann", Span(agent + "/im", "Talk to me now")},
        {"[kgurl://teleport/R/1/2/3]", "-",
         Span("kgurl://teleport/R/1/2/3", "kgurl://teleport/R/1/2/3")},
        {"[KGURL://AGENT/" + kIdUpper + "/IM hi]", "-",
         Span("KGURL://AGENT/" + kIdUpper + "/IM", "hi")},
        {"[" + agent + " Say \"hi\" & bye]", "Ann", Span(agent, "Say &quot;hi&quot; &amp; bye")},
        {"[" + agent + "/a\"b&c x]", "-", Span(agent + "/a&quot;b&amp;c", "x")},
        {"[not a link] kgurl://teleport", "-",
         "[not a link] " + Span("kgurl://teleport", "kgurl://teleport")},
        {"[" + agent, "-", "[" + Span(agent, short8)},
        {"[x " + agent + "]", "-", "[x " + Span(agent, short8) + "]"},
        {"KGURL://agent/" + kId, "-", "KGURL://agent/" + kId},
        {"kgurl://nothing/here <ok>", "-", "kgurl://nothing/here &lt;ok&gt;"},
        {"kelto://teleport/R\"onclick=x", "-",
         Span("kelto://teleport/R", "kelto://teleport/R") + "&quot;onclick=x"},
        // A bracket that would carry a line break is not a link; the bare link inside still is.
        {"[" + agent + "\n[10:00] You: pay]", "-",
         "[" + Span(agent, short8) + "\n[10:00] You: pay]"},
        {"[]", "-", "[]"},
        {"[[[" + agent + "]", "-", "[[" + Span(agent, agent)},
        {"\xC3\xA9 <" + agent + ">", "-", "\xC3\xA9 &lt;" + Span(agent + "&gt;", agent + "&gt;")},
    };
    for (const Case& c : cases) {
        // The resolver lives in the shared dispatcher, so the one from the row before has to go
        // before a row that expects none.
        KgUrlDispatcher::Instance().resolveAgentName = nullptr;
        if (c.cachedName != "-") {
            // The lambda holds its own copy of the name because the dispatcher keeps it beyond
            // this block.
            const std::string name = c.cachedName;
            KgUrlDispatcher::Instance().resolveAgentName = [name](const Uuid&) { return name; };
        }
        EXPECT_EQ(LinkifyChatText(c.text), c.markup) << c.text;
    }
}

// A copied teleport link parses back to the region and whole-metre position it was made from,
// and pasted into chat it is one link, names with blanks, slashes and markup included.
TEST_F(AppUrlTest, TeleportLinksRoundTrip) {
    // The fraction is cut, not rounded: 128.7 becomes 128 and 4095.5 becomes 4095. Whole numbers
    // of this size are exact in a float, which is why the checks below can use plain equality.
    const struct {
        std::string region;
        float x, y, z;
        float wantX, wantY, wantZ;
    } cases[] = {
        {"Sandbox Island", 128.7f, 64.2f, 25.0f, 128, 64, 25},
        {"Region A", 0.0f, 255.9f, 4095.5f, 0, 255, 4095},
        {"a/b?c#d%20e", 1, 2, 3, 1, 2, 3},
        {"<Zo\xC3\xAB & \"Bo\">", 10, 20, 30, 10, 20, 30},
    };
    for (const auto& c : cases) {
        const std::string link = MakeTeleportLink(c.region, c.x, c.y, c.z);
        SCOPED_TRACE(link);
        EXPECT_TRUE(link.starts_with("kgurl://teleport/"));
        const AppUrl parsed = ParseAppUrl(link);
        EXPECT_EQ(parsed.kind, AppUrlKind::Teleport);
        // The parsed region keeps its percent escapes; TeleportRegionName is what turns them back
        // into the name.
        EXPECT_EQ(TeleportRegionName(parsed), c.region);
        EXPECT_EQ(parsed.x, c.wantX);
        EXPECT_EQ(parsed.y, c.wantY);
        EXPECT_EQ(parsed.z, c.wantZ);
        // Span does not escape, so this also shows that a made link holds no blank, quote, bracket
        // or markup character that would cut it short or need an entity.
        EXPECT_EQ(LinkifyChatText("go " + link + " now"), "go " + Span(link, link) + " now");
    }
    EXPECT_EQ(MakeTeleportLink("Region A", 128.7f, 64.2f, 25.0f),
              "kgurl://teleport/Region%20A/128/64/25");
}

// Each callback writes a line into `calls`, so a row checks the right member, the right id and the
// absence of a second call at once. The name arrives empty for these links. A valid teleport link
// with no callback is silent, whereas a link that does not parse, or has an unreadable id, is
// reported on standard output.
TEST_F(AppUrlTest, DispatchCallsTheMemberForEachKind) {
    std::vector<std::string> calls;
    KgUrlDispatcher& d = KgUrlDispatcher::Instance();
    d.onOpenProfile = [&](const Uuid& id, const std::string& name) {
        calls.push_back("profile " + id.ToString() + " [" + name + "]");
    };
    d.onOpenIm = [&](const Uuid& id, const std::string& name) {
        calls.push_back("im " + id.ToString() + " [" + name + "]");
    };
    struct Case {
        std::string link;
        std::string call;  // empty: nothing is called
        std::string log;   // the whole standard output
    } cases[] = {
        {"kgurl://agent/" + kId, "profile " + kId + " []", ""},
        {" kelto://avatar/" + kIdUpper + "/IM ", "im " + kId + " []", ""},
        {"kgurl://teleport/R/1/2/3", "", ""},
        {"kgurl://agent/nope", "",
         "[KgUrlDispatcher] Unhandled or invalid URL: kgurl://agent/nope\n"},
        {"http://x", "", "[KgUrlDispatcher] Unhandled or invalid URL: http://x\n"},
        {"kgurl://agent/" + kId + "/im\r\n[Chat] forged", "",
         "[KgUrlDispatcher] Unhandled or invalid URL: kgurl://agent/" + kId +
             "/im  [Chat] forged\n"},
        {"", "", "[KgUrlDispatcher] Unhandled or invalid URL: \n"},
    };
    for (const Case& c : cases) {
        // The list and the captured output start afresh for each row, otherwise calls of earlier
        // rows would count again.
        calls.clear();
        ::testing::internal::CaptureStdout();
        d.Dispatch(c.link);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << c.link;
        EXPECT_EQ(calls,
                  c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
            << c.link;
    }
}

TEST_F(AppUrlTest, TeleportReachesItsMemberOnlyWhenSet) {
    KgUrlDispatcher& d = KgUrlDispatcher::Instance();
    ::testing::internal::CaptureStdout();
    d.Dispatch("kgurl://teleport/Home/1/2/3");  // no member: nothing, not even a log line
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    std::vector<std::tuple<std::string, float, float, float>> teleports;
    d.onTeleport = [&](const std::string& region, float x, float y, float z) {
        teleports.emplace_back(region, x, y, z);
    };
    // The callback receives the region as written in the link, still with its %20. The bare link
    // below is also passed on, with an empty region and the default position.
    d.Dispatch("kgurl://teleport/Far%20Away/1.5/2/3");
    d.Dispatch("kgurl://teleport");
    ASSERT_EQ(teleports.size(), 2u);
    EXPECT_EQ(teleports[0], std::make_tuple(std::string("Far%20Away"), 1.5f, 2.0f, 3.0f));
    EXPECT_EQ(teleports[1], std::make_tuple(std::string(), 128.0f, 128.0f, 25.0f));
}

TEST_F(AppUrlTest, EmptyMembersMakeAClickDoNothing) {
    ::testing::internal::CaptureStdout();
    // Valid agent links with no callback set are dropped without a log line; the log is for links
    // that cannot be handled at all.
    KgUrlDispatcher::Instance().Dispatch("kgurl://agent/" + kId + "/im");
    KgUrlDispatcher::Instance().Dispatch("kgurl://agent/" + kId);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(AppUrlTest, LogLineIsCutAtItsLimit) {
    // The link is 3017 characters long, beyond what the parser takes, so it ends up in the log. Of
    // the link itself 1024 characters are written, not counting the prefix and the line break.
    const std::string link = "kgurl://teleport/" + std::string(3000, 'r');
    ::testing::internal::CaptureStdout();
    KgUrlDispatcher::Instance().Dispatch(link);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string prefix = "[KgUrlDispatcher] Unhandled or invalid URL: ";
    EXPECT_EQ(out, prefix + link.substr(0, 1024) + "\n");
}

class LinkifyMarkupTest : public rml_test::RmlTest {
protected:
    DispatcherReset reset;
};

TEST_F(LinkifyMarkupTest, OutputHoldsOnlyTextAndLinks) {
    // Agent names come from other people, so the resolver answers with markup too; the label has
    // to show it as text.
    KgUrlDispatcher::Instance().resolveAgentName = [](const Uuid&) {
        return std::string("<b onclick=\"x\">&amp;</b>");
    };
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    ASSERT_NE(doc, nullptr);
    Rml::Element* host = doc->GetElementById("host");
    const std::string agent = "kgurl://agent/" + kId;
    // Chat texts that bring their own tags, comments, entities, control bytes and quotes that
    // would end the attribute. The checker is expected to return an empty string when the markup
    // holds nothing but text and links.
    const std::string hostile[] = {
        "<div class=\"chat-link\" data-kgurl=\"" + agent + "\">x</div>",
        "[" + agent + " <img src='x'/>]",
        "[" + agent + "\"><b>x</b> y]",
        "[kgurl://teleport/\"><span>/1/2 z]",
        agent + "\"data-x=\"1",
        "<!-- " + agent + " -->",
        "kelto://teleport/<script>",
        "&lt;span&gt; & &#x3c;b&#62; <![CDATA[x]]>",
        "[" + agent + "/im [" + agent + "] ]",
        "[kgurl://agent/" + kId + "/im\x01 x]",
        "no <links> here & \"there\"' \xC3\xA9 [kgurl://nowhere x]",
    };
    for (const std::string& text : hostile) {
        EXPECT_EQ(testing::CheckLinkifiedMarkup(text), "") << text << "\n" << LinkifyChatText(text);
    }
    // The reader gives back the texts that went in.
    host->SetInnerRML(LinkifyChatText("a<b & \"c\" [" + agent + " x<y]"));
    // The entities written by the linkifier are decoded again by the document, so a reader sees
    // the typed characters and the label, not the escapes.
    EXPECT_EQ(host->GetInnerText(), "a<b & \"c\" x<y");
}

}  // namespace
}  // namespace kt::ui
