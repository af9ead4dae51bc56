/*
 * Checks how script dialogs and permission requests travel from an incoming message to a window
 * and back to the simulator as an answer. Most tests pass an encoded body to Handle, click in the
 * window kept in state.social and decode what the simulated region received. Sent answers are
 * counted after an extra settling time, so that a second answer to the same request would be
 * noticed. The last test calls the question handler directly to fill its queue.
 */
#include "session/script_handlers.h"

#include <gtest/gtest.h>

#include <string>

#include "msg/user_requests.h"
#include "tests/session/social_world.h"
#include "tests/support/rml_clicks.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_permission_floater.h"

namespace kt::session::testing {
namespace {

using test::SimScriptAnswer;
using test::SimScriptDialogReply;

// The ids differ in their last digit, so a reply that mixes up object, task and item fails the
// comparison.
const Uuid kObject = Uuid::FromString("cccccccc-0000-0000-0000-000000000001");
const Uuid kTask = Uuid::FromString("cccccccc-0000-0000-0000-000000000002");
const Uuid kItem = Uuid::FromString("cccccccc-0000-0000-0000-000000000003");
const Uuid kItem2 = Uuid::FromString("cccccccc-0000-0000-0000-000000000004");

class ScriptHandlers : public SocialWorld {
protected:
    // The update before the click lays out the document so that the element can be hit, and the
    // one after it applies the result. A false return means that the click failed, which the tests
    // use as a sign that the window has closed.
    bool Click(ui::Floater& window, const std::string& id) {
        context->Update();
        const bool ok = test::ClickElementById(context, window.GetDocument(), id);
        context->Update();
        return ok;
    }
    // A body that cannot be decoded fails the test but still adds an entry, so the size equals the
    // number of replies received. Answers works the same way.
    std::vector<SimScriptDialogReply> Replies() {
        std::vector<SimScriptDialogReply> out;
        for (const auto& body : Bodies(test::kLowScriptDialogReply)) {
            SimScriptDialogReply r;
            EXPECT_TRUE(test::ReadScriptDialogReply(body, r));
            out.push_back(r);
        }
        return out;
    }
    std::vector<SimScriptAnswer> Answers() {
        std::vector<SimScriptAnswer> out;
        for (const auto& body : Bodies(test::kLowScriptAnswerYes)) {
            SimScriptAnswer a;
            EXPECT_TRUE(test::ReadScriptAnswerYes(body, a));
            out.push_back(a);
        }
        return out;
    }
};

TEST_F(ScriptHandlers, ADialogShowsEscapedLabelsAndAnswersOnce) {
    ::testing::internal::CaptureStdout();
    // The negative channel checks that the sign survives both directions, and the second label
    // holds markup that must be shown as text and sent back unchanged.
    Handle(test::kLowScriptDialog,
           test::ScriptDialogBody(
               {kObject, "Ann", "Lee", "Vendor", "Pick one", -42, {"Yes", "<b>&", "3", "4"}}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[ScriptDialog] Received dialog from object Vendor (" +
                                  kObject.ToString() + ") channel=-42 msg='Pick one' buttons=4\n"))
        << out;
    ui::ScriptDialogFloater* dialog = state.social.scriptDialog.get();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsVisible());
    Rml::Element* button = dialog->GetDocument()->GetElementById("sd-btn-1");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetInnerText(), "<b>&");
    Rml::Element* container = dialog->GetDocument()->GetElementById("dialog-buttons-container");
    Rml::ElementList tags;
    container->GetElementsByTagName(tags, "b");
    EXPECT_TRUE(tags.empty());

    ASSERT_TRUE(Click(*dialog, "sd-btn-1"));
    EXPECT_FALSE(Click(*dialog, "sd-btn-1")) << "the window is gone after the answer";
    dialog->Show(dialog->GetDialog(), nullptr);  // shown again without a new dialog
    // The result is ignored on purpose: whether or not the button can be hit, no second reply may
    // be sent.
    Click(*dialog, "sd-btn-1");
    ASSERT_TRUE(WaitForBodies(test::kLowScriptDialogReply, 1));
    // Waiting for one reply would succeed before a late second one arrived, so the test gives it
    // time before counting.
    Settle(150);
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].objectId, kObject);
    EXPECT_EQ(replies[0].channel, -42);
    EXPECT_EQ(replies[0].buttonIndex, 1);
    EXPECT_EQ(replies[0].label, "<b>&");
}

