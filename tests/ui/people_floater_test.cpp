// The people window loaded from its real document: cards, filters, tabs, actions clicked through
// the context, and the name bookkeeping.
#include "ui/people_floater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "grid/byte_builder.h"
#include "tests/support/comma_locale.h"
#include "tests/ui/window_test_support.h"

namespace kt::ui::testing {
namespace {

// Ids with the same number but another lead stay distinct, which lets a test keep its friends
// apart from a mass of other agents. The lead also shows in the id's text: the filter "c3" finds
// the unnamed friend made with 0xc3.
Uuid AgentId(uint32_t n, uint8_t lead = 0xa0) { return kt::test::NumberedId(n, lead); }

// The rights are fixed values that no test here compares.
BuddyListEntry Buddy(const Uuid& id) {
    BuddyListEntry b;
    b.buddyId = id;
    b.rightsGiven = 1;
    b.rightsHas = 3;
    return b;
}

// Taken by value and moved on, so a caller with a thousand entries can hand them over without a
// copy.
msg::UUIDNameReplyMsg Names(std::vector<msg::AgentNameEntry> names) {
    msg::UUIDNameReplyMsg reply;
    reply.names = std::move(names);
    return reply;
}

// Replaces the window's surroundings with recorders: name requests, opened chats and opened
// profiles land in vectors, and time comes from `clockNow`. No teleport callback is set, which one
// of the tests relies on.
class PeopleFloaterTest : public FloaterTest<PeopleFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        // Time stands still unless a test moves `clockNow`, so the waiting periods for name
        // requests can be checked to the millisecond.
        floater.now = [this] { return clockNow; };
        floater.requestNames = [this](const std::vector<Uuid>& ids) { requests.push_back(ids); };
        floater.onOpenIm = [this](const Uuid& id, const std::string& name) {
            ims.push_back({id, name});
        };
        floater.onOpenProfile = [this](const Uuid& id, const std::string& name) {
            profiles.push_back({id, name});
        };
        floater.Show();
        context->Update();
    }
    // The pointers hold until the list is rebuilt. Fetch the cards again after anything that may
    // change them.
    std::vector<Rml::Element*> CardsIn(const char* listId) {
        Rml::ElementList cards;
        doc->GetElementById(listId)->GetElementsByClassName(cards, "person-card");
        return cards;
    }
    static std::string Part(Rml::Element* card, const char* cls) {
        Rml::ElementList found;
        card->GetElementsByClassName(found, cls);
        return found.empty() ? "<none>" : found[0]->GetInnerText();
    }
    std::vector<std::string> Labels(const char* listId) {
        std::vector<std::string> labels;
        for (Rml::Element* card : CardsIn(listId)) labels.push_back(Part(card, "person-name"));
        return labels;
    }
    std::vector<std::string> Details(const char* listId) {
        std::vector<std::string> details;
        for (Rml::Element* card : CardsIn(listId)) details.push_back(Part(card, "person-detail"));
        return details;
    }
    // Null when the card has no such button; NearbyCards uses that for the avatar without an id.
    static Rml::Element* Action(Rml::Element* card, const std::string& action) {
        return FindByAttribute(card, "btn-action", "data-action", action);
    }
    // Typing adds to what the field holds, so the old filter is cleared first. The click puts the
    // focus in the field, and an empty text simply removes the filter.
    void Search(const std::string& text) {
        auto* field = dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById("people-search"));
        ClickAt(field);
        field->SetValue("");
        Type(text);
    }

    PeopleFloater::Clock::time_point clockNow{std::chrono::seconds(1000)};
    // One entry per call of requestNames, so its size counts the requests and not the ids.
    std::vector<std::vector<Uuid>> requests;
    std::vector<std::pair<Uuid, std::string>> ims;
    std::vector<std::pair<Uuid, std::string>> profiles;
};

