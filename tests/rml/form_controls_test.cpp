/*
 * Drives text fields, a password field, text areas, a checkbox, a range and a select, and checks
 * their values, carets, scrolling and drawing. One fixture loads a form with all these controls
 * for each test; the other builds a single text area in a monospaced font, so that expected
 * positions are multiples of one character width. Tests send keys and text to the focused control
 * or call its setters, then compare its state with the events a listener has collected. A control
 * needs focus before keys and text reach it, and the documents are unloaded while listeners in
 * local variables still exist.
 */
#include "rml/font_engine.h"

#include "rml_fixture.h"

namespace {

using rml_test::RmlTest;
using namespace Rml::Input;

// Keeps the "value" parameter of each event in order of arrival. Comparing the whole list catches
// a missing, extra or repeated change event as well as a wrong value.
class ChangeLog : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        // An event without a "value" parameter is logged as "?", which is in none of the expected
        // lists, so it cannot pass for an event that carries an empty value.
        values.push_back(event.GetParameter<std::string>("value", "?"));
    }
    std::vector<std::string> values;
};

class FormTest : public RmlTest {
protected:
    // The tests look the controls up by these ids and count on their starting values, such as five
    // characters in "hello" or the range going from 0 to 10 in steps of 2, so a change to the
    // markup shifts expected numbers. If the document fails to load, the ASSERT ends SetUp before
    // Get uses doc, and GoogleTest then skips the test body.
    void SetUp() override {
        RmlTest::SetUp();
        doc = Load(
            "<input id='text' type='text' value='hello'/><input id='pw' type='password'/>"
            "<textarea id='area'>ab\ncd</textarea><textarea id='ro' readonly>fixed</textarea>"
            "<input id='box' type='checkbox' value='yes'/>"
            "<input id='range' type='range' min='0' max='10' step='2' value='4'/>"
            "<select id='sel'><option value='x'>X</option><option value='y'>Y</option></select>");
        ASSERT_NE(doc, nullptr);
        text = Get<Rml::ElementFormControlInput>("text");
        area = Get<Rml::ElementFormControlTextArea>("area");
    }
    // An unknown id and an element of another type both end as null from the cast, and the failure
    // message names the id. EXPECT is used because ASSERT leaves with a plain return, which a
    // function with a return value does not allow.
    template <typename T>
    T* Get(const char* id) {
        auto* e = dynamic_cast<T*>(doc->GetElementById(id));
        EXPECT_NE(e, nullptr) << id;
        return e;
    }
    // Presses and releases the keys one after another, passing the modifiers with both events
    // instead of pressing them as keys of their own. Printable characters do not come from here
    // but from ProcessTextInput, so imitating a real Return takes both calls.
    void Keys(std::initializer_list<KeyIdentifier> keys, int modifiers = 0) {
        for (KeyIdentifier k : keys) {
            context->ProcessKeyDown(k, modifiers);
            context->ProcessKeyUp(k, modifiers);
        }
    }
    // These three point into the loaded document, so they are for use only until
    // UnloadAllDocuments.
    Rml::ElementDocument* doc = nullptr;
    Rml::ElementFormControlInput* text = nullptr;
    Rml::ElementFormControlTextArea* area = nullptr;
};

