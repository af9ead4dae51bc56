/*
 * Sends script permission requests to the window and reads the results back from its document: the
 * permission rows, the caution mark, the request line and the answer given by each button. The
 * fixture's Request passes a callback that appends to `answers`, so a test sees both which answer
 * came and how often. Request also updates the context, because the rows and the clicks that
 * follow depend on the new layout. The last test builds the window with no document and expects
 * the request to stay unanswered.
 */
#include "ui/script_permission_floater.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using testing::HasClass;
using testing::TextOf;

struct Row {
    std::string text;
    bool caution;
    bool operator==(const Row&) const = default;
};

class ScriptPermissionFloaterTest : public testing::FloaterTest<ScriptPermissionFloater> {
protected:
    void Request(int32_t mask, const std::string& object = "Dance Ball",
                 const std::string& owner = "Ada Lovelace") {
        // Appending instead of overwriting makes a second answer to the same request show up as an
        // extra element.
        floater.Show(object, owner, mask, [this](bool granted) { answers.push_back(granted); });
        context->Update();
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        Rml::Element* list = doc->GetElementById("permission-list");
        for (int i = 0; i < list->GetNumChildren(); ++i) {
            Rml::Element* row = list->GetChild(i);
            // A row of the wrong class is recorded as a failure, but the loop goes on, so the
            // caller still gets the full list to compare.
            EXPECT_TRUE(row->IsClassSet("permission-item"));
            rows.push_back({row->GetInnerText(), row->IsClassSet("caution")});
        }
        return rows;
    }
    bool WindowCaution() { return HasClass(doc, "floater-window", "caution"); }

    std::vector<bool> answers;
};

// The UTF-8 bytes of U+2022, the character that the markup writes as &#8226;; text read back from
// the document holds the character itself.
const std::string kBullet = "\xe2\x80\xa2 ";

TEST_F(ScriptPermissionFloaterTest, RowsAndCautionByMask) {
    struct Case {
        uint32_t mask;
        std::vector<Row> rows;
        bool caution;
    };
    // Bits with a name get a row each, and what is left over shares one row in eight hex digits,
    // which sets caution. So 0x10 | 0x40000 gives the avatar row plus 0x00040000. Rows follow the
    // window's own order, not the order in which a case writes its bits. Mask 0 gives one row
    // without a bullet or caution.
    const Case cases[] = {
        {0x2, {{kBullet + "Take currency from you", true}}, true},
        {0x10 | 0x400,
         {{kBullet + "Animate your avatar", false}, {kBullet + "Track your camera", false}},
         false},
        {0x10 | 0x40000,
         {{kBullet + "Animate your avatar", false},
          {kBullet + "Other permissions (0x00040000)", true}},
         true},
        {0x80000000, {{kBullet + "Other permissions (0x80000000)", true}}, true},
        {0x1, {{kBullet + "Other permissions (0x00000001)", true}}, true},
        {0, {{"(unrecognised permissions)", false}}, false},
        {0x10000 | 0x4 | 0x3,
         {{kBullet + "Take currency from you", true},
          {kBullet + "Act on your control inputs", false},
          {kBullet + "Return objects on your behalf", false},
          {kBullet + "Other permissions (0x00000001)", true}},
         true},
        {0xFFFFFFFF, {}, true},
    };
    for (const Case& c : cases) {
        // A caution request first, so that a request without caution must clear it.
        Request(0x2);
        // Masks are held unsigned so that 0x80000000 fits, then cast to the signed type that Show
        // takes; the bit pattern is unchanged.
        Request(static_cast<int32_t>(c.mask));
        if (c.mask == 0xFFFFFFFF) {
            const std::vector<Row> rows = Rows();
            // The leftover 0xFFFE0001 covers 16 bits, so the other 16 are named: 16 rows plus the
            // leftover row make 17.
            ASSERT_EQ(rows.size(), 17u);
            EXPECT_EQ(rows.back(), (Row{kBullet + "Other permissions (0xFFFE0001)", true}));
        } else {
            EXPECT_EQ(Rows(), c.rows) << std::hex << c.mask;
        }
        EXPECT_EQ(WindowCaution(), c.caution) << std::hex << c.mask;
    }
}