TEST(PeopleLegacyName, LastNameResidentIsLeftOut) {
    struct Case {
        const char* first;
        const char* last;
        const char* name;
    };
    // The last name is dropped on an exact "Resident"; the lower-case form is kept. An empty first
    // name still leaves the separating space, giving " Lee".
    const Case cases[] = {
        {"Jo", "Resident", "Jo"}, {"Jo", "resident", "Jo resident"},
        {"Jo", "", "Jo"},         {"Jo", "Lee", "Jo Lee"},
        {"", "Lee", " Lee"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeopleFloater::LegacyName(c.first, c.last), c.name);
    }
}

// Online friends come before offline ones, and within each group labels are ordered by byte value:
// "Zed" precedes "alice" because capitals sort before small letters, and the unnamed label comes
// first among the offline because of its parenthesis.
TEST_F(PeopleFloaterTest, FriendCardsOrderLabelsAndFilter) {
    const Uuid unnamed = AgentId(9, 0xc3);
    floater.SetFriends({Buddy(AgentId(1)), Buddy(AgentId(2)), Buddy(AgentId(3)), Buddy(AgentId(4)),
                        Buddy(AgentId(5)), Buddy(unnamed)});
    floater.UpdateNames(Names({{AgentId(1), "alice", ""},
                               {AgentId(2), "Bob", "Resident"},
                               {AgentId(3), "bobby", "Resident"},
                               {AgentId(4), "Rob", "Stone"},
                               {AgentId(5), "Zed", ""}}));
    floater.SetFriendOnline(AgentId(5), true);
    floater.SetFriendOnline(AgentId(1), true);
    const std::string unnamedLabel = "(" + unnamed.ToString().substr(0, 8) + "...)";
    struct Case {
        const char* filter;
        std::vector<std::string> labels;
    };
    // The filter ignores case, so "BO" finds "Bob" and "bobby". "Rob Stone" has the letters the
    // other way round and stays out. An unnamed friend can be found by the id digits in the label.
    const Case cases[] = {
        {"", {"Zed", "alice", unnamedLabel, "Bob", "Rob Stone", "bobby"}},
        {"BO", {"Bob", "bobby"}},
        {"c3", {unnamedLabel}},
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Search(c.filter);
        EXPECT_EQ(Labels("friends-list"), c.labels);
        // The count is that of all friends, whatever the filter hides.
        EXPECT_EQ(TextOf(doc, "friends-count"), "6");
        if (c.labels.empty()) {
            EXPECT_EQ(TextOf(doc, "friends-list"), "No friends found");
        }
    }
    Search("");
    std::vector<Rml::Element*> cards = CardsIn("friends-list");
    ASSERT_EQ(cards.size(), 6u);
    EXPECT_EQ(Details("friends-list"), (std::vector<std::string>{"Online", "Online", "Offline",
                                                                 "Offline", "Offline", "Offline"}));
    Rml::ElementList dots;
    cards[0]->GetElementsByClassName(dots, "status-online");
    EXPECT_EQ(dots.size(), 1u);
    // The lookup appends to `dots` without clearing it, so the one online dot plus one offline dot
    // makes 2.
    cards[2]->GetElementsByClassName(dots, "status-offline");
    EXPECT_EQ(dots.size(), 2u);
}

TEST_F(PeopleFloaterTest, AnUnnamedFriendsLabelIsWhatTheActionsPassOn) {
    const Uuid id = AgentId(7, 0xde);
    floater.SetFriends({Buddy(id)});
    Rml::Element* card = CardsIn("friends-list").at(0);
    ClickAt(Action(card, "im"));
    // The card is fetched again and not reused, because a pointer from before the click would
    // dangle if the list had been rebuilt.
    ClickAt(Action(CardsIn("friends-list").at(0), "profile"));
    const std::string label = "(" + id.ToString().substr(0, 8) + "...)";
    EXPECT_EQ(ims, (std::vector<std::pair<Uuid, std::string>>{{id, label}}));
    EXPECT_EQ(profiles, (std::vector<std::pair<Uuid, std::string>>{{id, label}}));
}

