// The pay window loaded from its real document; amounts are chosen and typed through the context.
#include "ui/pay_floater.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"

namespace {

using kt::test::ClickElementById;
using kt::ui::PayFloater;

// Gives each test its own window, loaded into the context of the base fixture. Payments reach
// `paid` through the callback given to Open, so a test can check both who was paid and how often.
class PayFloaterTest : public rml_test::RmlTest {
protected:
    // The base set-up comes first, since the window is loaded into its context. If loading fails,
    // the fatal assertion keeps the test body from running.
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        ASSERT_TRUE(pay.Load(context));
    }
    void TearDown() override {
        owned.reset();  // the window goes before the library shuts down
        RmlTest::TearDown();
    }
    // Opens the window with a callback that records each amount under `target`.
    void OpenFor(const std::string& target) {
        // The target is captured by value because the window keeps the callback after this
        // function has returned.
        pay.Open(target, [this, target](int amount) { paid.push_back({target, amount}); });
        context->Update();
    }
    bool Click(const std::string& id) { return ClickElementById(context, pay.GetDocument(), id); }
    // The click gives the field the focus, since text input goes to the focused element. A failed
    // assertion leaves this helper but not the calling test.
    void Type(const std::string& text) {
        ASSERT_TRUE(Click("pay-custom"));
        context->ProcessTextInput(text);
        context->Update();
    }
    Rml::Element* Get(const std::string& id) { return pay.GetDocument()->GetElementById(id); }
    std::string CustomValue() {
        return dynamic_cast<Rml::ElementFormControl*>(Get("pay-custom"))->GetValue();
    }

    // Must stay declared before `pay`, which is bound to the object it owns. Holding the window by
    // pointer lets TearDown destroy it early; `pay` must not be used after that.
    std::unique_ptr<PayFloater> owned = std::make_unique<PayFloater>();
    PayFloater& pay = *owned;
    std::vector<std::pair<std::string, int>> paid;
};

// A valid typed amount wins over the quick button. Text that is no valid amount counts as nothing
// typed, so the quick amount stands, or nothing is paid if there is none.
TEST_F(PayFloaterTest, AmountsChosenAndTypedDecideWhatIsPaid) {
    struct Case {
        const char* what;
        const char* quick;  // button clicked first, or null
        const char* typed;  // typed into the custom field afterwards, or null
        int paid;           // 0: nothing paid
    };
    // With quick 1 chosen, "1000001" is over the limit and 1 is paid; without a quick button the
    // same text pays nothing.
    const Case cases[] = {
        {"quick 10 then 250 typed", "pay-10", "250", 250},
        {"the highest custom amount", nullptr, "1000000", 1000000},
        {"one above the highest", nullptr, "1000001", 0},
        {"one above the highest with quick 1", "pay-1", "1000001", 1},
        {"a letter in the custom text", "pay-5", "12a", 5},
        {"zero typed", "pay-20", "0", 20},
        {"a sign is not a digit", nullptr, "-5", 0},
        {"past the 64-bit range", nullptr, "99999999999999999999999", 0},
        {"leading zeros", nullptr, "0007", 7},
        {"quick 20 alone", "pay-20", nullptr, 20},
        {"nothing chosen", nullptr, nullptr, 0},
    };
    // The rows share one window, so what a row leaves behind must not reach the next. "0007"
    // follows an unpaid run of nines with no quick button between them, and leftover nines would
    // spoil the expected 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paid.clear();
        OpenFor("Ann Lee");
        // The quick button goes first because clicking it empties the custom field.
        if (c.quick) {
            ASSERT_TRUE(Click(c.quick));
        }
        if (c.typed) Type(c.typed);
        // Capturing starts right before the confirmation, so the log holds what that click printed
        // and nothing from opening or typing.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Click("pay-confirm"));
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.paid) {
            EXPECT_EQ(paid, (std::vector<std::pair<std::string, int>>{{"Ann Lee", c.paid}}));
            EXPECT_FALSE(pay.IsVisible());
            EXPECT_EQ(log, "");
        } else {
            EXPECT_TRUE(paid.empty());
            EXPECT_TRUE(pay.IsVisible());
            EXPECT_TRUE(pay.onPay);  // still waiting for an amount
            EXPECT_EQ(log, "[Pay] no amount entered\n");
        }
    }
}

// The quick amounts exclude one another: choosing 20 after 5 moves the mark, so exactly one button
// carries it.
TEST_F(PayFloaterTest, ChoosingAQuickAmountMarksItAndClearsTheCustomField) {
    OpenFor("Ann Lee");
    Type("77");
    EXPECT_EQ(CustomValue(), "77");
    ASSERT_TRUE(Click("pay-5"));
    EXPECT_EQ(CustomValue(), "");
    EXPECT_EQ(pay.GetSelectedAmount(), 5);
    ASSERT_TRUE(Click("pay-20"));
    for (const char* id : {"pay-1", "pay-5", "pay-10", "pay-20"}) {
        EXPECT_EQ(Get(id)->IsClassSet("selected"), std::string(id) == "pay-20") << id;
    }
    // A new Open starts with nothing chosen.
    OpenFor("Bob");
    // Zero stands for no quick amount chosen.
    EXPECT_EQ(pay.GetSelectedAmount(), 0);
    for (const char* id : {"pay-1", "pay-5", "pay-10", "pay-20"}) {
        EXPECT_FALSE(Get(id)->IsClassSet("selected")) << id;
    }
}

