/*
 * Feeds balance, economy and god-level messages to the session and checks what they leave in its
 * state, in the heads-up display, in nearby chat and on standard output. Handle delivers one
 * message body, after which the tests read the shared state and its documents directly. The admin
 * toggle runs the other way: it reads the god level from the state and its requests are compared
 * byte for byte with what the simulator received.
 */
#include "session/money_handlers.h"

#include <gtest/gtest.h>

#include <string>

#include "msg/object_requests.h"
#include "tests/session/social_world.h"
#include "ui/pay_floater.h"

namespace kt::session::testing {
namespace {

class MoneyHandlers : public SocialWorld {
protected:
    Rml::Element* Hud(const char* id) { return state.hudDocument->GetElementById(id); }
};

TEST_F(MoneyHandlers, ABalanceShowsOnTheHeadsUpDisplayAndInThePayWindow) {
    ui::PayFloater pay;
    ASSERT_TRUE(pay.Load(context));
    // The state keeps a plain pointer to this local window. It is cleared again right after the
    // message, before the window goes out of scope, so the fixture is not left with a dangling
    // pointer.
    state.social.pay = &pay;
    // The balance starts hidden, so finding it shown at the end proves that the reply revealed it.
    EXPECT_FALSE(Shown(state.hudDocument, "money-balance"));
    ::testing::internal::CaptureStdout();
    // A negative amount checks that the sign survives. The log writes it as K$-5, while the
    // display puts a space after the currency, K$ -5. The empty description is why nearby chat
    // stays empty.
    Handle(test::kLowMoneyBalanceReply, test::MoneyBalanceReplyBody(kAgent, -5, ""));
    const std::string out = ::testing::internal::GetCapturedStdout();
    state.social.pay = nullptr;
    EXPECT_EQ(out, "[Money] balance K$-5\n");
    EXPECT_EQ(state.moneyBalance, -5);
    EXPECT_TRUE(state.moneyBalanceKnown);
    EXPECT_TRUE(pay.IsBalanceKnown());
    EXPECT_EQ(Hud("money-balance")->GetInnerRML(), "K$ -5");
    EXPECT_TRUE(Shown(state.hudDocument, "money-balance"));
    EXPECT_TRUE(chat->GetNearbyLines().empty());
}

TEST_F(MoneyHandlers, ADescriptionAddsOneSystemLineToNearbyChat) {
    ::testing::internal::CaptureStdout();
    // The description holds a line break and markup on purpose. The log must stay on one line, so
    // the break becomes a space there, while the chat line keeps the text exactly as it was sent.
    Handle(test::kLowMoneyBalanceReply,
           test::MoneyBalanceReplyBody(kAgent, 120, "You paid Ann K$10\n<b>"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Money] You paid Ann K$10 <b>\n");
    const auto lines = chat->GetNearbyLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "You paid Ann K$10\n<b>");
    EXPECT_EQ(lines[0].sourceType, 0);
    EXPECT_TRUE(state.social.chatOverlayLines.empty()) << "the overlay is not used";
}

TEST_F(MoneyHandlers, EconomyDataIsLogged) {
    ::testing::internal::CaptureStdout();
    Handle(test::kLowEconomyData, test::EconomyDataBody(10, 100));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Economy] upload K$10 groupCreate K$100\n");
}

TEST_F(MoneyHandlers, GodLevelsSetTheIndicatorAndTheMenuLabel) {
    struct Case {
        uint8_t level;
        bool hidden;
        const char* label;
    };
    // The threshold lies between 199 and 200. The order alternates between the two outcomes, so
    // each case has to undo what the one before it left in the indicator and the label.
    const Case cases[] = {{200, false, "Leave Admin Status"},
                          {199, true, "Request Admin Status"},
                          {250, false, "Leave Admin Status"},
                          {0, true, "Request Admin Status"}};
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        Handle(test::kLowGrantGodlikePowers,
               test::GrantGodlikePowersBody(kAgent, kSession, c.level));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[Admin] God level = " + std::to_string(c.level) + "\n");
        EXPECT_EQ(state.godLevel, c.level);
        // The level is a uint8_t, which a stream would print as a character, hence the conversion
        // to int.
        EXPECT_EQ(Hud("god-indicator")->IsClassSet("hidden"), c.hidden) << int(c.level);
        EXPECT_EQ(Hud("menu-request-admin")->GetInnerRML(), c.label) << int(c.level);
    }
}

TEST_F(MoneyHandlers, TheAdminToggleAsksOrGivesUp) {
    // The toggle goes by the current level: 250 gives the powers up and sends false, 0 asks for
    // them and sends true. The bodies are compared in that order.
    state.godLevel = 250;
    ToggleAdminStatus(state);
    state.godLevel = 0;
    ToggleAdminStatus(state);
    ASSERT_TRUE(WaitForBodies(test::kLowRequestGodlikePowers, 2));
    const auto bodies = Bodies(test::kLowRequestGodlikePowers);
    EXPECT_EQ(bodies[0], msg::EncodeRequestGodlikePowers(kAgent, kSession, false));
    EXPECT_EQ(bodies[1], msg::EncodeRequestGodlikePowers(kAgent, kSession, true));
}

}  // namespace
}  // namespace kt::session::testing