TEST_F(FormTest, TypingAndEditingKeysInASingleLineField) {
    ChangeLog changes;
    text->AddEventListener("change", &changes);
    ASSERT_TRUE(text->Focus());
    EXPECT_EQ(text->GetTextSelection().caret, 5u) << "focus puts the caret at the end";
    context->ProcessTextInput(" w\xC3\xB6rld");
    EXPECT_EQ(text->GetValue(), "hello w\xC3\xB6rld");
    Keys({KI_BACK});
    EXPECT_EQ(text->GetValue(), "hello w\xC3\xB6rl");
    // From the end of "hello w\xC3\xB6rl" the two moves pass "l" and "r", which leaves the caret
    // just behind the two-byte character when backspace arrives.
    Keys({KI_LEFT, KI_LEFT, KI_BACK});
    EXPECT_EQ(text->GetValue(), "hello wrl") << "backspace removes a whole two-byte character";
    Keys({KI_HOME, KI_DELETE});
    EXPECT_EQ(text->GetValue(), "ello wrl");
    Keys({KI_END});
    context->ProcessTextInput("!\n");
    EXPECT_EQ(text->GetValue(), "ello wrl!") << "the newline of Return is ignored";
    Keys({KI_RETURN});
    EXPECT_EQ(text->GetValue(), "ello wrl!");
    // Shift-selection, then typing replaces it.
    Keys({KI_HOME});
    // Starting at offset 0, four shifted moves select offsets 0 to 4. Typing over the selection is
    // one edit: the list below gets "J wrl!" and no entry for the text removed first.
    Keys({KI_RIGHT, KI_RIGHT, KI_RIGHT, KI_RIGHT}, KM_SHIFT);
    int start = -1, end = -1;
    std::string selected;
    text->GetSelection(&start, &end, &selected);
    EXPECT_EQ(selected, "ello");
    context->ProcessTextInput("J");
    EXPECT_EQ(text->GetValue(), "J wrl!");
    // Six edits give six entries. Caret moves, selecting, the dropped newline and the Return key
    // change no value and so leave none.
    EXPECT_EQ(changes.values,
              (std::vector<std::string>{"hello w\xC3\xB6rld", "hello w\xC3\xB6rl", "hello wrl",
                                        "ello wrl", "ello wrl!", "J wrl!"}));
    // Code changing the value fires change during the call.
    changes.values.clear();
    text->SetValue("set");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"set"}));
    text->SetValue("set");
    EXPECT_EQ(changes.values.size(), 1u) << "an unchanged value fires nothing";
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, ClipboardKeysCutAndPaste) {
    text->Focus();
    Keys({KI_A}, KM_CTRL);
    // Cutting empties the field and puts "hello" on the clipboard. Getting the word twice from two
    // pastes shows that a paste neither uses up the clipboard nor leaves its text selected, as the
    // second would then replace the first.
    Keys({KI_X}, KM_CTRL);
    EXPECT_EQ(text->GetValue(), "");
    Keys({KI_V}, KM_CTRL);
    Keys({KI_V}, KM_CTRL);
    EXPECT_EQ(text->GetValue(), "hellohello");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, PasswordKeepsTheValueAndShowsAMask) {
    auto* pw = Get<Rml::ElementFormControlInput>("pw");
    pw->Focus();
    // The literal is split because a hex escape takes in as many hex digits as follow it: unsplit,
    // the "c" of "cret" would be read as part of \xA9.
    context->ProcessTextInput(
        "s\xC3\xA9"
        "cret");
    EXPECT_EQ(pw->GetValue(),
              "s\xC3\xA9"
              "cret");
    // The value is seven bytes but six characters, and the mask has one asterisk per character.
    EXPECT_EQ(pw->GetDisplayedText(), "******");
    Keys({KI_A}, KM_CTRL);
    Keys({KI_C}, KM_CTRL);
    // Preset to a text that no correct result gives, so the check also shows that GetClipboardText
    // wrote to the string.
    std::string clip = "unchanged";
    system.GetClipboardText(clip);
    EXPECT_EQ(clip, "") << "a password is never copied";
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, TextAreaLinesReturnAndVerticalMoves) {
    ChangeLog changes;
    area->AddEventListener("change", &changes);
    area->Focus();
    // Offsets in "ab\ncd" are a 0, b 1, line feed 2, c 3, d 4. Down from column 1 of the first
    // line goes to column 1 of the second: 3 + 1 = 4.
    area->SetSelectionRange(1, 1);  // a|b
    Keys({KI_DOWN});
    EXPECT_EQ(area->GetTextSelection().caret, 4u) << "c|d keeps the column";
    context->ProcessTextInput("\n");
    EXPECT_EQ(area->GetValue(), "ab\nc\nd");
    Keys({KI_RETURN});
    EXPECT_EQ(area->GetValue(), "ab\nc\nd") << "the key alone adds nothing; its text input does";
    // The typed line feed left the caret at offset 5, column 0 of the third line. Moving up twice
    // goes to the starts of the lines above, offsets 3 and 0.
    Keys({KI_UP, KI_UP});
    EXPECT_EQ(area->GetTextSelection().caret, 0u);
    Keys({KI_END});
    EXPECT_EQ(area->GetTextSelection().caret, 2u);
    // Each lower line is shorter than the caret's column 2, so the caret stops at its end: offset
    // 4 after "c", then 6 after "d". The selection from 2 to 6 holds "\nc\nd", and deleting it
    // leaves "ab".
    Keys({KI_DOWN, KI_DOWN}, KM_SHIFT);
    EXPECT_EQ(area->GetTextSelection().Begin(), 2u);
    EXPECT_EQ(area->GetTextSelection().End(), 6u);
    Keys({KI_DELETE});
    EXPECT_EQ(area->GetValue(), "ab");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"ab\nc\nd", "ab"}));

    // A read-only area has to refuse both ways of editing, text input and editing keys, hence one
    // of each.
    auto* ro = Get<Rml::ElementFormControlTextArea>("ro");
    ro->Focus();
    context->ProcessTextInput("x");
    Keys({KI_BACK});
    EXPECT_EQ(ro->GetValue(), "fixed");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

