/*
 * Checks the script editor: how it loads a script, locks and unlocks its field, reports saves,
 * keeps unsaved edits and colours the text. The tests stand in for the rest of the program: they
 * call Open, then OnScriptLoaded or a failure, and after a click on Save they report OnSaving and
 * OnSaveResult themselves. Reports carry an item id, and the editor must match that id and its own
 * state before acting on one. Text left unsaved when another item opens becomes a draft, which
 * comes back on the next load and goes away after a successful save.
 */
#include "ui/script_editor_floater.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"
#include "ui/lsl_highlight.h"

namespace kt::ui {
namespace {

using testing::HasClass;
using testing::TextOf;

const Uuid kItemA = Uuid::FromString("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid kItemB = Uuid::FromString("bbbbbbbb-0000-4000-8000-000000000002");
const Uuid kObject = Uuid::FromString("cccccccc-0000-4000-8000-000000000003");
// Stands in the text field itself until the source arrives, so it has to be kept from being edited
// or saved as if it were the script.
const std::string kLoading = "Loading\xe2\x80\xa6";

// The arguments of one onSave call, in the same order.
struct SaveCall {
    Uuid item;
    std::string text;
    bool mono;
    Uuid object;
    bool operator==(const SaveCall&) const = default;
};

// What a person sees of the editor.
struct View {
    std::string text;
    bool readOnly;
    bool saveDisabled;
    std::string status;
    // Takes "error", "ok" or nothing from the status element's classes.
    std::string state;
    bool operator==(const View&) const = default;
};

// Lets gtest print both views when they differ. It sits in the namespace of View so that
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "{'" << v.text << "', ro=" << v.readOnly << ", disabled=" << v.saveDisabled
               << ", '" << v.status << "', '" << v.state << "'}";
}

class ScriptEditorFloaterTest : public testing::FloaterTest<ScriptEditorFloater> {
protected:
    void SetUp() override {
        // The base set-up comes first, as it prepares what the lines below work on.
        FloaterTest::SetUp();
        // Records the request and does nothing more. The editor does not enter its saving state
        // until a test calls OnSaving.
        floater.onSave = [this](const Uuid& item, const std::string& text, bool mono,
                                const Uuid& object) {
            saves.push_back({item, text, mono, object});
        };
        ScriptSyntax syntax;
        // Indexing the map adds an empty entry, which is enough to make the word known. These two
        // words are all the tests need coloured.
        syntax.controls["if"];
        syntax.types["integer"];
        floater.SetSyntax(syntax);
    }
    Rml::ElementFormControl* Area() {
        return static_cast<Rml::ElementFormControl*>(doc->GetElementById("script-text"));
    }
    View Seen() {
        // Lets pending changes reach the elements before they are read.
        context->Update();
        // Both classes at once would give "errorok", which matches no expected view, so a class
        // left behind from an earlier state shows up.
        std::string state = HasClass(doc, "script-status", "error") ? "error" : "";
        if (HasClass(doc, "script-status", "ok")) state += "ok";
        return {Area()->GetValue(), Area()->HasAttribute("readonly"),
                HasClass(doc, "btn-script-save", "disabled"), TextOf(doc, "script-status"), state};
    }
    // Places the caret at the end of the text and types there, as a person would.
    void Edit(const std::string& typed) {
        // The click gives the field the focus and puts the caret somewhere in the text; Ctrl+End
        // then moves it to the end, so the result does not depend on where the click landed.
        ClickAt(Area());
        context->ProcessKeyDown(Rml::Input::KI_END, Rml::Input::KM_CTRL);
        Type(typed);
    }
    void Save() { ClickAt(doc->GetElementById("btn-script-save")); }
    // Open has to come first, because a source for an item that is not open is ignored.
    void OpenAndLoad(const Uuid& item, const std::string& source, bool readOnly = false) {
        floater.Open(item, "Item", kObject, readOnly);
        floater.OnScriptLoaded(item, source);
    }