TEST_F(ScriptPermissionFloaterTest, ListMarkup) {
    bool caution = true;
    EXPECT_EQ(ScriptPermissionFloater::PermissionListMarkup(0x2 | 0x10, caution),
              "<div class=\"permission-item caution\">&#8226; Take currency from you</div>"
              "<div class=\"permission-item\">&#8226; Animate your avatar</div>");
    EXPECT_TRUE(caution);
    // `caution` is still true from the call before, so this call must write false and not just
    // leave the flag alone.
    EXPECT_EQ(ScriptPermissionFloater::PermissionListMarkup(0, caution),
              "<div class=\"permission-item\">(unrecognised permissions)</div>");
    EXPECT_FALSE(caution);
}

TEST_F(ScriptPermissionFloaterTest, RequestLines) {
    struct Case {
        const char* object;
        const char* owner;
        const char* line;
    } cases[] = {
        {"Dance Ball", "Ada Lovelace", "'Dance Ball', owned by Ada Lovelace wants to:"},
        {"", "A B", "'Object', owned by A B wants to:"},
        {"Dance Ball", "", "'Dance Ball' wants to:"},
        {"", "", "An object wants to:"},
        {"<b>Ball</b> & co", "", "'<b>Ball</b> & co' wants to:"},
    };
    // An empty object name becomes 'Object' when the owner is known, and the whole line turns
    // generic when both are empty. Tags in a name must come out as typed.
    for (const Case& c : cases) {
        Request(0x10, c.object, c.owner);
        EXPECT_EQ(TextOf(doc, "permission-object-name"), c.line);
    }
}

TEST_F(ScriptPermissionFloaterTest, GrantAnswersTrueOnce) {
    Request(0x10);
    EXPECT_TRUE(floater.IsVisible());
    ::testing::internal::CaptureStdout();
    ClickAt(doc->GetElementById("btn-permission-grant"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ScriptPermission] Granted\n");
    EXPECT_FALSE(floater.IsVisible());
    for (const char* id : {"btn-permission-grant", "btn-permission-deny"}) {
        // Show of the base class reopens the window without a new request; the qualifier is needed
        // because the derived Show hides it. With the callback already used up, either button may
        // close the window but must not answer again.
        floater.Floater::Show();
        ClickAt(doc->GetElementById(id));
        EXPECT_FALSE(floater.IsVisible());
    }
    EXPECT_EQ(answers, (std::vector<bool>{true}));
}

TEST_F(ScriptPermissionFloaterTest, CloseAndDenyAnswerFalseOnce) {
    // Closing the window counts as a refusal, so the script gets the same answer as from Deny.
    for (const char* id : {"btn-close", "btn-permission-deny"}) {
        answers.clear();
        Request(0x2);
        ::testing::internal::CaptureStdout();
        ClickAt(doc->GetElementById(id));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ScriptPermission] Denied\n") << id;
        EXPECT_FALSE(floater.IsVisible());
        EXPECT_EQ(answers, (std::vector<bool>{false})) << id;
    }
}

TEST_F(ScriptPermissionFloaterTest, ANewRequestDropsTheOldCallback) {
    int oldCalls = 0;
    // The replaced request is dropped silently: its callback gets neither true nor false.
    floater.Show("Old", "", 0x10, [&](bool) { ++oldCalls; });
    Request(0x400);
    ClickAt(doc->GetElementById("btn-permission-grant"));
    EXPECT_EQ(oldCalls, 0);
    EXPECT_EQ(answers, (std::vector<bool>{true}));
}

TEST_F(ScriptPermissionFloaterTest, TypingInAnotherWindowKeepsTheKeyboard) {
    Rml::ElementDocument* chat = context->LoadDocument("UI/chat.rml");
    ASSERT_NE(chat, nullptr);
    chat->Show();
    ClickAt(chat->GetElementById("chat-input"));
    // The request must come after the click into the chat field, so that showing the window has a
    // focus to steal. Return then belongs to the chat and must not answer the request.
    Request(0x2);
    EXPECT_EQ(FocusedId(), "chat-input");
    Press(Rml::Input::KI_RETURN);
    EXPECT_TRUE(answers.empty());
}

TEST(ScriptPermissionWithoutDocumentTest, ShowKeepsTheCallbackUncalled) {
    ScriptPermissionFloater floater;
    bool called = false;
    floater.Show("x", "y", 0x2, [&](bool) { called = true; });
    EXPECT_FALSE(floater.IsVisible());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kt::ui