// The name holds a quote, an ampersand, a tag and an apostrophe, each of which could break markup
// or an attribute. It has to show as plain text and arrive at both callbacks unchanged.
TEST_F(PeopleFloaterTest, ALabelWithMarkupCharactersReachesTheCallbacksByteEqual) {
    const Uuid id = AgentId(8);
    const std::string name = "Q\"uote & <b>Amp</b> '";
    floater.SetFriends({Buddy(id)});
    floater.UpdateNames(Names({{id, name, ""}}));
    Rml::Element* card = CardsIn("friends-list").at(0);
    EXPECT_EQ(Part(card, "person-name"), name);
    // If the name were inserted unescaped, its tag would create a bold element here.
    Rml::ElementList bold;
    card->GetElementsByTagName(bold, "b");
    EXPECT_TRUE(bold.empty());
    ClickAt(Action(card, "im"));
    ClickAt(Action(CardsIn("friends-list").at(0), "profile"));
    EXPECT_EQ(ims, (std::vector<std::pair<Uuid, std::string>>{{id, name}}));
    EXPECT_EQ(profiles, (std::vector<std::pair<Uuid, std::string>>{{id, name}}));
}

TEST_F(PeopleFloaterTest, NearbyCards) {
    ClickAt(doc->GetElementById("tab-nearby"));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Given out of order to show the sorting by distance, where a distance that is not a number
    // goes last. The avatar without a name is labelled by its number, 42.
    floater.SetNearby({{10, AgentId(10), "Far Away", 80.0f},
                       {11, AgentId(11), "Lost", nan},
                       {42, AgentId(42), "", 12.345f},
                       {43, Uuid(), "No Id", 3.05f},
                       {44, AgentId(44), "Close", 0.0f}});
    EXPECT_EQ(Labels("nearby-list"),
              (std::vector<std::string>{"Close", "No Id", "Avatar #42", "Far Away", "Lost"}));
    // 3.05f is stored slightly below 3.05, so it rounds to 3.0 and not to 3.1.
    EXPECT_EQ(Details("nearby-list"),
              (std::vector<std::string>{"0.0 m", "3.0 m", "12.3 m", "80.0 m", "nan m"}));
    EXPECT_EQ(TextOf(doc, "nearby-count"), "5");
    for (Rml::Element* card : CardsIn("nearby-list")) {
        // Without an agent id there is nobody to message or look up, so both buttons must be
        // absent from that card.
        const bool hasId = Part(card, "person-name") != "No Id";
        EXPECT_EQ(Action(card, "im") != nullptr, hasId);
        EXPECT_EQ(Action(card, "profile") != nullptr, hasId);
    }
    Search("AVATAR");
    EXPECT_EQ(Labels("nearby-list"), std::vector<std::string>{"Avatar #42"});
    EXPECT_EQ(TextOf(doc, "nearby-count"), "5");
    // The filter from the search above is still set; an empty list shows its own message all the
    // same.
    floater.SetNearby({});
    EXPECT_EQ(TextOf(doc, "nearby-list"), "No nearby avatars");
    EXPECT_EQ(TextOf(doc, "nearby-count"), "0");
}

TEST_F(PeopleFloaterTest, ARefreshWithoutChangesKeepsTheCards) {
    std::vector<NearbyAvatar> list = {{1, AgentId(1), "Ann", 4.0f}, {2, AgentId(2), "Bob", 9.0f}};
    floater.SetNearby(list);
    // An observer pointer turns null once its element is destroyed, which tells a kept card from a
    // rebuilt one that looks the same.
    Rml::ObserverPtr<Rml::Element> first = CardsIn("nearby-list").at(0)->GetObserverPtr();
    floater.SetNearby(list);
    EXPECT_NE(first.get(), nullptr);
    list[0].distance = 12.0f;  // Ann walked past Bob
    floater.SetNearby(list);
    // Ann at 12 m now belongs behind Bob at 9 m, so the list was rebuilt and her old card is gone.
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(Labels("nearby-list"), (std::vector<std::string>{"Bob", "Ann"}));
    EXPECT_EQ(Details("nearby-list"), (std::vector<std::string>{"9.0 m", "12.0 m"}));
}

// The comma locale of the shared test support, switched on inside a window test.
class CommaLocale : public kt::test::CommaLocaleTest {
public:
    // The base test class leaves this pure virtual; an empty body makes it possible to create the
    // object by hand.
    void TestBody() override {}
    // SetUp and TearDown are protected in the test base class, so these two open them to a test
    // that already has another fixture.
    void On() { SetUp(); }
    void Off() { TearDown(); }
};