TEST_F(FormTest, CheckboxRangeAndSelectValues) {
    auto* box = Get<Rml::ElementFormControlInput>("box");
    auto* range = Get<Rml::ElementFormControlInput>("range");
    auto* sel = Get<Rml::ElementFormControlSelect>("sel");
    ChangeLog box_changes, range_changes, sel_changes;
    box->AddEventListener("change", &box_changes);
    range->AddEventListener("change", &range_changes);
    sel->AddEventListener("change", &sel_changes);

    EXPECT_FALSE(box->IsChecked());
    box->Click();
    EXPECT_TRUE(box->IsChecked());
    EXPECT_EQ(box->GetValue(), "yes");
    // The attribute is the checked state itself, and its presence counts, not its text: removing
    // it unchecks the box, and setting it to an empty string checks it again. Both fire change,
    // with an empty value when unchecked and the value attribute when checked.
    box->RemoveAttribute("checked");
    box->SetAttribute("checked", "");
    EXPECT_EQ(box_changes.values, (std::vector<std::string>{"yes", "", "yes"}));
    box->SetDisabled(true);
    box->Click();
    EXPECT_TRUE(box->IsChecked()) << "a disabled box does not toggle";

    EXPECT_EQ(range->GetValue(), "4");
    // 5.1 is 2.55 steps of 2 above the minimum 0; the nearest whole number of steps is 3, giving
    // 6. Next, 99 is held to the maximum 10, and one Left takes off a step: 10 - 2 = 8.
    range->SetValue("5.1");
    EXPECT_EQ(range->GetValue(), "6") << "snapped to the step";
    range->SetValue("99");
    EXPECT_EQ(range->GetValue(), "10");
    range->Focus();
    Keys({KI_LEFT});
    EXPECT_EQ(range->GetValue(), "8");
    EXPECT_EQ(range_changes.values, (std::vector<std::string>{"6", "10", "8"}));

    // No option is marked as selected in the markup, so the first one supplies the value.
    EXPECT_EQ(sel->GetValue(), "x");
    EXPECT_EQ(sel->GetNumOptions(), 2);
    sel->SetSelection(1);
    EXPECT_EQ(sel->GetValue(), "y");
    EXPECT_EQ(sel->Add("Zed", "z"), 2);
    sel->SetValue("z");
    EXPECT_EQ(sel->GetSelection(), 2);
    sel->SetValue("unknown");
    EXPECT_EQ(sel->GetValue(), "unknown") << "a value naming no option is kept";
    EXPECT_EQ(sel->GetSelection(), -1);
    sel->Add("Unknown", "unknown");
    EXPECT_EQ(sel->GetSelection(), 3) << "the option arriving later is selected";
    // Removing the selected option falls back to the first one, which changes the value and fires
    // change with "x".
    sel->Remove(3);
    EXPECT_EQ(sel->GetValue(), "x");
    sel->RemoveAll();
    EXPECT_EQ(sel->GetNumOptions(), 0);
    EXPECT_EQ(sel->GetValue(), "");
    // Adding "z" and later "unknown" leaves no entry: the first does not touch the selection, and
    // the second only gives an index to a value already held.
    EXPECT_EQ(sel_changes.values, (std::vector<std::string>{"y", "z", "unknown", "x", ""}));
    // The first option added to an empty select is chosen, and says so.
    sel->Add("One", "1");
    EXPECT_EQ(sel->GetValue(), "1");
    EXPECT_EQ(sel_changes.values.back(), "1");
    context->UnloadAllDocuments();  // listeners on the stack go before the documents
}

