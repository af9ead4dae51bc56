// The shell's loading and modal documents as the viewer loads them, driven through the helpers
// that the session's handlers call.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "rml/element_document.h"
#include "rml/form_controls.h"
#include "tests/rml/rml_fixture.h"
#include "ui/loading_screen.h"
#include "ui/modal_dialog.h"
#include "ui/quick_chat_listener.h"
#include "core/utf8_text.h"

namespace kt::ui {
namespace {

class ShellDocumentTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        // Fonts come before any document, so that its text has faces to be measured and drawn
        // with.
        LoadFonts();
    }
    Rml::ElementDocument* LoadFile(const char* path) {
        Rml::ElementDocument* doc = context->LoadDocument(path);
        // ASSERT_NE cannot be used in a function that returns a value, so null is reported here
        // and callers must still check for it.
        EXPECT_NE(doc, nullptr) << path;
        return doc;
    }
    void ExpectNoComplaint() {
        // Looks at the log messages gathered so far, so a call right after loading and updating
        // covers the document's markup and styles.
        for (const auto& [type, message] : system.messages) {
            EXPECT_NE(type, Rml::Log::LT_WARNING) << message;
            EXPECT_NE(type, Rml::Log::LT_ERROR) << message;
        }
    }
    std::string Display(Rml::ElementDocument* doc, const char* id) {
        Rml::Element* e = doc->GetElementById(id);
        // Kept apart from "none", so that a button missing from the document does not pass for a
        // hidden one.
        if (!e) return "missing";
        return e->GetComputedValues().display == Rml::Display::None ? "none" : "shown";
    }
    // Sends the event straight to the element, without pointer or hit test, so neither layout nor
    // other elements can get in the way.
    void Click(Rml::Element* e) { e->DispatchEvent("click", {}); }
};

// Icon glyphs are private-use code points of the icon face; text set in any other family draws
// them blank. Every document's icon text must ask for the family the interface loads.
TEST_F(ShellDocumentTest, EveryIconGlyphIsSetInTheIconFace) {
    std::vector<std::filesystem::path> documents;
    // The path is relative, so the test has to run from the folder that holds UI.
    for (const auto& entry : std::filesystem::directory_iterator("UI")) {
        if (entry.path().extension() == ".rml") documents.push_back(entry.path());
    }
    ASSERT_FALSE(documents.empty());
    size_t icons = 0;
    for (const std::filesystem::path& path : documents) {
        Rml::ElementDocument* doc = LoadFile(path.string().c_str());
        if (!doc) continue;
        doc->Show();
        context->Update();
        // A std::function, because the lambda has to call itself to go down the tree.
        std::function<void(Rml::Element*)> walk = [&](Rml::Element* e) {
            if (auto* text = dynamic_cast<Rml::ElementText*>(e)) {
                const std::string& t = text->GetText();
                for (size_t i = 0; i < t.size();) {
                    // A step of at least 1 keeps the loop moving even if the sequence length comes
                    // back as 0.
                    const size_t n = std::max<size_t>(1, Utf8SequenceLength(t, i));
                    // U+E000..U+F8FF take three bytes from EE 80 80 to EF A3 BF.
                    const bool privateUse = n == 3 && (static_cast<uint8_t>(t[i]) == 0xEE ||
                                                       (static_cast<uint8_t>(t[i]) == 0xEF &&
                                                        static_cast<uint8_t>(t[i + 1]) <= 0xA3));
                    // For example U+F015 is EF 80 95: three bytes, the first 0xEF and the second
                    // not above 0xA3.
                    if (privateUse) {
                        // Counts texts that hold an icon, not glyphs: the loop leaves a text at
                        // its first icon, since one family applies to the whole text.
                        ++icons;
                        EXPECT_EQ(text->GetComputedValues().font_family, "font awesome 7 free")
                            << path << ": icon in #" << e->GetParentNode()->GetId();
                        break;
                    }
                    i += n;
                }
            }
            for (int c = 0; c < e->GetNumChildren(); ++c) walk(e->GetChild(c));
        };
        walk(doc);
        doc->Close();
    }
    // Without a minimum, a search that found no icons at all would pass.
    EXPECT_GT(icons, 10u);  // the dock, the top bar and the windows' headers carry icons
}