TEST_F(PeopleFloaterTest, DistancesKeepTheirDecimalPointInACommaLocale) {
    CommaLocale locale;
    locale.On();
    // A fatal assertion inside On returns only from the set-up, so its failure has to be checked
    // for here before going on.
    ASSERT_FALSE(HasFatalFailure());
    floater.SetNearby({{1, AgentId(1), "Ann", 12.345f}, {2, AgentId(2), "Bob", 0.05f}});
    // The texts are read while the locale is active, and the comparison waits until it has been
    // switched off. A failing expectation then cannot leave the comma locale on.
    const std::vector<std::string> details = Details("nearby-list");
    locale.Off();
    EXPECT_EQ(details, (std::vector<std::string>{"0.1 m", "12.3 m"}));
}

TEST_F(PeopleFloaterTest, TabsSwitchThePanels) {
    struct Case {
        const char* click;
        bool friends;
    };
    // The second row clicks the tab that is already active, which must leave it active and not
    // toggle back.
    const Case cases[] = {{"tab-nearby", false}, {"tab-nearby", false}, {"tab-friends", true}};
    for (const Case& c : cases) {
        ClickAt(doc->GetElementById(c.click));
        EXPECT_EQ(floater.IsShowingFriends(), c.friends) << c.click;
        EXPECT_EQ(HasClass(doc, "tab-friends", "active"), c.friends);
        EXPECT_EQ(HasClass(doc, "tab-nearby", "active"), !c.friends);
        EXPECT_EQ(HasClass(doc, "panel-friends", "hidden"), !c.friends);
        EXPECT_EQ(HasClass(doc, "panel-nearby", "hidden"), c.friends);
    }
}

TEST_F(PeopleFloaterTest, EmptyFriendsAndAnUninstalledTeleport) {
    EXPECT_EQ(TextOf(doc, "friends-list"), "No friends found");
    EXPECT_EQ(TextOf(doc, "friends-count"), "0");
    Rml::Element* list = doc->GetElementById("friends-list");
    // Puts a handmade button with the teleport action into the list, where a click on it reaches
    // the window's own handling.
    list->SetInnerRML("<div id=\"tp\" data-action=\"tp\" data-uuid=\"" + AgentId(1).ToString() +
                      "\" style=\"display:block;height:20px;\">go</div>");
    Rml::Dictionary none;
    // DispatchEvent returns false when a listener stopped the event. The click is therefore
    // consumed even though no teleport callback is set, and it must not fall through to the other
    // two actions.
    EXPECT_FALSE(doc->GetElementById("tp")->DispatchEvent("click", none));  // stopped
    EXPECT_TRUE(ims.empty());
    EXPECT_TRUE(profiles.empty());
}

// Being a friend and having a known name are independent. A friend without a name gives an empty
// string here, not the shortened id that the card shows.
TEST_F(PeopleFloaterTest, FriendQueries) {
    floater.SetFriends({Buddy(AgentId(1)), Buddy(AgentId(2))});
    floater.UpdateNames(Names({{AgentId(1), "Ann", "Lee"}, {AgentId(3), "Cy", "Resident"}}));
    struct Case {
        Uuid id;
        bool isFriend;
        const char* name;
    };
    const Case cases[] = {
        {Uuid(), false, ""},     {AgentId(1), true, "Ann Lee"},
        {AgentId(2), true, ""},  {AgentId(3), false, "Cy"},  // a known name, friend or not
        {AgentId(4), false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floater.IsFriend(c.id), c.isFriend) << c.id.ToString();
        EXPECT_EQ(floater.GetFriendName(c.id), c.name) << c.id.ToString();
    }
}