    std::vector<SaveCall> saves;
};

TEST_F(ScriptEditorFloaterTest, StatesAsTheUserSeesThem) {
    const std::vector<std::string> one = {"(3, 4) : ERROR : Syntax error"};
    const std::vector<std::string> three = {"e1", "e2", "e3"};
    struct Case {
        const char* what;
        std::function<void(ScriptEditorFloater&)> steps;
        View view;
    };
    const std::string notice =
        "Viewing read-only -- you do not have permission to edit this script.";
    // The cases run one after another on the same floater, so Open must also wipe what the
    // previous case left. While loading, the field is read-only but the button is not marked
    // disabled; a click then still sends nothing, which a later test checks.
    const Case cases[] = {
        {"open",
         [](auto& f) { f.Open(kItemA, "n", kObject, false); },
         {kLoading, true, false, "", ""}},
        {"open read-only",
         [](auto& f) { f.Open(kItemA, "n", kObject, true); },
         {kLoading, true, true, notice, "error"}},
        {"loaded",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "default {}");
         },
         {"default {}", false, false, "", ""}},
        {"loaded read-only",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, true);
             // The source arriving must not unlock the field or replace the permission notice.
             f.OnScriptLoaded(kItemA, "default {}");
         },
         {"default {}", true, true, notice, "error"}},
        {"load failed",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             // After a failed load the placeholder is gone and Save is disabled, so an empty field
             // cannot overwrite the script. The server's text contains markup characters and must
             // appear literally.
             f.OnScriptLoadFailed(kItemA, "HTTP status 404 <gone> & more");
         },
         {"", true, true, "Could not load this script: HTTP status 404 <gone> & more", "error"}},
        {"no permission",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnNoPermission(kItemA);
         },
         {"", true, true, "You do not have permission to view or edit this script.", "error"}},
        {"saving",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "x");
             // The field is locked while a save is under way, so the text on screen stays the text
             // that was sent.
             f.OnSaving(kItemA);
         },
         {"x", true, true, "Saving\xe2\x80\xa6", ""}},
        {"save failed",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "x");
             f.OnSaving(kItemA);
             // A failure unlocks both field and button, so the user can try again.
             f.OnSaveResult(kItemA, false, {}, "HTTP status 500");
         },
         {"x", false, false, "Save failed: HTTP status 500", "error"}},
        {"saved",
         [](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "x");
             f.OnSaving(kItemA);
             // A failed save comes first to show that the later success takes away the error class
             // as well as the message.
             f.OnSaveResult(kItemA, false, {}, "first fails");
             f.OnSaving(kItemA);
             f.OnSaveResult(kItemA, true, {}, "");
         },
         {"x", false, false, "Saved", "ok"}},
        {"saved with one error",
         [&](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "x");
             f.OnSaving(kItemA);
             // The text was stored although it did not compile, so the field opens again but the
             // status counts as an error.
             f.OnSaveResult(kItemA, true, one, "");
         },
         {"x", false, false, "Saved, but did not compile: (3, 4) : ERROR : Syntax error", "error"}},
        {"saved with three errors",
         [&](auto& f) {
             f.Open(kItemA, "n", kObject, false);
             f.OnScriptLoaded(kItemA, "x");
             f.OnSaving(kItemA);
             // Shows the first error and counts the others: 3 - 1 = 2.
             f.OnSaveResult(kItemA, true, three, "");
         },
         {"x", false, false, "Saved, but did not compile: e1 (+2 more)", "error"}},
    };
    for (const Case& c : cases) {
        c.steps(floater);
        EXPECT_EQ(Seen(), c.view) << c.what;
        EXPECT_TRUE(floater.IsVisible()) << c.what;
    }
}

TEST_F(ScriptEditorFloaterTest, TitleAndStatusAreText) {
    floater.Open(kItemA, "My <b>Script</b> & co", kObject, false);
    EXPECT_EQ(TextOf(doc, "script-title"), "My <b>Script</b> & co");
    // An empty name would leave the title bar blank, so "Script" takes its place.
    floater.Open(kItemA, "", kObject, false);
    EXPECT_EQ(TextOf(doc, "script-title"), "Script");
    floater.OnScriptLoadFailed(kItemA, "<i>x</i>");
    EXPECT_EQ(TextOf(doc, "script-status"), "Could not load this script: <i>x</i>");
}

TEST_F(ScriptEditorFloaterTest, ReportsForOtherItemsOrStatesAreIgnored) {
    floater.Open(kItemA, "A", kObject, false);
    floater.OnScriptLoaded(kItemB, "other");
    floater.OnSaving(kItemA);  // nothing to save while loading
    EXPECT_EQ(Seen(), (View{kLoading, true, false, "", ""}));
    EXPECT_FALSE(floater.IsSaving());
    // Once the source is in, the loading phase is over, so a late failure or refusal must not take
    // the text away.
    floater.OnScriptLoaded(kItemA, "mine");
    floater.OnScriptLoadFailed(kItemA, "late");
    floater.OnNoPermission(kItemA);
    floater.OnSaveResult(kItemA, true, {}, "");  // no save under way
    floater.OnSaveResult(kItemB, false, {}, "other");
    EXPECT_EQ(Seen(), (View{"mine", false, false, "", ""}));
    // The running flag starts out true and follows reports for the open item only.
    floater.SetRunning(kItemB, false);
    EXPECT_TRUE(floater.IsRunning());
    floater.SetRunning(kItemA, false);
    EXPECT_FALSE(floater.IsRunning());
}

