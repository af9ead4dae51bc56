/*
 * Loads markup from disk and from memory and checks the element tree, decoded text, attributes,
 * form values and logged errors that come out. The tests run on the RmlTest fixture, whose system
 * interface stores log lines, so a test can ask whether an error was reported. The fragment tests
 * build a host div through Load and replace its content with SetInnerRML, so the parser works
 * inside a live document. Data files are opened by relative path, so the working directory must be
 * the one that holds tests/.
 */
#include <fstream>
#include <sstream>

#include "rml/markup.h"
#include "rml_fixture.h"
#include "tests/support/param_name.h"

namespace {

using rml_test::RmlTest;

TEST_F(RmlTest, LoadsDocumentFileWithLinkedAndInlineStyles) {
    Rml::ElementDocument* doc = context->LoadDocument("tests/rml/data/window.rml");
    ASSERT_NE(doc, nullptr);
    context->Update();
    EXPECT_EQ(doc->GetId(), "test-window");
    EXPECT_EQ(doc->GetTagName(), "body");
    EXPECT_EQ(doc->GetTitle(), "Test window");
    EXPECT_EQ(doc->GetSourceURL(), "tests/rml/data/window.rml");
    EXPECT_EQ(doc->GetAttribute<std::string>("data-kind", ""), "floater");
    EXPECT_EQ(doc->GetOwnerDocument(), doc);
    EXPECT_EQ(context->GetRootElement()->GetOwnerDocument(), nullptr);
    EXPECT_FALSE(doc->IsVisible()) << "a loaded document waits to be shown";
    doc->Show();
    EXPECT_TRUE(doc->IsVisible());

    Rml::Element* window = doc->GetElementById("floater-window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetComputedValues().background_color, Rml::Colourb(0x20, 0x20, 0x20));
    EXPECT_FLOAT_EQ(doc->GetComputedValues().font_size, 14.0f);
    Rml::Element* para = doc->GetElementById("para");
    ASSERT_NE(para, nullptr);
    EXPECT_EQ(para->GetComputedValues().color, Rml::Colourb(0, 255, 0))
        << "the later <style> wins over the link";
    EXPECT_EQ(para->GetInnerText(), "Text with <tags> AB");
    EXPECT_EQ(doc->GetElementById("floater-header")->GetInnerText(), "Title & more");
    // The casts check that the tag created the matching form control class. Any other element type
    // gives null, and the assertion stops the test before the pointer is used.
    auto* notes = dynamic_cast<Rml::ElementFormControlTextArea*>(doc->GetElementById("notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->GetValue(), "line one\nline two");
    auto* name = dynamic_cast<Rml::ElementFormControlInput*>(doc->GetElementById("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetValue(), "abc");
    auto* choice = dynamic_cast<Rml::ElementFormControlSelect*>(doc->GetElementById("choice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->GetValue(), "b");
    EXPECT_EQ(choice->GetSelection(), 1);
    Rml::Element* custom = doc->GetElementById("custom");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->GetTagName(), "custom-tag");
    EXPECT_EQ(custom->GetAttribute<int>("data-x", 0), 1);
}

TEST_F(RmlTest, MissingFileAndMissingBodyGiveNullAndALogLine) {
    EXPECT_EQ(context->LoadDocument("tests/rml/data/no-such.rml"), nullptr);
    EXPECT_TRUE(system.Logged(Rml::Log::LT_ERROR));
    // Dropped so that the error from the missing file cannot satisfy the check for the missing
    // body.
    system.messages.clear();
    EXPECT_EQ(context->LoadDocumentFromMemory("<rml><head></head></rml>"), nullptr);
    EXPECT_TRUE(system.Logged(Rml::Log::LT_ERROR));
    EXPECT_EQ(context->GetNumDocuments(), 0);
}

TEST_F(RmlTest, InnerRmlBuildsNestedElementsWithEntities) {
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    Rml::Element* host = doc->GetElementById("host");
    host->SetInnerRML(
        "<div class=\"chat-line \"><span class=\"chat-sender\" "
        "data-kgurl=\"kgurl://agent/1/about\">A &amp; B:</span> "
        "<span id=\"msg\" class=\"chat-msg\">&#xf086; &#65;&quot;&apos;&gt;</span></div><br>"
        "<span id=\"after\">x</span>");
    Rml::Element* msg = doc->GetElementById("msg");
    ASSERT_NE(msg, nullptr);
    // The hex reference f086 becomes the three UTF-8 bytes EF 82 86, and the decimal 65 becomes A.
    EXPECT_EQ(msg->GetInnerText(), "\xEF\x82\x86 A\"'>");
    EXPECT_NE(doc->GetElementById("after"), nullptr) << "<br> without a slash closes itself";
    EXPECT_EQ(doc->GetElementById("after")->GetParentNode(), host);
    Rml::Element* line = host->GetFirstChild();
    EXPECT_TRUE(line->IsClassSet("chat-line"));
    // The attribute keeps its string as written, trailing space included, while the class list
    // matches the bare name.
    EXPECT_EQ(line->GetAttribute<std::string>("class", ""), "chat-line ");
    EXPECT_EQ(line->GetFirstChild()->GetAttribute<std::string>("data-kgurl", ""),
              "kgurl://agent/1/about");
    EXPECT_EQ(line->GetFirstChild()->GetInnerText(), "A & B:");
    // Serialising and reading back gives the same structure.
    const std::string rml = host->GetInnerRML();
    // The first serialisation is the reference, not the source literal: reading it and writing it
    // again must give the same string.
    host->SetInnerRML(rml);
    EXPECT_EQ(host->GetInnerRML(), rml);
    // SetInnerRML replaced the children, so the element is looked up again instead of going
    // through the old msg pointer.
    ASSERT_NE(doc->GetElementById("msg"), nullptr);
    // Markup characters passed as text stay text: one child, no b element, and escapes when
    // serialised.
    host->SetInnerText("<b>plain</b>");
    EXPECT_EQ(host->GetNumChildren(), 1);
    EXPECT_EQ(host->GetInnerText(), "<b>plain</b>");
    EXPECT_EQ(host->GetInnerRML(), "&lt;b&gt;plain&lt;/b&gt;");
}

struct MalformedCase {
    const char* rml;
    const char* inner_text;  // what survives
    bool error;
};

class MalformedMarkup : public RmlTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedMarkup, KeepsTheParsedPartAndLogs) {
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    Rml::Element* host = doc->GetElementById("host");
    // Messages from loading the host are dropped, so the flag below depends on the fragment alone.
    system.messages.clear();
    host->SetInnerRML(GetParam().rml);
    EXPECT_EQ(host->GetInnerText(), GetParam().inner_text);
    // An equality check, so rows marked false also demand that no error is logged.
    EXPECT_EQ(system.Logged(Rml::Log::LT_ERROR), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMarkup,
    ::testing::Values(MalformedCase{"<div>open", "open", true},
                      MalformedCase{"a</span>b", "ab", true},
                      MalformedCase{"<div><span>x</div>y", "xy", true},
                      MalformedCase{"1 < 2", "1 < 2", true},
                      MalformedCase{"<div class=\"x", "", true}, MalformedCase{"<div", "", true},
                      MalformedCase{"<!-- note --><p>ok</p>", "ok", false},
                      MalformedCase{"a &unknown; b &#xZZ; c", "a &unknown; b &#xZZ; c", false},
                      MalformedCase{"<p a=1 b>v</p>", "v", false}),
    [](const auto& info) { return kt::test::ParamName(info.index, info.param.rml); });

TEST_F(RmlTest, DeepNestingIsCutOffInsteadOfOverflowing) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    doc->GetElementById("host")->SetInnerRML(deep);
    EXPECT_TRUE(system.Logged(Rml::Log::LT_ERROR));
    int depth = 0;
    // Each div has at most one child, so following first children measures the nesting. The host
    // itself is not counted, only the levels below it.
    for (Rml::Element* e = doc->GetElementById("host"); e->GetNumChildren() > 0;
         e = e->GetFirstChild())
        ++depth;
    EXPECT_EQ(depth, Rml::kMaxMarkupDepth);
}

TEST_F(RmlTest, EveryPrefixOfTheTestDocumentsParses) {
    for (const char* path : {"tests/rml/data/window.rml", "tests/rml/data/chat.rml"}) {
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        std::stringstream content;
        content << file.rdbuf();
        const std::string text = content.str();
        // The bound is inclusive: the first round parses an empty string and the last one the
        // whole file.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            Rml::ElementDocument* doc = context->LoadDocumentFromMemory(text.substr(0, n), path);
            // A prefix cut before the body may give no document, which is a valid outcome here.
            // Update runs in either case, and the count after the loop shows that no document
            // stayed behind.
            if (doc) doc->Close();
            context->Update();
        }
        EXPECT_EQ(context->GetNumDocuments(), 0);
    }
}

}  // namespace