TEST_F(PeopleFloaterTest, MissingNamesAreAskedInOrderWithFriendsFirst) {
    floater.SetFriends({Buddy(AgentId(2)), Buddy(AgentId(1))});
    ASSERT_EQ(requests.size(), 1u);
    // The friends were given as 2, 1 but are asked for in the order of their ids.
    EXPECT_EQ(requests[0], (std::vector<Uuid>{AgentId(1), AgentId(2)}));
    // Past the thirty-second wait, so the two friends, still unnamed, may be asked for again.
    clockNow += std::chrono::seconds(31);
    // The avatar with a null id and the one that already has a name need no request, so 7 and 8
    // are missing from the list below.
    floater.SetNearby({{5, AgentId(9), "", 1.0f},
                       {6, AgentId(2), "", 2.0f},
                       {7, Uuid(), "", 3.0f},
                       {8, AgentId(8), "Named", 4.0f}});
    // The friend who is also nearby is asked twice in one list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (std::vector<Uuid>{AgentId(1), AgentId(2), AgentId(9), AgentId(2)}));
}

TEST_F(PeopleFloaterTest, ASilentAvatarIsAskedForOncePerThirtySeconds) {
    const Uuid silent = AgentId(77);
    for (int i = 0; i < 60; ++i) {
        floater.SetNearby({{7, silent, "", 5.0f}});
        // 60 steps of 499 ms make 29,940 ms, so the whole loop stays below the limit and the first
        // refresh is the one that asks.
        clockNow += std::chrono::milliseconds(499);  // 60 refreshes within 30 s
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::vector<Uuid>{silent});
    // Goes back to the time of the first request and adds exactly 30 s. The limit itself already
    // allows a new request.
    clockNow = clockNow - std::chrono::milliseconds(499 * 60) + std::chrono::seconds(30);
    floater.SetNearby({{7, silent, "", 5.0f}});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], std::vector<Uuid>{silent});
    // Once the name is known nobody asks.
    floater.UpdateNames(Names({{silent, "Sil", "Ent"}}));
    // Well past the wait, so it is the known name that prevents a request here, not the time.
    clockNow += std::chrono::seconds(60);
    floater.SetNearby({{7, silent, "", 5.0f}});
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(Labels("nearby-list"), std::vector<std::string>{"Sil Ent"});
}

// Names of other agents are limited in number and the oldest are dropped, while friends' names are
// exempt. "Early Bird" was stored as an ordinary name first, so becoming a friend has to protect a
// name that is already there.
TEST_F(PeopleFloaterTest, ManyNameRepliesKeepEveryFriendsName) {
    // One friend named before the friends list arrived, one after.
    floater.UpdateNames(Names({{AgentId(1, 0xf0), "Early", "Bird"}}));
    floater.SetFriends({Buddy(AgentId(1, 0xf0)), Buddy(AgentId(2, 0xf0))});
    floater.UpdateNames(Names({{AgentId(2, 0xf0), "Late", "Comer"}}));
    // 5000 names of other agents, in five replies.
    for (uint32_t reply = 0; reply < 5; ++reply) {
        std::vector<msg::AgentNameEntry> names;
        // Ids 0 to 4999 use the default lead, so 1 and 2 do not collide with the two friends,
        // whose lead is 0xf0.
        for (uint32_t i = reply * 1000; i < (reply + 1) * 1000; ++i)
            names.push_back({AgentId(i), "N", ""});
        floater.UpdateNames(Names(std::move(names)));
    }
    EXPECT_EQ(floater.GetFriendName(AgentId(1, 0xf0)), "Early Bird");
    EXPECT_EQ(floater.GetFriendName(AgentId(2, 0xf0)), "Late Comer");
    // The two friends come on top of the limit and take no room from the others.
    EXPECT_EQ(floater.KnownNameCount(), 2 + PeopleFloater::kMaxOtherNames);
    // The oldest others went first.
    EXPECT_EQ(floater.GetFriendName(AgentId(0)), "");
    // Of 5000 names the last 4096 remain: 903 is the newest one dropped, 904 the oldest one kept.
    // The literal has to match kMaxOtherNames, so change both together.
    EXPECT_EQ(floater.GetFriendName(AgentId(5000 - 4096 - 1)), "");
    EXPECT_EQ(floater.GetFriendName(AgentId(5000 - 4096)), "N");
    EXPECT_EQ(floater.GetFriendName(AgentId(4999)), "N");
}

}  // namespace
}  // namespace kt::ui::testing