TEST_F(ScriptEditorFloaterTest, SaveOnlyForLoadedModifiableTextWithTheMonoFlag) {
    floater.Open(kItemA, "A", kObject, false);
    // The four refused states come one after another, and the empty list at the end covers them
    // together.
    Save();  // loading
    floater.OnScriptLoadFailed(kItemA, "x");
    Save();  // failed load
    floater.Open(kItemA, "A", kObject, false);
    floater.OnNoPermission(kItemA);
    Save();  // refused
    OpenAndLoad(kItemA, "ro", true);
    Save();  // read-only
    EXPECT_TRUE(saves.empty());

    OpenAndLoad(kItemA, "integer i;");
    Save();
    ASSERT_EQ(saves, (std::vector<SaveCall>{{kItemA, "integer i;", true, kObject}}));
    floater.OnSaving(kItemA);
    // A second click during a save must not send the text twice.
    Save();  // saving
    EXPECT_EQ(saves.size(), 1u);
    floater.OnSaveResult(kItemA, true, {}, "");
    // The Mono box starts checked, as the first save showed, so one click turns it off for the
    // next save.
    ClickAt(doc->GetElementById("checkbox-script-mono"));
    Save();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1], (SaveCall{kItemA, "integer i;", false, kObject}));
}

TEST_F(ScriptEditorFloaterTest, TypingColoursTheText) {
    OpenAndLoad(kItemA, "x");
    Edit(" if");
    // Expected text is read back from the field rather than spelled out, so the checks below
    // compare with what it really holds.
    const std::string typed = Area()->GetValue();
    ASSERT_NE(typed.find("if"), std::string::npos);
    Rml::Element* highlight = doc->GetElementById("script-highlight");
    Rml::ElementList keywords;
    highlight->GetElementsByClassName(keywords, "tok-keyword");
    ASSERT_EQ(keywords.size(), 1u);
    EXPECT_EQ(keywords[0]->GetInnerText(), "if");
    // The coloured copy lies behind the same text, so it must contain all of it, including the
    // parts that get no colour.
    EXPECT_EQ(highlight->GetInnerText(), typed);
}

TEST_F(ScriptEditorFloaterTest, AFailedSaveKeepsTheTextAndSendsItAgain) {
    OpenAndLoad(kItemA, "old");
    Edit("X");
    const std::string edited = Area()->GetValue();
    // Without this, a lost keystroke would let the test pass without testing an edit.
    ASSERT_NE(edited, "old");
    Save();
    ASSERT_EQ(saves, (std::vector<SaveCall>{{kItemA, edited, true, kObject}}));
    floater.OnSaving(kItemA);
    floater.OnSaveResult(kItemA, false, {}, "HTTP status 503");
    EXPECT_EQ(Seen(), (View{edited, false, false, "Save failed: HTTP status 503", "error"}));
    Save();
    ASSERT_EQ(saves.size(), 2u);
    // The retry must send the edited text again, not the source that was loaded.
    EXPECT_EQ(saves[1].text, edited);
}

TEST_F(ScriptEditorFloaterTest, OpeningAnotherItemKeepsTheEdit) {
    OpenAndLoad(kItemA, "old");
    Edit("X");
    const std::string edited = Area()->GetValue();
    OpenAndLoad(kItemB, "b source");
    EXPECT_EQ(Seen().text, "b source");
    floater.Open(kItemA, "A", kObject, false);
    // The draft is not shown yet: the editor waits for the source before it puts the edit back.
    EXPECT_EQ(Seen().text, kLoading);
    floater.OnScriptLoaded(kItemA, "old");
    // The draft wins over the source just loaded. The notice is neither an error nor a success, so
    // the state is empty.
    EXPECT_EQ(Seen(),
              (View{edited, false, false, "Unsaved changes restored; Save to keep them.", ""}));
    // The restored text is still unsaved: leaving again keeps it again.
    OpenAndLoad(kItemB, "b source");
    OpenAndLoad(kItemA, "old");
    EXPECT_EQ(Seen().text, edited);
    // A successful save drops it.
    Save();
    floater.OnSaving(kItemA);
    floater.OnSaveResult(kItemA, true, {}, "");
    // Success makes the stored script equal to the edit, so there is nothing left to restore.
    EXPECT_EQ(floater.DraftFor(kItemA), nullptr);
    OpenAndLoad(kItemB, "b source");
    OpenAndLoad(kItemA, edited);
    // The server now returns the edited text, and it loads with no notice about restored changes.
    EXPECT_EQ(Seen(), (View{edited, false, false, "", ""}));
}

