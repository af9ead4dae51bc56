// The groups window loaded from its real document, driven by pointer clicks and typing.
#include "ui/groups_floater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"

namespace kt::ui::testing {
namespace {

// The first byte is fixed at 0x60, so no id built here equals the null Uuid, not even for n = 0.
// The last byte alone tells the groups apart.
Uuid GroupId(uint8_t n) {
    Uuid id;
    id.bytes[0] = 0x60;
    id.bytes[15] = n;
    return id;
}

GroupMembership Membership(uint8_t n, const std::string& name, const std::string& title = "") {
    GroupMembership g;
    g.groupId = GroupId(n);
    g.name = name;
    g.title = title;
    g.powers = 0x10;
    return g;
}

// Drives the groups window by pointer and keyboard and records what it reports. Each callback
// appends to its own vector, so a test can check that a call happened, how often, and with which
// group. The callbacks are set before Show.
class GroupsFloaterTest : public FloaterTest<GroupsFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        floater.onActivateGroup = [this](const Uuid& id) { activated.push_back(id); };
        floater.onShowNotices = [this](const Uuid& id, const std::string& name) {
            notices.push_back({id, name});
        };
        floater.onOpenGroupChat = [this](const Uuid& id, const std::string& name) {
            chats.push_back({id, name});
        };
        floater.Show();
        // Pointer clicks aim at positions that come from the layout, so a layout pass has to run
        // before the first one.
        context->Update();
    }
    // The cards are looked up again on each call, because a click can redraw the list and replace
    // its elements. A pointer kept across a click may no longer belong to the document.
    std::vector<Rml::Element*> Cards() {
        Rml::ElementList cards;
        doc->GetElementById("groups-list")->GetElementsByClassName(cards, "group-card");
        return cards;
    }
    // The names on the cards, top to bottom.
    std::vector<std::string> CardNames() {
        std::vector<std::string> names;
        for (Rml::Element* card : Cards()) {
            Rml::ElementList name;
            card->GetElementsByClassName(name, "group-name");
            // A card without a name element yields a placeholder, so the comparison fails with a
            // readable difference instead of indexing an empty list.
            names.push_back(name.empty() ? "<no name>" : name[0]->GetInnerText());
        }
        return names;
    }
    Rml::Element* CardOf(const Uuid& id) {
        return FindByAttribute(doc->GetElementById("groups-list"), "group-card", "data-uuid",
                               id.ToString());
    }
    // Gives null when the card has no such action; the active card's missing "activate" button is
    // checked that way.
    Rml::Element* ActionOf(const Uuid& id, const std::string& action) {
        return FindByAttribute(CardOf(id), "btn-action", "data-action", action);
    }
    // The click gives the field the focus that Type needs. The old text is then cleared, as typing
    // would only add to it. For an empty text nothing is typed, so the clearing alone removes the
    // filter of the case before, as when "" follows "TEA".
    void Search(const std::string& text) {
        ClickAt(doc->GetElementById("groups-search"));
        auto* field = dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById("groups-search"));
        field->SetValue("");
        Type(text);
    }

    // One entry for each activation reported. Clearing the active group is reported too, as a null
    // id.
    std::vector<Uuid> activated;
    std::vector<std::pair<Uuid, std::string>> notices;
    std::vector<std::pair<Uuid, std::string>> chats;
};