// Text areas in a monospaced face, so widths are counts of one advance.
class TextAreaTest : public RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        // Measured with the family and size that Area() puts in its style. The two must stay the
        // same, or each expected width below is off.
        advance = Rml::GetFontEngine()
                      ->GetFont("dejavu sans mono", Rml::Style::FontWeight::Normal,
                                Rml::Style::FontStyle::Normal, 10.0f)
                      ->Advance('a');
        ASSERT_GT(advance, 0.0f);
    }
    // A 100 x 60 text area (five 12 px lines) with no border or padding.
    Rml::ElementFormControlTextArea* Area(const std::string& value,
                                          const std::string& white_space = "pre-wrap") {
        // The value and the white-space keyword go into the markup as they are, so a value must
        // not contain characters that markup treats specially, such as "<".
        doc = Load(
            "<textarea id='t' style='position:absolute;left:0;top:0;width:100px;"
            "height:60px;font-family:\"DejaVu Sans Mono\";font-size:10px;"
            "line-height:12px;white-space:" +
            white_space + "'>" + value + "</textarea>");
        auto* area = dynamic_cast<Rml::ElementFormControlTextArea*>(doc->GetElementById("t"));
        EXPECT_NE(area, nullptr);
        return area;
    }
    void Keys(std::initializer_list<KeyIdentifier> keys, int modifiers = 0) {
        for (KeyIdentifier k : keys) {
            context->ProcessKeyDown(k, modifiers);
            context->ProcessKeyUp(k, modifiers);
        }
    }
    float advance = 0.0f;
    Rml::ElementDocument* doc = nullptr;
};

// A white-space keyword, and whether a text area with it breaks lines too wide for its box.
struct WhiteSpaceCase {
    const char* white_space;
    bool wraps;
};

class TextAreaWhiteSpace : public TextAreaTest,
                           public ::testing::WithParamInterface<WhiteSpaceCase> {};

TEST_P(TextAreaWhiteSpace, WrapsOnlyWhereWhiteSpaceAllows) {
    // 41 characters on the first line: far wider than the box.
    auto* area = Area("one two three four five six seven eight\nnine", GetParam().white_space);
    const auto& lines = area->Field().lines;
    if (GetParam().wraps) {
        // "nine" takes a line of its own, so more than three lines in all means that the long line
        // was broken into at least three.
        EXPECT_GT(lines.size(), 3u);
        EXPECT_FLOAT_EQ(area->GetScrollWidth(), 100.0f) << "nothing to scroll sideways";
    } else {
        ASSERT_EQ(lines.size(), 2u) << "lines end only at line feeds";
        // The first line has 32 letters and 7 spaces, so it ends at offset 39, before the line
        // feed.
        EXPECT_EQ(lines[0].end, 39u);
        EXPECT_FLOAT_EQ(area->GetScrollWidth(), 39 * advance + 1.0f)
            << "the longest line and the caret after it";
        area->SetScrollLeft(50.0f);
        EXPECT_FLOAT_EQ(area->GetScrollLeft(), 50.0f);
    }
    context->UnloadAllDocuments();
}

