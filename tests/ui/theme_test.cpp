// The shared style sheet read by the document library as every window reads it: it parses without
// a complaint and gives each shared piece and state class its colours and sizes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/rml/rml_fixture.h"

namespace {

// Formats as #rrggbbaa, so alpha takes part in each comparison: a transparent "#00000000" stays
// distinct from an opaque black "#000000ff". The nine characters and the terminator fit the
// 16-byte buffer.
std::string Hex(const Rml::Colourb& c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
    return text;
}

// Builds one small document holding a sample of each themed piece, then lets the tests read
// computed values by element id. A new piece needs an element here before a test can look it up.
class ThemeTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        // The sheet's relative href is resolved against the document's URL, so the made-up name
        // under UI/ is what leads to UI/theme.rcss. No file of that name has to exist, as the
        // markup comes from memory.
        doc = context->LoadDocumentFromMemory(
            "<rml><head><link type='text/rcss' href='theme.rcss'/></head><body>"
            "<div id='floater-window'><div id='floater-header'>"
            "<span class='floater-title' id='title'>T</span>"
            "<span id='btn-minimize'>&#xf068;</span><span id='btn-close'>&#xf00d;</span></div>"
            "<div class='floater-body'><div class='tab-strip'>"
            "<div class='tab' id='tab'>A</div><div class='tab active' id='tab-active'>B</div>"
            "<div class='tab unread' id='tab-unread'>C</div></div>"
            "<div class='list' id='list'><div class='list-item' id='row'>r</div>"
            "<div class='list-item selected' id='row-selected'>s</div></div>"
            "<p id='plain'>x</p><span class='link' id='link'>l</span>"
            "<span class='error' id='error'>e</span><span class='ok' id='ok'>o</span>"
            "<span class='caution' id='caution'>c</span><div class='hidden' id='hidden'>h</div>"
            "<button id='button'>b</button><button class='disabled' id='button-off'>d</button>"
            "<input type='text' id='field'/></div>"
            "<div id='floater-resizer'></div></div></body></rml>",
            "UI/theme_test.rml");
        // A fatal failure in SetUp keeps the test body from running, so the tests use doc without
        // checking it again.
        ASSERT_NE(doc, nullptr);
        doc->Show();
        // Styles are computed during the update; the tests that change no state read the values
        // this call leaves.
        context->Update();
    }
    // An unknown id records a failure and yields default values instead of dereferencing null, so
    // the remaining checks of the test still run and report.
    const Rml::ComputedValues& Of(const char* id) {
        Rml::Element* e = doc->GetElementById(id);
        EXPECT_NE(e, nullptr) << id;
        static Rml::ComputedValues none;
        return e ? e->GetComputedValues() : none;
    }
    Rml::ElementDocument* doc = nullptr;
};

TEST_F(ThemeTest, ParsesWithoutComplaint) {
    // The messages were gathered while SetUp loaded and updated the document, so this test needs
    // no action of its own. Printing the message names the offending rule or property.
    for (const auto& [type, message] : system.messages) {
        EXPECT_NE(type, Rml::Log::LT_WARNING) << message;
        EXPECT_NE(type, Rml::Log::LT_ERROR) << message;
    }
}

TEST_F(ThemeTest, ColoursOfEachPiece) {
    // A background of "#00000000" means the piece paints none and lets its parent show through, as
    // the title does over the header's #2b3342.
    struct Case {
        const char* id;
        const char* background;
        const char* text;
    } cases[] = {
        {"floater-window", "#1e2430ff", "#c9d1dcff"},
        {"floater-header", "#2b3342ff", "#e8ecf2ff"},
        {"title", "#00000000", "#e8ecf2ff"},
        {"tab", "#00000000", "#8b96a8ff"},
        {"tab-active", "#24324aff", "#4da3ffff"},
        {"tab-unread", "#3a3322ff", "#ffd166ff"},
        {"row", "#00000000", "#c9d1dcff"},
        {"row-selected", "#2a3d57ff", "#e8ecf2ff"},
        {"link", "#00000000", "#4da3ffff"},
        {"error", "#00000000", "#e5534bff"},
        {"ok", "#00000000", "#3fb950ff"},
        {"caution", "#00000000", "#d29922ff"},
        {"button", "#34405aff", "#e8ecf2ff"},
        {"field", "#151a23ff", "#e8ecf2ff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Of(c.id).background_color), c.background) << c.id;
        EXPECT_EQ(Hex(Of(c.id).color), c.text) << c.id;
    }
    // Rounded boxes draw their border in one colour: a tab's underline is transparent until
    // the tab is shown, and then in the accent colour.
    for (const Rml::Colourb& c : Of("tab").border_color) EXPECT_EQ(Hex(c), "#00000000");
    // The shown tab is underlined in the accent colour.
    EXPECT_EQ(Of("tab-active").border_width[2], 2.0f);
    // Edges run top, right, bottom, left, so index 2 is the bottom one.
    EXPECT_EQ(Hex(Of("tab-active").border_color[2]), "#4da3ffff");
}

TEST_F(ThemeTest, FontsSizesAndStates) {
    const Rml::ComputedValues& plain = Of("plain");
    EXPECT_EQ(plain.font_family, "dejavu sans");
    EXPECT_FLOAT_EQ(plain.font_size, 14.0f);
    // The line height is a multiple of the font size, 14 x 1.35 = 18.9, compared with a margin for
    // float rounding.
    EXPECT_NEAR(plain.line_height, 14.0f * 1.35f, 0.01f);
    EXPECT_EQ(Of("btn-close").font_family, "font awesome 7 free");
    EXPECT_EQ(Of("tab-unread").font_weight, Rml::Style::FontWeight::Bold);
    for (float r : Of("floater-window").border_radius) EXPECT_EQ(r, 6.0f);
    for (float r : Of("button").border_radius) EXPECT_EQ(r, 6.0f);
    EXPECT_EQ(Of("hidden").display, Rml::Display::None);
    // The disabled look is a fade of the whole element; the plain button's 1.0 below shows that
    // the fade comes from the class and not from the button rule.
    EXPECT_FLOAT_EQ(Of("button-off").opacity, 0.45f);
    EXPECT_FLOAT_EQ(Of("button").opacity, 1.0f);
    EXPECT_EQ(Of("list").overflow_y, Rml::Overflow::Auto);
}

TEST_F(ThemeTest, FocusedFieldAndHoveredCloseButton) {
    Rml::Element* field = doc->GetElementById("field");
    // Focus has to be accepted first, or the border check below would be testing an unfocused
    // field.
    ASSERT_TRUE(field->Focus());
    context->Update();
    EXPECT_EQ(Hex(field->GetComputedValues().border_color[0]), "#4da3ffff");
    Rml::Element* close = doc->GetElementById("btn-close");
    // Setting the state directly avoids moving a pointer onto the button, so the test does not
    // depend on layout. The update after it is needed before the new colour can be read.
    close->SetPseudoClass(Rml::kPseudoHover, true);
    context->Update();
    EXPECT_EQ(Hex(close->GetComputedValues().background_color), "#e5534bff");
}

}  // namespace