TEST_F(PayFloaterTest, TwoConfirmationsAfterOneOpenPayOnce) {
    OpenFor("Ann Lee");
    ASSERT_TRUE(Click("pay-10"));
    ASSERT_TRUE(Click("pay-confirm"));
    // The window can be brought back without a new Open; confirming again pays nobody.
    pay.Show();
    context->Update();
    // An amount is chosen again so that the second confirmation fails to pay for lack of a
    // callback, not for lack of an amount.
    ASSERT_TRUE(Click("pay-10"));
    ASSERT_TRUE(Click("pay-confirm"));
    EXPECT_EQ(paid, (std::vector<std::pair<std::string, int>>{{"Ann Lee", 10}}));
    // The first confirmation used up the callback, and Show does not bring it back.
    EXPECT_FALSE(pay.onPay);
}

TEST_F(PayFloaterTest, CancelDropsThePaymentAndAReopenPaysTheNewTargetOnly) {
    OpenFor("Ann Lee");
    ASSERT_TRUE(Click("pay-5"));
    ASSERT_TRUE(Click("pay-cancel"));
    EXPECT_FALSE(pay.IsVisible());
    // Cancelling empties the callback as well as hiding the window, so a later confirmation cannot
    // pay the old target.
    EXPECT_FALSE(pay.onPay);
    OpenFor("Bob Ray");
    ASSERT_TRUE(Click("pay-1"));
    ASSERT_TRUE(Click("pay-confirm"));
    EXPECT_EQ(paid, (std::vector<std::pair<std::string, int>>{{"Bob Ray", 1}}));
}

TEST_F(PayFloaterTest, BalanceText) {
    OpenFor("Ann Lee");
    // Until SetBalance is called the balance reads as unknown, which keeps it apart from a real
    // balance of 0.
    EXPECT_EQ(Get("pay-balance")->GetInnerText(), "Balance: unknown");
    struct Case {
        int balance;
        const char* text;
    };
    const Case cases[] = {{-5, "Balance: K$ -5"}, {0, "Balance: K$ 0"}, {1234, "Balance: K$ 1234"}};
    // The window stays open here, so the text has to follow each call without a new Open.
    for (const Case& c : cases) {
        pay.SetBalance(c.balance);
        EXPECT_EQ(Get("pay-balance")->GetInnerText(), c.text);
    }
    // The balance survives a new opening.
    OpenFor("Bob");
    EXPECT_EQ(Get("pay-balance")->GetInnerText(), "Balance: K$ 1234");
}

TEST_F(PayFloaterTest, TheTargetNameIsShownAsTextNotMarkup) {
    OpenFor("<b>&");
    Rml::Element* target = Get("pay-target");
    EXPECT_EQ(target->GetInnerText(), "Pay <b>&");
    // A single text child shows that the tag was not turned into an element; the inner text alone
    // would not prove how it is stored.
    ASSERT_EQ(target->GetNumChildren(), 1);
    EXPECT_TRUE(target->GetChild(0)->IsTextNode());
}

TEST_F(PayFloaterTest, OpenPlacesAndShowsTheWindow) {
    OpenFor("Ann Lee");
    EXPECT_TRUE(pay.IsVisible());
    Rml::Element* window = Get("floater-window");
    EXPECT_FLOAT_EQ(window->GetAbsoluteLeft(), 320.0f);
    EXPECT_FLOAT_EQ(window->GetAbsoluteTop(), 240.0f);
    EXPECT_FLOAT_EQ(window->GetClientWidth(), 300.0f);
    // Loading and showing the window may log other kinds of message, but an error fails the test.
    for (const auto& [type, message] : system.messages) {
        EXPECT_NE(type, Rml::Log::LT_ERROR) << message;
    }
}

TEST(PayCustomAmount, ParsesOnlyPlainDigitsWithinTheLimit) {
    struct Case {
        const char* text;
        int value;
    };
    // Zero is the answer for rejected text as well as for "0". The two long numbers are the
    // largest signed 64-bit value and the one after it, so neither the limit check nor an overflow
    // may let them through.
    const Case cases[] = {
        {"1", 1},
        {"1000000", 1000000},
        {"1000001", 0},
        {"0", 0},
        {"", 0},
        {" 5", 0},
        {"5 ", 0},
        {"+5", 0},
        {"1e3", 0},
        {"9223372036854775807", 0},
        {"9223372036854775808", 0},
        {"\xd9\xa3", 0},  // an Arabic-Indic digit is not 0-9
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PayFloater::ParseCustomAmount(c.text), c.value) << c.text;
    }
}

}  // namespace