INSTANTIATE_TEST_SUITE_P(Cases, TextAreaWhiteSpace,
                         ::testing::Values(WhiteSpaceCase{"pre", false},
                                           WhiteSpaceCase{"nowrap", false},
                                           WhiteSpaceCase{"pre-wrap", true},
                                           WhiteSpaceCase{"normal", true},
                                           WhiteSpaceCase{"pre-line", true}),
                         [](const ::testing::TestParamInfo<WhiteSpaceCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "pre-wrap" becomes "pre_wrap".
                             std::string name = info.param.white_space;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_F(TextAreaTest, TheCaretStaysInViewAndEachScrollIsAnnounced) {
    std::string value = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 columns
    for (int line = 1; line < 20; ++line) value += "\nline " + std::to_string(line);
    auto* area = Area(value, "nowrap");
    std::vector<std::string> log;
    rml_test::Recorder scrolls(&log);
    area->AddEventListener("scroll", &scrolls);
    area->Focus();
    // Starts from the top left, so the expected offsets do not depend on where focus put the
    // caret.
    area->SetSelectionRange(0, 0);
    // The caret (1 px wide, one line high) must lie inside the 100 x 60 view after each step.
    // "line 9" has six columns: the caret comes to its end, then 18 more are typed.
    struct Step {
        const char* what;
        std::vector<KeyIdentifier> keys;
        int modifiers;
        // Sent after the keys; an empty string means that the step types nothing.
        const char* typed;
        // Scroll offsets expected after the step. The view moves just far enough to show the
        // caret: one beyond the right or bottom edge ends up at that edge, and one above the view
        // ends up on its top line.
        float left, top;
    };
    // The caret follows 36 characters and is 1 px wide; putting its right edge at the right edge
    // of the view takes off the 100 px of the box.
    const float end_of_first = 36 * advance + 1.0f - 100.0f;
    const Step steps[] = {
        {"End of the long line", {KI_END}, 0, "", end_of_first, 0.0f},
        {"Home", {KI_HOME}, 0, "", 0.0f, 0.0f},
        {"to the last line", {KI_END}, KM_CTRL, "", 0.0f, 20 * 12.0f - 60.0f},
        {"ten lines up",
         {KI_UP, KI_UP, KI_UP, KI_UP, KI_UP, KI_UP, KI_UP, KI_UP, KI_UP, KI_UP},
         0,
         "",
         0.0f,
         9 * 12.0f},
        {"typing past the right edge",
         {},
         0,
         "0123456789abcdefgh",
         24 * advance + 1.0f - 100.0f,
         9 * 12.0f},
        {"back to the start", {KI_HOME}, KM_CTRL, "", 0.0f, 0.0f},
    };
    std::size_t announced = 0;
    for (const Step& step : steps) {
        // Sent here and not through Keys(), whose initializer_list parameter cannot be filled from
        // a vector.
        for (KeyIdentifier k : step.keys) {
            context->ProcessKeyDown(k, step.modifiers);
            context->ProcessKeyUp(k, step.modifiers);
        }
        if (*step.typed) context->ProcessTextInput(step.typed);
        EXPECT_NEAR(area->GetScrollLeft(), step.left, 0.01f) << step.what;
        EXPECT_NEAR(area->GetScrollTop(), step.top, 0.01f) << step.what;
        // The steps each change at least one of the two offsets, so the log has to grow every
        // time.
        EXPECT_GT(log.size(), announced) << step.what << ": a \"scroll\" event tells of it";
        announced = log.size();
    }
    // Text outside the view is cut at the box: nothing is drawn beyond it.
    area->SetSelectionRange(0, 0);
    render.ClearFrame();
    context->Update();
    context->Render();
    // Counted so that the bounds checks cannot pass on a frame in which nothing was drawn. A glyph
    // has four vertices, which makes the minimum 4 * 36 = 144.
    int vertices = 0;
    for (const rml_test::DrawCall& d : render.draws) {
        for (const Rml::Vertex& v : render.geometry.at(d.geometry).vertices) {
            EXPECT_GE(v.position.x + d.translation.x, 0.0f);
            EXPECT_LE(v.position.x + d.translation.x, 100.0f);
            EXPECT_GE(v.position.y + d.translation.y, 0.0f);
            EXPECT_LE(v.position.y + d.translation.y, 60.0f);
            ++vertices;
        }
    }
    // At least 16 columns of the first line and "line N" (five glyphs) on the four below.
    EXPECT_GE(vertices, 4 * (16 + 4 * 5)) << "the five lines in view are drawn";
    // The listener and its log are local variables, so the documents have to go while both still
    // exist.
    context->UnloadAllDocuments();
}

TEST_F(TextAreaTest, ATabIsAsWideAsInPreformattedText) {
    auto* area = Area("\tx");
    // Starts at the same left edge as the text area, so x positions can be compared directly, and
    // at 200 px from the top, clear of the area's 60 px.
    Rml::ElementDocument* pre = Load(
        "<pre id='p' style='position:absolute;left:0;top:200px;font-family:\"DejaVu Sans "
        "Mono\";font-size:10px;line-height:12px'><span id='tab'>\t</span>x</pre>");
    const float tab = pre->GetElementById("tab")->GetOffsetWidth();
    EXPECT_FLOAT_EQ(tab, 4 * advance);
    EXPECT_FLOAT_EQ(area->Field().PositionOf(1).x, tab) << "the caret after the tab";
    // The x is drawn at the same place in both.
    render.ClearFrame();
    context->Update();
    context->Render();
    std::vector<float> x_left;
    for (const rml_test::DrawCall& d : render.draws) {
        const auto& vertices = render.geometry.at(d.geometry).vertices;
        // A single glyph is a quad of four vertices, so this picks out the "x" of each document;
        // the tab adds no quad. The count comes first because at() throws for an unknown texture.
        if (render.textures.count(d.texture) && render.textures.at(d.texture) == "generated" &&
            vertices.size() == 4)
            x_left.push_back(vertices[0].position.x + d.translation.x);
    }
    ASSERT_EQ(x_left.size(), 2u) << "one glyph in each";
    EXPECT_FLOAT_EQ(x_left[0], x_left[1]);
    // Typing a tab into the area gives the same width again.
    area->Focus();
    area->SetSelectionRange(2, 2);
    // Unlike Return, the Tab key inserts its character by itself, without any text input.
    Keys({KI_TAB});
    EXPECT_EQ(area->GetValue(), "\tx\t");
    // A tab has a fixed width and does not run to the next tab stop: 4 + 1 + 4 = 9 advances, where
    // stops at every fourth column would give 8.
    EXPECT_FLOAT_EQ(area->Field().PositionOf(3).x, 2 * tab + advance);
    context->UnloadAllDocuments();
}

}  // namespace