TEST_F(ScriptEditorFloaterTest, ASaveThatFailsAfterLeavingKeepsTheSentText) {
    OpenAndLoad(kItemA, "old");
    Edit("X");
    const std::string sent = Area()->GetValue();
    Save();
    floater.OnSaving(kItemA);
    OpenAndLoad(kItemB, "b source");
    // The result is for an item no longer on screen, so the visible editor stays as it is, but the
    // sent text must remain as a draft.
    floater.OnSaveResult(kItemA, false, {}, "HTTP status 500");
    EXPECT_EQ(Seen().text, "b source");
    OpenAndLoad(kItemA, "old");
    EXPECT_EQ(Seen(),
              (View{sent, false, false, "Unsaved changes restored; Save to keep them.", ""}));
}

TEST_F(ScriptEditorFloaterTest, ASaveThatSucceedsAfterLeavingLeavesNoDraft) {
    OpenAndLoad(kItemA, "old");
    Edit("X");
    Save();
    floater.OnSaving(kItemA);
    OpenAndLoad(kItemB, "b source");
    // Leaving during a save keeps a draft, because the outcome is not known yet. The success
    // reported next removes it.
    ASSERT_NE(floater.DraftFor(kItemA), nullptr);
    floater.OnSaveResult(kItemA, true, {}, "");
    EXPECT_EQ(floater.DraftFor(kItemA), nullptr);
    EXPECT_EQ(Seen().text, "b source");
}

TEST_F(ScriptEditorFloaterTest, ALateSecondSourceAfterEditsIsIgnored) {
    OpenAndLoad(kItemA, "first");
    Edit("X");
    const std::string edited = Area()->GetValue();
    // A second source for the open item would wipe the edit if it were taken.
    floater.OnScriptLoaded(kItemA, "second");
    EXPECT_EQ(Seen().text, edited);
}

TEST_F(ScriptEditorFloaterTest, UnchangedTextLeavesNoDraftAndDraftsAreBounded) {
    OpenAndLoad(kItemA, "same");
    OpenAndLoad(kItemB, "b");
    EXPECT_EQ(floater.DraftFor(kItemA), nullptr);

    std::vector<Uuid> items;
    // One more item than the 16 drafts that are kept. Each gets an edit, because unchanged text
    // leaves no draft.
    for (int i = 0; i < 17; ++i) {
        char text[40];
        // 24 fixed characters and 12 digits make 36, plus the closing zero, which fits the 40
        // bytes.
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i + 1);
        items.push_back(Uuid::FromString(text));
        OpenAndLoad(items.back(), "src");
        Edit("X");
    }
    // A draft is made on leaving an item, so the last of the 17 needs this step. It pushes out the
    // oldest, items[0].
    OpenAndLoad(kItemB, "b");
    EXPECT_EQ(floater.DraftFor(items[0]), nullptr);
    for (int i = 1; i < 17; ++i) EXPECT_NE(floater.DraftFor(items[i]), nullptr) << i;
}

TEST(ScriptEditorMessagesTest, SaveResultTexts) {
    EXPECT_EQ(ScriptEditorFloater::SaveResultText({}), "Saved");
    EXPECT_EQ(ScriptEditorFloater::SaveResultText({"a"}), "Saved, but did not compile: a");
    EXPECT_EQ(ScriptEditorFloater::SaveResultText({"a", "b"}),
              "Saved, but did not compile: a (+1 more)");
}

}  // namespace
}  // namespace kt::ui

