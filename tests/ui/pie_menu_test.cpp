// The pie menu loaded from its real document and clicked through the context as a person would.
#include "ui/pie_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"

namespace {

using kt::ui::PieMenu;

// The strings serve as element ids and as recorded action names: the test that loops over them
// gives each button an action recording that button's id, so the expected call list is the id just
// clicked.
const char* const kButtons[] = {"pie-btn-touch", "pie-btn-sit", "pie-btn-profile", "pie-btn-edit",
                                "pie-btn-pay"};

class PieMenuTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        // The base set-up comes first because Load below uses the context inherited from it.
        RmlTest::SetUp();
        LoadFonts();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // menu that did not load.
        ASSERT_TRUE(menu->Load(context));
        menu->onHidden = [this] { ++hiddenCalls; };
    }
    void TearDown() override {
        // Resetting here destroys the menu before the base tear-down; left to member destruction
        // it would go after it. Tests that already reset the pointer are fine, as a second reset
        // does nothing.
        menu.reset();
        RmlTest::TearDown();
    }
    // An action that records its name each time it runs.
    PieMenu::Action Recording(const std::string& name) {
        // The name is captured by value because callers pass temporaries that are gone by the time
        // a click runs the action.
        return [this, name] { calls.push_back(name); };
    }
    // Callers dereference the result directly, so the id has to exist in the loaded document.
    Rml::Element* Get(const std::string& id) { return menu->GetDocument()->GetElementById(id); }

    std::unique_ptr<PieMenu> menu = std::make_unique<PieMenu>();
    std::vector<std::string> calls;
    int hiddenCalls = 0;
};

TEST_F(PieMenuTest, ShowAtDisablesExactlyTheButtonsWithoutAnAction) {
    struct Case {
        const char* what;
        bool touch, sit, profile, edit, pay;
    };
    const Case cases[] = {
        {"all five", true, true, true, true, true},
        {"avatar: no sit, no edit", true, false, true, false, true},
        {"no pay", true, true, true, true, false},
        {"nothing at all", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A false flag passes nullptr, which becomes an empty action. The rows follow one another
        // without a Hide, so the disabled classes must be switched off again as well as on.
        menu->ShowAt(417, 93, c.touch ? Recording("touch") : nullptr,
                     c.sit ? Recording("sit") : nullptr, c.profile ? Recording("profile") : nullptr,
                     c.edit ? Recording("edit") : nullptr, c.pay ? Recording("pay") : nullptr);
        // Update runs layout, which the position checks below read.
        context->Update();
        EXPECT_TRUE(menu->IsVisible());
        EXPECT_TRUE(menu->GetDocument()->IsVisible());
        // Touch is expected to be enabled in all four rows, even in the last, where it has no
        // action; the other four buttons follow their flags.
        EXPECT_FALSE(Get("pie-btn-touch")->IsClassSet("disabled"));
        EXPECT_EQ(Get("pie-btn-sit")->IsClassSet("disabled"), !c.sit);
        EXPECT_EQ(Get("pie-btn-profile")->IsClassSet("disabled"), !c.profile);
        EXPECT_EQ(Get("pie-btn-edit")->IsClassSet("disabled"), !c.edit);
        EXPECT_EQ(Get("pie-btn-pay")->IsClassSet("disabled"), !c.pay);
        Rml::Element* root = Get("pie-menu-root");
        EXPECT_FLOAT_EQ(root->GetAbsoluteLeft(), 417.0f);
        EXPECT_FLOAT_EQ(root->GetAbsoluteTop(), 93.0f);
    }
    // Showing the menu, even four times over, must not run an action.
    EXPECT_TRUE(calls.empty());
}

TEST_F(PieMenuTest, ASecondShowAtMovesTheMenuAndReplacesTheActions) {
    menu->ShowAt(100, 100, Recording("old touch"), Recording("old sit"), nullptr, nullptr, nullptr);
    // Sit had an action in the first call and has none now, so it must turn disabled, and a
    // leftover "old sit" would show up in the recorded calls.
    menu->ShowAt(640, 360, Recording("new touch"), nullptr, nullptr, nullptr, nullptr);
    context->Update();
    EXPECT_FLOAT_EQ(Get("pie-menu-root")->GetAbsoluteLeft(), 640.0f);
    EXPECT_TRUE(Get("pie-btn-sit")->IsClassSet("disabled"));
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-btn-sit"));
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-btn-touch"));
    EXPECT_EQ(calls, std::vector<std::string>{"new touch"});
}

TEST_F(PieMenuTest, AClickOnADisabledButtonCallsNothingAndLeavesTheMenuOpen) {
    menu->ShowAt(400, 300, Recording("touch"), nullptr, Recording("profile"), nullptr,
                 Recording("pay"));
    context->Update();
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-btn-sit"));
    // This click aims at the label's id rather than the button's, so the refusal must also hold
    // when the click starts on the label.
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-label-edit"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_TRUE(menu->GetDocument()->IsVisible());
    EXPECT_EQ(hiddenCalls, 0);
    // The refused clicks must leave the stored actions in place, since the menu is still open.
    ASSERT_TRUE(menu->onProfile);
}

TEST_F(PieMenuTest, EachEnabledButtonRunsItsActionOnceAndCloses) {
    for (const char* id : kButtons) {
        SCOPED_TRACE(id);
        // Both records are cleared for each button, so the expected count stays 1 instead of
        // adding up over the loop.
        calls.clear();
        hiddenCalls = 0;
        menu->ShowAt(400, 300, Recording("pie-btn-touch"), Recording("pie-btn-sit"),
                     Recording("pie-btn-profile"), Recording("pie-btn-edit"),
                     Recording("pie-btn-pay"));
        context->Update();
        ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), id));
        EXPECT_EQ(calls, std::vector<std::string>{id});
        EXPECT_FALSE(menu->IsVisible());
        EXPECT_FALSE(menu->GetDocument()->IsVisible());
        EXPECT_EQ(hiddenCalls, 1);
        // The expression is false only if all five actions are empty, so closing also drops the
        // four that were not clicked.
        EXPECT_FALSE(menu->onTouch || menu->onSit || menu->onProfile || menu->onEdit ||
                     menu->onPay);
    }
}