TEST_F(ShellDocumentTest, LoadingProgressIsClampedAndTruncated) {
    Rml::ElementDocument* doc = LoadFile("UI/loading.rml");
    ASSERT_NE(doc, nullptr);
    doc->Show();
    context->Update();
    ExpectNoComplaint();
    Rml::Element* fill = doc->GetElementById("progress-fill");
    ASSERT_NE(fill, nullptr);
    // 0.999 is cut to 99%, not rounded to 100, so the bar is full only when loading is complete.
    // 99% of 598 is 592.02 pixels, far enough from the 597.4 of an uncut value for the tolerance
    // of 1 to tell them apart.
    const struct {
        float fraction;
        const char* width;
        float pixels;  // of the track's 598 px inside its border
    } cases[] = {{-1.0f, "0%", 0},
                 {0.5f, "50%", 299},
                 {2.0f, "100%", 598},
                 {0.999f, "99%", 592.02f},
                 {0.0f, "0%", 0}};
    for (const auto& c : cases) {
        SetLoadingProgress(doc, c.fraction);
        context->Update();
        EXPECT_NEAR(fill->GetOffsetWidth(), c.pixels, 1.0f) << c.width;
    }
    // Both helpers must accept a null document and do nothing.
    SetLoadingProgress(nullptr, 0.5f);
    SetLoadingStatus(nullptr, "x");
}

TEST_F(ShellDocumentTest, LoadingStatusShowsGridTextAsText) {
    Rml::ElementDocument* doc = LoadFile("UI/loading.rml");
    ASSERT_NE(doc, nullptr);
    SetLoadingStatus(doc, "Region <b>Ahern</b> & more");
    Rml::Element* status = doc->GetElementById("loading-status");
    EXPECT_EQ(status->GetInnerRML(), "Region &lt;b&gt;Ahern&lt;/b&gt; &amp; more");
    // If the tags were parsed, there would be three children: the text before, a b element and the
    // text after.
    ASSERT_EQ(status->GetNumChildren(), 1);
    EXPECT_EQ(status->GetChild(0)->GetTagName(), "#text");
}