TEST_F(ScriptHandlers, ATextBoxSendsItsFirst254BytesAndLogsOnlyTheLength) {
    std::vector<std::string> logs;
    state.rootCircuit.onLog = [&logs](const std::string& line) { logs.push_back(line); };
    // A single button with this special label asks for a text field instead of buttons.
    Handle(test::kLowScriptDialog,
           test::ScriptDialogBody({kObject, "Ann", "Lee", "Box", "Say", 7, {"!!llTextBox!!"}}));
    ui::ScriptDialogFloater* dialog = state.social.scriptDialog.get();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->IsTextBoxMode());
    // 299 ASCII bytes then a two-byte character that straddles byte 254 is not split.
    std::string typed = std::string(253, 's') + "\xc3\xa9" + std::string(45, 't');
    auto* input = static_cast<Rml::ElementFormControl*>(
        dialog->GetDocument()->GetElementById("dialog-textbox-input"));
    input->SetValue(typed);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(Click(*dialog, "btn-textbox-submit"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForBodies(test::kLowScriptDialogReply, 1));
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].label, std::string(253, 's'));
    EXPECT_EQ(replies[0].channel, 7);
    // The console reports the length typed, 300, while the circuit log below reports the length
    // sent, 253.
    EXPECT_TRUE(Contains(out, "(300 bytes)")) << out;
    // Three letters in a row are searched for because a single s occurs in ordinary log words; a
    // match would mean that typed text was logged.
    EXPECT_FALSE(Contains(out, "sss")) << out;
    bool logged = false;
    for (const std::string& line : logs) {
        EXPECT_FALSE(Contains(line, "sss")) << line;
        if (Contains(line, "replying to ScriptDialog") && Contains(line, " text=253 bytes"))
            logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(ScriptHandlers, PermissionQuestionsWaitTheirTurnAndAnswerOnce) {
    Handle(test::kLowScriptQuestion, test::ScriptQuestionBody(kTask, kItem, "Chair", "Ann", 0x12));
    ui::ScriptPermissionFloater* window = state.social.scriptPermission.get();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsVisible());
    ::testing::internal::CaptureStdout();
    // Arrives while the first question is still open: it is logged at once but waits in the queue,
    // and the visible window is not replaced.
    Handle(test::kLowScriptQuestion, test::ScriptQuestionBody(kTask, kItem2, "Chair", "Ann", 0x10));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ScriptPermission] Request from object Chair (" + kTask.ToString() +
                       ") owner=Ann questions=0x10\n");
    EXPECT_EQ(state.social.queuedQuestions.size(), 1u);

    ASSERT_TRUE(Click(*window, "btn-permission-grant"));
    EXPECT_TRUE(window->IsVisible()) << "the waiting question shows next";
    EXPECT_TRUE(state.social.queuedQuestions.empty());
    ASSERT_TRUE(Click(*window, "btn-permission-deny"));
    EXPECT_FALSE(window->IsVisible());
    // With the queue empty the window has closed, so another click finds nothing to answer.
    EXPECT_FALSE(Click(*window, "btn-permission-deny"));
    ASSERT_TRUE(WaitForBodies(test::kLowScriptAnswerYes, 2));
    Settle(150);
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].taskId, kTask);
    EXPECT_EQ(answers[0].itemId, kItem);
    // Granting returns the permission bits that were asked for, 0x12; denying the second question
    // returns 0 in place of its 0x10.
    EXPECT_EQ(answers[0].questions, 0x12);
    EXPECT_EQ(answers[1].itemId, kItem2);
    EXPECT_EQ(answers[1].questions, 0);
}

TEST_F(ScriptHandlers, ANinthWaitingQuestionIsDroppedAndARepeatReplacesItsEntry) {
    msg::ScriptQuestionMsg shown{kTask, kItem, "Chair", "Ann", 1};
    // This question takes the window and does not count towards the queue limit, so the loop below
    // can fill the queue completely.
    OnScriptQuestion(state, shown);
    for (uint8_t i = 0; i < kMaxQueuedScriptQuestions; ++i) {
        Uuid item;
        // The items end in 100, 101 and so on. A different item makes a separate request even
        // though the task is the same.
        item.bytes[15] = static_cast<uint8_t>(100 + i);
        OnScriptQuestion(state, {kTask, item, "Chair", "Ann", 2});
    }
    Uuid repeat;
    // Same task and item as the first queued entry. Although the queue is full, the repeat is
    // accepted: it overwrites that entry in place, so the front now asks for 0x400.
    repeat.bytes[15] = 100;
    OnScriptQuestion(state, {kTask, repeat, "Chair", "Ann", 0x400});
    EXPECT_EQ(state.social.queuedQuestions.front().questions, 0x400);
    ::testing::internal::CaptureStdout();
    // A new request finds no room and is dropped with a message. The line break in the object name
    // is logged as a space, so the name cannot start a log line of its own.
    OnScriptQuestion(state, {kObject, kItem2, "Spam\nBox", "Eve", 4});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out,
                         "[ScriptPermission] Too many pending requests; ignored request from "
                         "object Spam Box (" +
                             kObject.ToString() + ")\n"))
        << out;
    EXPECT_EQ(state.social.queuedQuestions.size(), kMaxQueuedScriptQuestions);
}

}  // namespace
}  // namespace kt::session::testing
