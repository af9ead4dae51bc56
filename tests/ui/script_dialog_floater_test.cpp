/*
 * Checks the dialog that shows a scripted object's message with either up to a grid of answer
 * buttons or a text field, and hands the user's answer to a callback. Static helpers are tested
 * for their exact markup and owner text; the rest shows dialogs in a loaded document, clicks or
 * types, and compares the recorded replies. Show must come before any input, and a dialog gives at
 * most one answer, after which the window hides. Labels and messages come from outside, so the
 * tests also hold that they appear as plain text and cannot break up the log.
 */
#include "ui/script_dialog_floater.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using testing::HasClass;
using testing::TextOf;

// Fills in a fixed sender, so tests name just the labels and message they care about. The channel
// -42 is what the last test looks for.
msg::ScriptDialogMsg Dialog(std::vector<std::string> labels, std::string message = "Pick one") {
    msg::ScriptDialogMsg d;
    d.firstName = "Ada";
    d.lastName = "Lovelace";
    d.objectName = "Vendor";
    d.message = std::move(message);
    d.chatChannel = -42;
    d.buttons = std::move(labels);
    return d;
}

// One recorded answer. The defaulted comparison lets whole reply lists be compared, which checks
// count, order and content at once.
struct Reply {
    int index;
    std::string text;
    bool operator==(const Reply&) const = default;
};

class ScriptDialogFloaterTest : public testing::FloaterTest<ScriptDialogFloater> {
protected:
    // The callback captures the fixture, so the floater must not call it after the fixture is
    // gone.
    ScriptDialogFloater::ReplyCallback Recorder() {
        return [this](int index, const std::string& text) { replies.push_back({index, text}); };
    }
    // The update lays out the new buttons. Clicks go by position, so they need it.
    void ShowDialog(const msg::ScriptDialogMsg& d) {
        floater.Show(d, Recorder());
        context->Update();
    }
    Rml::Element* Row(int i) {
        return doc->GetElementById("dialog-buttons-container")->GetChild(i);
    }
    // Searches the whole document rather than the container, so buttons left over anywhere are
    // counted.
    int ButtonsLeft() {
        Rml::ElementList buttons;
        doc->GetElementsByClassName(buttons, "dialog-btn");
        return static_cast<int>(buttons.size());
    }

    std::vector<Reply> replies;
};

TEST(ScriptDialogMarkupTest, RowsFromTheLastButtonsDown) {
    const std::string cell = "<div class=\"dialog-btn-cell\">";
    const std::string last = "<div class=\"dialog-btn-cell last\">";
    // Takes label text that is already escaped, so the expected strings below show exactly which
    // characters the code must escape.
    auto button = [](int i, const std::string& rml) {
        return "<button id=\"sd-btn-" + std::to_string(i) + "\" class=\"dialog-btn\">" + rml +
               "</button>";
    };
    // Labels fill rows of three from the bottom up. Four labels make two rows: label 3 alone on
    // top, then 0, 1 and 2. The short row is padded with empty cells to keep the columns aligned,
    // and the third cell carries the "last" class whether or not it holds a button.
    EXPECT_EQ(ScriptDialogFloater::ButtonsMarkup({"Yes", "<b>&", "3", "4"}),
              "<div class=\"dialog-row\">" + cell + button(3, "4") + "</div>" + cell + "</div>" +
                  last + "</div></div>" + "<div class=\"dialog-row\">" + cell + button(0, "Yes") +
                  "</div>" + cell + button(1, "&lt;b&gt;&amp;") + "</div>" + last + button(2, "3") +
                  "</div></div>");
    EXPECT_EQ(ScriptDialogFloater::ButtonsMarkup({}), "");
    // Quotes stay as they are, because the label is element text and not an attribute value. A
    // single label still gets a full row of three cells.
    EXPECT_EQ(ScriptDialogFloater::ButtonsMarkup({"\"q\""}),
              "<div class=\"dialog-row\">" + cell + button(0, "\"q\"") + "</div>" + cell +
                  "</div>" + last + "</div></div>");
}