TEST_F(ShellDocumentTest, ModalButtonsFollowTheQuitOnlyFlag) {
    Rml::ElementDocument* doc = LoadFile("UI/modal.rml");
    ASSERT_NE(doc, nullptr);
    doc->Hide();
    context->Update();
    ExpectNoComplaint();
    EXPECT_FALSE(IsModalDialogShowing(doc));

    int oks = 0;
    int quits = 0;
    // Hiding the dialog is left to the OK function; the listener itself just picks which function
    // to call.
    ModalBtnListener listener([&] { HideModalDialog(doc), ++oks; }, [&] { ++quits; });
    doc->GetElementById("modal-btn-ok")->AddEventListener("click", &listener);
    doc->GetElementById("modal-btn-quit")->AddEventListener("click", &listener);

    const struct {
        bool quitOnly;
        const char* ok;
        const char* quit;
    } cases[] = {{true, "none", "shown"}, {false, "shown", "none"}};
    // The second case must bring the OK button back after the first has hidden it, so the flag has
    // to set both buttons on each call.
    for (const auto& c : cases) {
        ShowModalDialog(doc, "Logged Out", "You have been logged out: <b>x</b>", c.quitOnly);
        // Display reads computed styles, which follow the change of the buttons only after an
        // update.
        context->Update();
        EXPECT_TRUE(IsModalDialogShowing(doc));
        EXPECT_EQ(Display(doc, "modal-btn-ok"), c.ok) << c.quitOnly;
        EXPECT_EQ(Display(doc, "modal-btn-quit"), c.quit) << c.quitOnly;
    }
    Rml::Element* message = doc->GetElementById("modal-message");
    EXPECT_EQ(message->GetInnerRML(), "You have been logged out: &lt;b&gt;x&lt;/b&gt;");
    ASSERT_EQ(message->GetNumChildren(), 1);
    EXPECT_EQ(message->GetChild(0)->GetTagName(), "#text");

    Click(doc->GetElementById("modal-btn-ok"));
    EXPECT_EQ(oks, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(IsModalDialogShowing(doc));
    ShowModalDialog(doc, "Connection Lost", "gone", true);
    Click(doc->GetElementById("modal-btn-quit"));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(IsModalDialogShowing(doc)) << "Quit leaves the dialog up until the loop ends";
    // A click elsewhere calls neither, and empty functions are skipped.
    Click(doc->GetElementById("modal-title"));
    // Calling an empty std::function throws, so the listener has to test for one first.
    ModalBtnListener empty({}, {});
    doc->GetElementById("modal-btn-quit")->AddEventListener("click", &empty);
    Click(doc->GetElementById("modal-btn-quit"));
    EXPECT_EQ(oks, 1);
    // The first listener is still attached to the button, so this click raises `quits` from 1 to 2
    // while the empty one adds nothing.
    EXPECT_EQ(quits, 2);
    doc->GetElementById("modal-btn-quit")->RemoveEventListener("click", &empty);
    ShowModalDialog(nullptr, "t", "m", false);
    EXPECT_FALSE(IsModalDialogShowing(nullptr));
    // The listener is a local and the document lives on until the fixture is torn down, so it must
    // be detached before it goes out of scope.
    doc->GetElementById("modal-btn-ok")->RemoveEventListener("click", &listener);
    doc->GetElementById("modal-btn-quit")->RemoveEventListener("click", &listener);
}

TEST_F(ShellDocumentTest, QuickChatTakesTheFieldOnReturnOrEnter) {
    Rml::ElementDocument* doc = Load("<input type='text' id='quick-chat-input' value=''/>");
    ASSERT_NE(doc, nullptr);
    auto* field = dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById("quick-chat-input"));
    ASSERT_NE(field, nullptr);
    std::vector<std::string> sent;
    QuickChatKeyListener listener([&](const std::string& text) { sent.push_back(text); });
    field->AddEventListener("keydown", &listener);
    std::vector<std::string> reachedBody;
    rml_test::Recorder bodyRecorder(&reachedBody);
    // Sits on an ancestor of the field, so it records the keys that bubble up. An empty record
    // means that the quick chat listener stopped the event.
    doc->AddEventListener("keydown", &bodyRecorder);

    const struct {
        const char* value;
        int key;
        bool taken;
    } cases[] = {
        {"hello", Rml::Input::KI_RETURN, true},
        {"keypad", Rml::Input::KI_NUMPADENTER, true},
        {"", Rml::Input::KI_RETURN, true},
        {"typing", Rml::Input::KI_A, false},
    };
    // Return on an empty field is still taken, so it goes no further, but nothing is sent: `sent`
    // ends with two texts after three taken keys. Any other key leaves the text alone and travels
    // on.
    for (const auto& c : cases) {
        field->SetValue(c.value);
        field->Focus();
        reachedBody.clear();
        field->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(c.key)}});
        EXPECT_EQ(field->GetValue(), c.taken ? "" : c.value) << c.value;
        EXPECT_EQ(reachedBody.empty(), c.taken) << c.value;
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"hello", "keypad"}));
    field->DispatchEvent("keyup", {{"key_identifier", Rml::Variant(int(Rml::Input::KI_RETURN))}});
    EXPECT_EQ(sent.size(), 2u);
    field->RemoveEventListener("keydown", &listener);
    doc->RemoveEventListener("keydown", &bodyRecorder);
}

}  // namespace
}  // namespace kt::ui