namespace kt::ui {
namespace {

TEST_F(ScriptEditorFloaterTest, TheColouredCopyScrollsWithTheText) {
    std::string source;
    // 200 lines overflow the field's height, and the comment tails of 0 to 39 letters make their
    // widths differ.
    for (int i = 0; i < 200; ++i)
        source += "integer value" + std::to_string(i) + " = " + std::to_string(i) + "; // " +
                  std::string(static_cast<size_t>(i % 40), 'w') + "\n";
    OpenAndLoad(kItemA, source);
    context->Update();
    Rml::Element* text = doc->GetElementById("script-text");
    Rml::Element* highlight = doc->GetElementById("script-highlight");
    // RmlUi sends the wheel to the element under the mouse, so the pointer has to be over the text
    // first.
    context->ProcessMouseMove(static_cast<int>(text->GetAbsoluteLeft() + 40),
                              static_cast<int>(text->GetAbsoluteTop() + 40), 0);
    context->ProcessMouseWheel(6.0f, 0);
    context->Update();
    // If nothing had scrolled, both offsets would be 0 and the comparison below would pass without
    // meaning.
    ASSERT_GT(text->GetScrollTop(), 0.0f);
    EXPECT_EQ(highlight->GetScrollTop(), text->GetScrollTop());
    EXPECT_EQ(highlight->GetScrollLeft(), text->GetScrollLeft());
    // Scrolls part of the way back, since the copy must follow in both directions.
    context->ProcessMouseWheel(-2.0f, 0);
    context->Update();
    EXPECT_EQ(highlight->GetScrollTop(), text->GetScrollTop());
}

// Typing colours only the lines it changed: after every keystroke the coloured copy reads as the
// whole text coloured afresh, and a letter typed in one line leaves the other line elements be.
TEST_F(ScriptEditorFloaterTest, KeystrokesColourTheirLinesAsTheWholeText) {
    std::string source;
    // Every seventh line is a comment with markup characters, so escaping and comment colouring
    // occur among the plain declarations.
    for (int i = 0; i < 60; ++i)
        source += i % 7 == 3
                      ? "  // note <" + std::to_string(i) + "> & more\n"
                      : "  integer n" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    OpenAndLoad(kItemA, source);
    ASSERT_TRUE(Area()->Focus());
    Rml::Element* highlight = doc->GetElementById("script-highlight");
    // The reference markup goes through a second document, so both sides are parsed and written
    // out by RmlUi and can be compared as strings.
    Rml::ElementDocument* scratch = context->LoadDocumentFromMemory(
        "<rml><body><div id='s'></div></body></rml>", "UI/scratch.rml");
    Rml::Element* whole = scratch->GetElementById("s");
    ScriptSyntax syntax;
    syntax.controls["if"];
    syntax.types["integer"];
    auto expectWhole = [&](const std::string& what) {
        whole->SetInnerRML(HighlightLsl(Area()->GetValue(), syntax));
        // A failed ASSERT in a lambda leaves just the lambda, so the remaining rounds still run
        // and report.
        ASSERT_EQ(highlight->GetInnerRML(), whole->GetInnerRML()) << what;
    };
    auto* area = static_cast<Rml::ElementFormControlTextArea*>(Area());
    const char* typed[] = {"x", "if ", "\n", "/*", "*/", "\"", "1.5e", "<&>", "//"};
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(31);
    for (int round = 0; round < 150; ++round) {
        const int size = static_cast<int>(Area()->GetValue().size());
        // The + 1 lets the caret also land behind the last character.
        const int at = static_cast<int>(rng() % static_cast<unsigned>(size + 1));
        // About one round in four deletes. The selection is 1 to 3 characters long and cut off at
        // the end of the text; with the caret at the very end it is empty, and backspace takes the
        // character before it.
        if (rng() % 4 == 0) {
            area->SetSelectionRange(at, std::min(size, at + static_cast<int>(rng() % 3) + 1));
            Press(Rml::Input::KI_BACK);
        } else {
            area->SetSelectionRange(at, at);
            Type(typed[rng() % std::size(typed)]);
        }
        expectWhole("round " + std::to_string(round));
    }

    // Reports the random text as saved before leaving, so that no draft of it is kept.
    floater.OnSaving(kItemA);
    floater.OnSaveResult(kItemA, true, {}, "");
    floater.Open(kItemB, "B", kObject, false);
    floater.OnScriptLoaded(kItemB, source);
    ASSERT_TRUE(Area()->Focus());
    // Element pointers serve as identity: a line that is built anew gets a different element even
    // if its markup is the same.
    std::vector<Rml::Element*> before;
    for (int i = 0; i < highlight->GetNumChildren(); ++i) before.push_back(highlight->GetChild(i));
    // 60 lines, plus the empty one after the final newline.
    ASSERT_EQ(before.size(), 61u);
    area->SetSelectionRange(static_cast<int>(source.find("n30")),
                            static_cast<int>(source.find("n30")));
    Type("q");
    ASSERT_EQ(highlight->GetNumChildren(), 61);
    for (int i = 0; i < 61; ++i) {
        if (i == 30)
            EXPECT_NE(highlight->GetChild(i), before[30]) << "the typed line is coloured again";
        else
            EXPECT_EQ(highlight->GetChild(i), before[static_cast<size_t>(i)]) << "line " << i;
    }
    // The 60 elements left in place must still add up to the right colouring together with the new
    // one.
    expectWhole("after typing q");
}

}  // namespace
}  // namespace kt::ui