TEST_F(GroupsFloaterTest, ListStatusAndCountFollowTheGroupsAndTheFilter) {
    struct Case {
        const char* what;
        std::vector<GroupMembership> groups;
        // An index into groups, not the number in the id: 2 means the third group listed.
        int activeIndex;  // -1: none
        const char* filter;
        std::vector<std::string> cards;
        const char* emptyLine;  // shown instead of cards, or null
        // Counts the groups joined, not the cards shown: the filter "zzz" leaves no card and the
        // count is still 2.
        const char* count;
        const char* status;
    };
    // The order case rests on byte values: after the active "beta" come "Alpha" (0x41), "Zeta"
    // (0x5A) and "alpha" (0x61). In the last case the filter is the bytes C3 A9; the first name
    // begins with C3 89, the capital of the same letter, and must not match because only ASCII
    // letters are lowered.
    const std::vector<Case> cases = {
        {"no groups", {}, -1, "", {}, "No groups joined", "0", "Active: None"},
        {"filter hides every group",
         {Membership(1, "Builders"), Membership(2, "Sailors")},
         -1,
         "zzz",
         {},
         "No matching groups",
         "2",
         "Active: None"},
        {"capitals in the filter match any case in a name or a title",
         {Membership(1, "Tea Club"), Membership(2, "Sailors", "head of tea"),
          Membership(3, "Coffee")},
         -1,
         "TEA",
         {"Sailors", "Tea Club"},
         nullptr,
         "3",
         "Active: None"},
        {"active first, then byte order with capitals before lower case",
         {Membership(1, "alpha"), Membership(2, "Zeta"), Membership(3, "beta"),
          Membership(4, "Alpha")},
         2,
         "",
         {"beta", "Alpha", "Zeta", "alpha"},
         nullptr,
         "4",
         "Active: beta"},
        {"an active group hidden by the filter still names the status",
         {Membership(1, "Builders"), Membership(2, "Sailors")},
         0,
         "sail",
         {"Sailors"},
         nullptr,
         "2",
         "Active: Builders"},
        {"bytes above 0x7f are not lowered",
         {Membership(1,
                     "\xC3\x89"
                     "cole"),
          Membership(2, "\xC3\xA9t\xC3\xA9")},
         -1,
         "\xC3\xA9",
         {"\xC3\xA9t\xC3\xA9"},
         nullptr,
         "2",
         "Active: None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one window, and a null id passed with new groups leaves a known active
        // group in place. Without this reset, group 1 from the fifth case would still be active in
        // the sixth, which expects none.
        floater.SetActiveGroup(Uuid());
        const Uuid active = c.activeIndex >= 0 ? c.groups[c.activeIndex].groupId : Uuid();
        floater.SetGroupsFromLogin(c.groups, active, "");
        Search(c.filter);
        EXPECT_EQ(CardNames(), c.cards);
        // Both empty lines begin with "No " and a space, and no group name in the table contains
        // that, so one search rules out either line when cards are expected.
        const std::string listText = TextOf(doc, "groups-list");
        if (c.emptyLine)
            EXPECT_EQ(listText, c.emptyLine);
        else
            EXPECT_EQ(listText.find("No "), std::string::npos) << listText;
        EXPECT_EQ(TextOf(doc, "groups-count"), c.count);
        EXPECT_EQ(TextOf(doc, "groups-status-text"), c.status);
        for (Rml::Element* card : Cards()) {
            // With no active group the right side is the null id, which no card carries, so every
            // card is then expected to be inactive.
            const bool isActive =
                card->GetAttribute<std::string>("data-uuid", "") == active.ToString();
            EXPECT_EQ(card->IsClassSet("active-group"), isActive);
            Rml::ElementList tags;
            card->GetElementsByClassName(tags, "group-active-tag");
            EXPECT_EQ(tags.size(), isActive ? 1u : 0u);
            const Uuid cardId = Uuid::FromString(card->GetAttribute<std::string>("data-uuid", ""));
            // The active card offers no way to activate it again, while chat and notices stay on
            // every card.
            EXPECT_EQ(ActionOf(cardId, "activate") != nullptr, !isActive);
            EXPECT_NE(ActionOf(cardId, "chat"), nullptr);
            EXPECT_NE(ActionOf(cardId, "notices"), nullptr);
        }
    }
}

TEST_F(GroupsFloaterTest, AClickSelectsACardAndTheActivateButtonFollows) {
    floater.SetGroupsFromLogin({Membership(1, "Builders"), Membership(2, "Sailors")}, GroupId(1),
                               "");
    EXPECT_TRUE(HasClass(doc, "btn-activate-group", "disabled"));  // nothing selected
    ClickAt(CardOf(GroupId(2)));
    EXPECT_EQ(floater.GetSelectedGroup(), GroupId(2));
    EXPECT_TRUE(CardOf(GroupId(2))->IsClassSet("selected"));
    EXPECT_FALSE(CardOf(GroupId(1))->IsClassSet("selected"));
    EXPECT_FALSE(HasClass(doc, "btn-activate-group", "disabled"));
    // Selecting only marks a card; nothing is reported until the button is pressed.
    EXPECT_TRUE(activated.empty());
    // Selecting the active group disables the button again.
    ClickAt(CardOf(GroupId(1)));
    EXPECT_TRUE(HasClass(doc, "btn-activate-group", "disabled"));
    ClickAt(CardOf(GroupId(2)));
    ::testing::internal::CaptureStdout();
    // Group 2 was selected again just before, since the button is disabled while the active group
    // is the selected one.
    ClickAt(doc->GetElementById("btn-activate-group"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(activated, std::vector<Uuid>{GroupId(2)});
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(2));
    // The whole captured output is compared, so a second activation or a stray line would fail
    // here.
    EXPECT_EQ(log, "[GroupsFloater] Activating group: " + GroupId(2).ToString() + "\n");
    // "Sailors" sorts after "Builders" by name, so its place at the top shows that the list was
    // redrawn with the new active group first.
    EXPECT_EQ(CardNames(), (std::vector<std::string>{"Sailors", "Builders"}));
}

TEST_F(GroupsFloaterTest, ADoubleClickMadeOfTwoClicksActivatesTheCardOnce) {
    floater.SetGroupsFromLogin({Membership(1, "Builders"), Membership(2, "Sailors")}, Uuid(), "");
    int x = 0, y = 0;
    // The position is taken once, before the first click. That click replaces the card element, so
    // the second has to go to the same spot on the screen, not to the old element.
    ASSERT_TRUE(kt::test::ElementCentre(CardOf(GroupId(2)), x, y));
    ::testing::internal::CaptureStdout();
    kt::test::ClickAt(context, x, y);  // selects and redraws: the card under the pointer is new
    // Moves the test's clock by a tenth of a second without sleeping, close enough for the two
    // clicks to count as a pair.
    system.now += 0.1;
    kt::test::ClickAt(context, x, y);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(activated, std::vector<Uuid>{GroupId(2)});
    EXPECT_EQ(log, "[GroupsFloater] Activating group: " + GroupId(2).ToString() + "\n");
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(2));
}

TEST_F(GroupsFloaterTest, CardActionsCallTheirCallbacksWithTheGroup) {
    floater.SetGroupsFromLogin({Membership(1, "Builders"), Membership(2, "Sailors")}, GroupId(1),
                               "");
    // Chat and notices are pressed on different groups, so swapped callbacks or a wrong id would
    // show up in the recorded pairs.
    ClickAt(ActionOf(GroupId(2), "chat"));
    ClickAt(ActionOf(GroupId(1), "notices"));
    EXPECT_EQ(chats, (std::vector<std::pair<Uuid, std::string>>{{GroupId(2), "Sailors"}}));
    EXPECT_EQ(notices, (std::vector<std::pair<Uuid, std::string>>{{GroupId(1), "Builders"}}));
    EXPECT_TRUE(activated.empty());
    EXPECT_TRUE(floater.GetSelectedGroup().IsNull());  // actions do not select
    ::testing::internal::CaptureStdout();
    // The card's own button works without a selection; the log is captured only to keep it out of
    // the test output.
    ClickAt(ActionOf(GroupId(2), "activate"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(activated, std::vector<Uuid>{GroupId(2)});
    EXPECT_EQ(CardNames().front(), "Sailors");
}

TEST_F(GroupsFloaterTest, NoneClearsTheActiveAndTheSelectedGroup) {
    floater.SetGroupsFromLogin({Membership(1, "Builders"), Membership(2, "Sailors")}, GroupId(1),
                               "");
    // Group 1 is active and group 2 becomes selected, so both fields hold an id before the button
    // has to clear them.
    ClickAt(CardOf(GroupId(2)));
    ::testing::internal::CaptureStdout();
    ClickAt(doc->GetElementById("btn-none-group"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[GroupsFloater] Deactivating active group (clearing title)\n");
    // The callback runs exactly once with a null id; that is how the owner learns that no group is
    // active.
    EXPECT_EQ(activated, std::vector<Uuid>{Uuid()});
    EXPECT_TRUE(floater.GetActiveGroup().IsNull());
    EXPECT_TRUE(floater.GetSelectedGroup().IsNull());
    EXPECT_EQ(TextOf(doc, "groups-status-text"), "Active: None");
    EXPECT_TRUE(HasClass(doc, "btn-activate-group", "disabled"));
}

TEST_F(GroupsFloaterTest, AnActionWithAMalformedIdActivatesNothing) {
    floater.SetGroupsFromLogin({Membership(1, "Builders")}, GroupId(1), "");
    Rml::Element* list = doc->GetElementById("groups-list");
    // Replaces the cards with one handmade action whose id cannot be parsed. The inline height
    // gives it an area that the pointer can hit.
    list->SetInnerRML(
        "<div class=\"btn-action\" id=\"bad\" data-action=\"activate\" "
        "data-uuid=\"not-an-id\" style=\"display:block;height:20px;\">x</div>");
    ::testing::internal::CaptureStdout();
    ClickAt(doc->GetElementById("bad"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(activated.empty());
    EXPECT_TRUE(floater.GetSelectedGroup().IsNull());
    // A failed parse must not be taken for the null id, which would clear the active group as the
    // None button does.
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(1));
}

TEST_F(GroupsFloaterTest, TheActiveGroupComesFromTheIdOrElseFromTheTitle) {
    struct Case {
        const char* what;
        Uuid activeId;
        const char* title;
        Uuid expected;
    };
    // A non-null id decides by itself; the title is consulted only when the id is null. "captain"
    // does not match "Captain", and an empty title picks nothing.
    const Case cases[] = {
        {"id given", GroupId(2), "Captain", GroupId(2)},
        {"title picks the group", Uuid(), "Captain", GroupId(2)},
        {"title compared byte for byte", Uuid(), "captain", Uuid()},
        {"no title, no id", Uuid(), "", Uuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        floater.SetActiveGroup(Uuid());
        floater.SetGroupsFromLogin(
            {Membership(1, "Builders", "Member"), Membership(2, "Sailors", "Captain")}, c.activeId,
            c.title);
        EXPECT_EQ(floater.GetActiveGroup(), c.expected);

        // Clears what the login path has just set. Otherwise the active group would survive into
        // the second half, and the reply path would pass without choosing anything.
        floater.SetActiveGroup(Uuid());
        msg::AvatarGroupsReplyMsg reply;
        for (const GroupMembership& g :
             {Membership(1, "Builders", "Member"), Membership(2, "Sailors", "Captain")}) {
            msg::AvatarGroupEntry e;
            e.groupId = g.groupId;
            e.groupName = g.name;
            e.groupTitle = g.title;
            reply.groups.push_back(e);
        }
        floater.SetGroupsFromReply(reply, c.activeId, c.title);
        EXPECT_EQ(floater.GetActiveGroup(), c.expected);
    }
    // A known active group is not replaced by a title.
    floater.SetGroupsFromLogin({Membership(1, "Builders", "Member")}, Uuid(), "Member");
    // "Other" matches no title and the id is null, so the group found by "Member" in the previous
    // call has to stay active.
    floater.SetGroupsFromLogin({Membership(1, "Builders", "Member")}, Uuid(), "Other");
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(1));
}

TEST_F(GroupsFloaterTest, AGroupDataUpdateReplacesTheListAndKeepsTheActiveGroup) {
    floater.SetGroupsFromLogin({Membership(1, "Builders", "Boss")}, GroupId(1), "");
    msg::AgentGroupEntry a;
    a.groupId = GroupId(1);
    a.name = "Builders";
    msg::AgentGroupEntry b;
    b.groupId = GroupId(3);
    b.name = "Gardeners";
    // A null active id means that the update says nothing about it, so group 1 stays active; the
    // call further down with group 3's id does change it.
    floater.SetGroups({a, b}, Uuid());
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(1));
    EXPECT_EQ(CardNames(), (std::vector<std::string>{"Builders", "Gardeners"}));
    Rml::ElementList titles;
    doc->GetElementById("groups-list")->GetElementsByClassName(titles, "group-title");
    EXPECT_TRUE(titles.empty());  // the update carries no titles
    floater.SetGroups({a, b}, GroupId(3));
    EXPECT_EQ(floater.GetActiveGroup(), GroupId(3));
}

TEST_F(GroupsFloaterTest, NamesAndTitlesAreEscapedInCardsAndStatus) {
    floater.SetGroupsFromLogin({Membership(1, "<A&B>", "\"t\" <i>")}, GroupId(1), "");
    // The stored markup must hold the entities, while the inner text read below gives the name
    // back decoded.
    const std::string markup = doc->GetElementById("groups-list")->GetInnerRML();
    EXPECT_NE(markup.find("&lt;A&amp;B&gt;"), std::string::npos) << markup;
    EXPECT_EQ(CardNames(), std::vector<std::string>{"<A&B>"});
    Rml::ElementList italics;
    // The title contains "<i>"; unescaped, it would have been parsed into an element and found
    // here.
    doc->GetElementById("groups-list")->GetElementsByTagName(italics, "i");
    EXPECT_TRUE(italics.empty());
    Rml::Element* status = doc->GetElementById("groups-status-text");
    EXPECT_EQ(status->GetInnerText(), "Active: <A&B>");
    // A single child means that the status is one run of text; a name parsed as markup would have
    // added elements.
    EXPECT_EQ(status->GetNumChildren(), 1);
    EXPECT_NE(status->GetInnerRML().find("&lt;A&amp;B&gt;"), std::string::npos);
}

TEST_F(GroupsFloaterTest, ShowingTheWindowAsksForFreshData) {
    int refreshes = 0;
    // Attached after SetUp has already shown the window, so only the Show below is counted, and
    // Hide must add nothing.
    floater.onRefresh = [&] { ++refreshes; };
    floater.Hide();
    floater.Show();
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace kt::ui::testing