TEST(ScriptDialogMarkupTest, OwnerLines) {
    struct Case {
        const char* first;
        const char* last;
        const char* object;
        const char* line;
    } cases[] = {
        {"Ada", "Lovelace", "Vendor", "Ada Lovelace's 'Vendor'"},
        {"Ada", "", "Vendor", "Ada's 'Vendor'"},
        {"", "Lovelace", "", "Lovelace's 'Object'"},
        {"", "", "Vendor", "Vendor"},
        {"", "", "", "Object"},
    };
    for (const Case& c : cases) {
        msg::ScriptDialogMsg d;
        d.firstName = c.first;
        d.lastName = c.last;
        d.objectName = c.object;
        EXPECT_EQ(ScriptDialogFloater::OwnerLine(d), c.line);
    }
}

TEST_F(ScriptDialogFloaterTest, FourLabelsTwoRowsAndTheLabelShownLiterally) {
    ShowDialog(Dialog({"Yes", "<b>&", "3", "4"}, "Line <i>one</i> & two"));
    EXPECT_TRUE(floater.IsVisible());
    EXPECT_FALSE(floater.IsTextBoxMode());
    Rml::Element* container = doc->GetElementById("dialog-buttons-container");
    ASSERT_EQ(container->GetNumChildren(), 2);
    // The path is row, cell, button: the top row starts with the fourth label, and its second cell
    // is empty padding.
    EXPECT_EQ(Row(0)->GetChild(0)->GetChild(0)->GetId(), "sd-btn-3");
    EXPECT_EQ(Row(0)->GetChild(1)->GetNumChildren(), 0);
    EXPECT_TRUE(Row(0)->GetChild(2)->IsClassSet("last"));
    EXPECT_EQ(Row(1)->GetChild(0)->GetChild(0)->GetId(), "sd-btn-0");
    EXPECT_EQ(Row(1)->GetChild(2)->GetChild(0)->GetId(), "sd-btn-2");
    // Reading the text back gives the original characters, so the escaping is undone exactly once
    // by the parser.
    EXPECT_EQ(TextOf(doc, "sd-btn-1"), "<b>&");
    EXPECT_EQ(TextOf(doc, "dialog-message-text"), "Line <i>one</i> & two");
    EXPECT_EQ(TextOf(doc, "dialog-object-name"), "Ada Lovelace's 'Vendor'");
    EXPECT_EQ(TextOf(doc, "dialog-title"), "\xef\x81\xb5 Script Dialog");
    EXPECT_TRUE(HasClass(doc, "dialog-textbox-container", "hidden"));
    EXPECT_FALSE(HasClass(doc, "dialog-buttons-container", "hidden"));
    EXPECT_FALSE(HasClass(doc, "dialog-footer", "hidden"));
    // The class checks above say what the code set; these say that the style sheet really hides
    // and shows the parts.
    EXPECT_FALSE(doc->GetElementById("dialog-textbox-input")->IsVisible());
    EXPECT_TRUE(doc->GetElementById("sd-btn-0")->IsVisible());
    EXPECT_TRUE(doc->GetElementById("btn-dialog-ignore")->IsVisible());
}

TEST_F(ScriptDialogFloaterTest, TwelveLabelsPutTheLastThreeOnTop) {
    std::vector<std::string> labels;
    for (int i = 0; i < 12; ++i) labels.push_back("B" + std::to_string(i));
    ShowDialog(Dialog(labels));
    ASSERT_EQ(doc->GetElementById("dialog-buttons-container")->GetNumChildren(), 4);
    // With 12 labels the top row starts at (4 - 1) * 3 = 9 and the bottom row at 0, which covers
    // both ends of the order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Row(0)->GetChild(i)->GetChild(0)->GetId(), "sd-btn-" + std::to_string(9 + i));
        EXPECT_EQ(Row(3)->GetChild(i)->GetChild(0)->GetId(), "sd-btn-" + std::to_string(i));
    }
    EXPECT_EQ(ButtonsLeft(), 12);
}