TEST_F(PieMenuTest, AClickOnTheLabelInsideTouchRunsTouchOnceAndHides) {
    menu->ShowAt(300, 200, Recording("touch"), Recording("sit"), nullptr, nullptr, nullptr);
    context->Update();
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-label-touch"));
    EXPECT_EQ(calls, std::vector<std::string>{"touch"});
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_EQ(hiddenCalls, 1);
    // The menu is closed: the same spot hits nothing of it any more.
    ASSERT_FALSE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-label-touch"));
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PieMenuTest, TouchWithoutAnActionStillClosesTheMenu) {
    menu->ShowAt(300, 200, nullptr, Recording("sit"), nullptr, nullptr, nullptr);
    context->Update();
    ASSERT_TRUE(kt::test::ClickElementById(context, menu->GetDocument(), "pie-btn-touch"));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_EQ(hiddenCalls, 1);
}

TEST_F(PieMenuTest, HideAndAnUnloadedMenuDropTheActions) {
    // Copies of the lambda share this token, so its use count tells how many of them are still
    // alive.
    auto token = std::make_shared<int>(0);
    auto holding = [token] {};
    menu->ShowAt(10, 10, holding, holding, holding, holding, holding);
    EXPECT_EQ(token.use_count(), 7);  // the local copy, the lambda and the five stored actions
    menu->Hide();
    // The five stored copies are gone, leaving the local token and the one inside the lambda.
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(hiddenCalls, 1);

    PieMenu unloaded;
    int unloadedHidden = 0;
    unloaded.onHidden = [&] { ++unloadedHidden; };
    unloaded.ShowAt(10, 10, holding, holding, holding, holding, holding);
    // The count is still 2, so a menu without a document keeps none of the five actions it was
    // handed.
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_FALSE(unloaded.IsVisible());
    // The menu never became visible, so hiding it must not report anything through onHidden.
    unloaded.Hide();
    EXPECT_EQ(unloadedHidden, 0);
    EXPECT_FALSE(unloaded.Load(nullptr));
}

TEST_F(PieMenuTest, DestroyingTheMenuAfterItsDocumentClosedIsClean) {
    menu->ShowAt(10, 10, Recording("touch"), nullptr, nullptr, nullptr, nullptr);
    // The document is closed without the menu being told, so the menu has to cope with losing it.
    menu->GetDocument()->Close();
    context->Update();  // the context frees the closed document
    menu->Hide();       // nothing left to hide
    EXPECT_EQ(hiddenCalls, 0);
    menu.reset();
}

TEST_F(PieMenuTest, DestroyingTheMenuRemovesItsListenersAndClosesTheDocument) {
    // The pointer is kept for comparison only; it must not be dereferenced once the menu is gone.
    Rml::ElementDocument* doc = menu->GetDocument();
    const int before = context->GetNumDocuments();
    menu.reset();
    context->Update();
    EXPECT_EQ(context->GetNumDocuments(), before - 1);
    for (int i = 0; i < context->GetNumDocuments(); ++i) EXPECT_NE(context->GetDocument(i), doc);
}

}  // namespace