TEST_F(ScriptDialogFloaterTest, ClickInsideAButtonAnswersOncePerDialog) {
    ShowDialog(Dialog({"Yes", "<b>&", "3", "4"}));
    Rml::Element* button = doc->GetElementById("sd-btn-1");
    // A click on a child has the child as its target, so the handler must find the button among
    // the target's ancestors.
    Rml::Element* span = button->AppendChild(Rml::CreateElement("span"));
    span->SetInnerRML("inner");
    ::testing::internal::CaptureStdout();
    ClickAt(span);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(replies, (std::vector<Reply>{{1, "<b>&"}}));
    EXPECT_NE(log.find("[ScriptDialog] Responding with button index=1 label='<b>&'\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(floater.IsVisible());

    // Shown again without a new dialog: the answer has been given.
    floater.Floater::Show();
    ClickAt(doc->GetElementById("sd-btn-1"));
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(ScriptDialogFloaterTest, IgnoreAndCloseAnswerNothing) {
    for (const char* id : {"btn-dialog-ignore", "btn-close"}) {
        ShowDialog(Dialog({"A", "B"}));
        ClickAt(doc->GetElementById(id));
        EXPECT_FALSE(floater.IsVisible()) << id;
    }
    // Text box mode hides the footer with the usual ignore button, so it has one of its own.
    ShowDialog(Dialog({"!!llTextBox!!"}));
    ClickAt(doc->GetElementById("btn-textbox-ignore"));
    EXPECT_FALSE(floater.IsVisible());
    // Checked once at the end, so it covers all three ways of closing.
    EXPECT_TRUE(replies.empty());
}

TEST_F(ScriptDialogFloaterTest, NoLabelsNoRows) {
    ShowDialog(Dialog({}));
    EXPECT_EQ(doc->GetElementById("dialog-buttons-container")->GetNumChildren(), 0);
    EXPECT_FALSE(floater.IsTextBoxMode());
}

TEST_F(ScriptDialogFloaterTest, TextBoxLabelOnlyCountsFirst) {
    // The marker string switches the mode when it is the first label. In second place it is an
    // ordinary button label.
    ShowDialog(Dialog({"OK", "!!llTextBox!!"}));
    EXPECT_FALSE(floater.IsTextBoxMode());
    EXPECT_EQ(TextOf(doc, "sd-btn-1"), "!!llTextBox!!");
    ShowDialog(Dialog({"!!llTextBox!!", "ignored"}));
    EXPECT_TRUE(floater.IsTextBoxMode());
    EXPECT_EQ(TextOf(doc, "dialog-title"), "\xef\x81\xb5 Script Textbox");
}

TEST_F(ScriptDialogFloaterTest, TextBoxSubmitsTypedTextOnceAndLogsItsLengthOnly) {
    struct Case {
        Rml::Input::KeyIdentifier key;
        const char* typed;
    } cases[] = {{Rml::Input::KI_RETURN, "secret words"}, {Rml::Input::KI_NUMPADENTER, "x<y"}};
    for (const Case& c : cases) {
        // The cases share one fixture, so the answer of the previous round has to go first.
        replies.clear();
        // A button dialog first: its buttons must not survive into the text box.
        ShowDialog(Dialog({"Old", "Labels"}));
        ShowDialog(Dialog({"!!llTextBox!!"}));
        EXPECT_EQ(ButtonsLeft(), 0);
        EXPECT_EQ(doc->GetElementById("sd-btn-0"), nullptr);
        EXPECT_FALSE(HasClass(doc, "dialog-textbox-container", "hidden"));
        EXPECT_TRUE(HasClass(doc, "dialog-buttons-container", "hidden"));
        EXPECT_TRUE(HasClass(doc, "dialog-footer", "hidden"));
        EXPECT_FALSE(doc->GetElementById("btn-dialog-ignore")->IsVisible());
        EXPECT_TRUE(doc->GetElementById("dialog-textbox-input")->IsVisible());
        // Type sends characters to the focused element, so the text typed next depends on this
        // focus.
        EXPECT_EQ(FocusedId(), "dialog-textbox-input");
        Type(c.typed);
        ::testing::internal::CaptureStdout();
        Press(c.key);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(replies, (std::vector<Reply>{{0, c.typed}}));
        // The full log is compared: 12 bytes for the first text, 3 for the second, and nothing of
        // the text itself.
        EXPECT_EQ(log, "[ScriptDialog] Submitting llTextBox reply (" +
                           std::to_string(std::string(c.typed).size()) + " bytes)\n");
        EXPECT_FALSE(floater.IsVisible());
        // Return again, even on the field itself, sends nothing more.
        doc->GetElementById("dialog-textbox-input")
            ->DispatchEvent("keydown", {{"key_identifier", static_cast<int>(c.key)}});
        EXPECT_EQ(replies.size(), 1u);
    }
}

TEST_F(ScriptDialogFloaterTest, SubmitButtonSendsTheFieldAndAnEarlierTextIsCleared) {
    ShowDialog(Dialog({"!!llTextBox!!"}));
    Type("first");
    ShowDialog(Dialog({"!!llTextBox!!"}));
    Type("second");
    // If the field kept its earlier content, the reply would contain "first" as well.
    ClickAt(doc->GetElementById("btn-textbox-submit"));
    EXPECT_EQ(replies, (std::vector<Reply>{{0, "second"}}));
}

TEST_F(ScriptDialogFloaterTest, ANewDialogDropsTheOldCallback) {
    int oldCalls = 0;
    floater.Show(Dialog({"A"}), [&](int, const std::string&) { ++oldCalls; });
    ShowDialog(Dialog({"B"}));
    // Both dialogs have an sd-btn-0, so the click can reach only the callback that belongs to the
    // dialog now shown.
    ClickAt(doc->GetElementById("sd-btn-0"));
    EXPECT_EQ(oldCalls, 0);
    EXPECT_EQ(replies, (std::vector<Reply>{{0, "B"}}));
}

TEST_F(ScriptDialogFloaterTest, LoggedLabelsCannotForgeLines) {
    ShowDialog(Dialog({"a\nFAKE line\r"}));
    ::testing::internal::CaptureStdout();
    ClickAt(doc->GetElementById("sd-btn-0"));
    // The newline and the carriage return each become a space in the log, so the label stays on
    // one line. The reply below keeps the raw label, since the receiver must get it unchanged.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ScriptDialog] Responding with button index=0 label='a FAKE line '\n");
    EXPECT_EQ(replies, (std::vector<Reply>{{0, "a\nFAKE line\r"}}));
}

TEST_F(ScriptDialogFloaterTest, TypingInAnotherWindowKeepsTheKeyboard) {
    Rml::ElementDocument* chat = context->LoadDocument("UI/chat.rml");
    ASSERT_NE(chat, nullptr);
    chat->Show();
    ClickAt(chat->GetElementById("chat-input"));
    // The rest means nothing unless the chat field really holds the keyboard, so this is an
    // assertion that stops the test.
    ASSERT_EQ(FocusedId(), "chat-input");
    ShowDialog(Dialog({"A", "B"}));
    EXPECT_EQ(FocusedId(), "chat-input");
    ShowDialog(Dialog({"!!llTextBox!!"}));
    // Elsewhere the text box takes the focus on Show; here it must not, or words meant for the
    // chat would go to the script.
    EXPECT_EQ(FocusedId(), "chat-input");
    Type("hello");
    // Return goes to the chat field too, so it submits nothing and the dialog stays open.
    Press(Rml::Input::KI_RETURN);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(static_cast<Rml::ElementFormControl*>(chat->GetElementById("chat-input"))->GetValue(),
              "hello");
    EXPECT_TRUE(floater.IsVisible());
}

TEST(ScriptDialogWithoutDocumentTest, ShowKeepsTheDialogAndShowsNothing) {
    // Built without a document, so Show has no elements to fill. It must still store the message,
    // here in text box mode, where it would also reach for the input field.
    ScriptDialogFloater floater;
    bool called = false;
    floater.Show(Dialog({"!!llTextBox!!"}), [&](int, const std::string&) { called = true; });
    EXPECT_EQ(floater.GetDialog().chatChannel, -42);
    EXPECT_FALSE(floater.IsVisible());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kt::ui
