/*
 * Checks how agent names and online states from the simulator reach the session's bounded tables,
 * and when a lookup sends a request of its own. Names arrive in replies and are read back by id or
 * by full name, and a name not yet known is asked for once. Presence notifications update a table
 * shared by friends and others, but they are announced in chat for friends alone. The presence
 * tests depend on order, because the first notification about an agent sets the state later ones
 * are compared with.
 */
#include "session/name_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg/user_requests.h"
#include "tests/session/social_world.h"

namespace kt::session::testing {
namespace {

using test::SimName;

constexpr uint32_t kLowAvatarPickerRequest = 26;

// Makes a distinct id for each n below 2^24 by writing it big-endian into the last three bytes:
// 5000 is 0x1388, so bytes 14 and 15 become 0x13 and 0x88. The fixed first byte keeps the id from
// being null even for 0.
Uuid Agent(uint32_t n) {
    Uuid id;
    id.bytes[0] = 0xa9;
    id.bytes[13] = static_cast<uint8_t>(n >> 16);
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

class NameHandlers : public SocialWorld {
protected:
    // Waits for the last name in the list as a sign that the whole reply was handled. The list
    // must therefore not be empty, and its last entry must give a name that is not empty.
    void Names(const std::vector<SimName>& names) {
        const Uuid last = names.back().id;
        SimSends(test::kLowUuidNameReply, test::UuidNameReplyBody(names),
                 [&] { return !LookupAgentName(state, last).empty(); });
    }
    void Presence(bool online, const std::vector<Uuid>& ids) {
        Handle(online ? test::kLowOnlineNotification : test::kLowOfflineNotification,
               test::AgentNotificationBody(ids));
    }
};

TEST_F(NameHandlers, UuidNameReplyStoresLegacyNames) {
    // The three entries cover the ways a name is joined: the last name Resident is dropped, an
    // empty last name leaves no trailing space, and any other is added after a space.
    Names({{Agent(1), "Ann", "Resident"}, {Agent(2), "Bob", ""}, {Agent(3), "Cy", "Smith"}});
    EXPECT_EQ(LookupAgentName(state, Agent(1)), "Ann");
    EXPECT_EQ(LookupAgentName(state, Agent(2)), "Bob");
    EXPECT_EQ(LookupAgentName(state, Agent(3)), "Cy Smith");
    EXPECT_EQ(LookupAgentName(state, Agent(4)), "");
    Names({{Agent(3), "Cy", "Jones"}});
    EXPECT_EQ(LookupAgentName(state, Agent(3)), "Cy Jones") << "a later reply replaces";
}

TEST_F(NameHandlers, FiveThousandNamesKeepTheNewest4096) {
    msg::UUIDNameReplyMsg reply;
    // With 5000 names and room for 4096, the first 5000 - 4096 = 904 are pushed out. Agent 904 is
    // thus the last one lost and agent 905 the oldest one kept. The reply goes straight to the
    // handler, so no packet has to carry it.
    for (uint32_t i = 1; i <= 5000; ++i)
        reply.names.push_back({Agent(i), "N" + std::to_string(i), ""});
    OnUUIDNameReply(state, reply);
    EXPECT_EQ(state.social.agentNameCache.Size(), kMaxNameEntries);
    EXPECT_EQ(LookupAgentName(state, Agent(904)), "");
    EXPECT_EQ(LookupAgentName(state, Agent(905)), "N905");
    EXPECT_EQ(LookupAgentName(state, Agent(5000)), "N5000");
}

TEST_F(NameHandlers, PickerRepliesKeepTheirFirstResultAndNamesAreAskedOnce) {
    // Until a display name is known the lookup returns the name it was given. The first call sends
    // a picker request, the repeat sends none because the name is remembered as asked, and an
    // empty name sends none at all.
    EXPECT_EQ(GetDisplayNameByLegacyName(state, "Bob Resident"), "Bob Resident");
    EXPECT_EQ(GetDisplayNameByLegacyName(state, "Bob Resident"), "Bob Resident");
    EXPECT_EQ(GetDisplayNameByLegacyName(state, ""), "");
    ASSERT_TRUE(WaitForBodies(kLowAvatarPickerRequest, 1));
    // Gives a second, unwanted request time to arrive before the count is taken.
    Settle(100);
    EXPECT_EQ(Bodies(kLowAvatarPickerRequest).size(), 1u);

    // The reply lists three people but only the first is stored, under the full name including
    // Resident. That is why Bob Other and Bobby stay unknown although they were in the same reply.
    SimSends(
        test::kLowAvatarPickerReply,
        test::AvatarPickerReplyBody(
            kAgent, Uuid{},
            {{Agent(7), "Bob", "Resident"}, {Agent(8), "Bob", "Other"}, {Agent(9), "Bobby", ""}}),
        [&] { return !FindAgentIdByName(state, "Bob Resident").IsNull(); });
    EXPECT_EQ(FindAgentIdByName(state, "Bob Resident"), Agent(7));
    EXPECT_TRUE(FindAgentIdByName(state, "Bob Other").IsNull());
    EXPECT_TRUE(FindAgentIdByName(state, "Bobby").IsNull());
}

TEST_F(NameHandlers, AFullSetOfAskedNamesAsksNothingMore) {
    // Fills the set of asked names to its bound without sending anything. The next name is then
    // returned unchanged and not asked for, so the set cannot grow further.
    for (size_t i = 0; i < kMaxNameEntries; ++i)
        state.social.pickerRequestedNames.insert("name " + std::to_string(i));
    EXPECT_EQ(GetDisplayNameByLegacyName(state, "Late Comer"), "Late Comer");
    Settle(150);
    EXPECT_TRUE(Bodies(kLowAvatarPickerRequest).empty());
}

TEST_F(NameHandlers, PresenceIsAnnouncedForFriendsOnChangeOnly) {
    BuddyListEntry buddy;
    buddy.buddyId = Agent(1);
    people->SetFriends({buddy});
    // The name must be known before the presence changes, since the announcement is built from it.
    Names({{Agent(1), "Ann", "Lee"}});
    ::testing::internal::CaptureStdout();
    // Agent 1 goes online, offline, offline: the first sets the state, the second is a change and
    // is announced, the third changes nothing. Agent 2 goes through changes as well, but is not in
    // the friends list and stays silent.
    Presence(true, {Agent(1), Agent(2)});  // first notifications fill the table
    Presence(false, {Agent(1)});
    Presence(false, {Agent(1)});  // no change
    Presence(true, {Agent(2)});   // not a friend
    Presence(false, {Agent(2)});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Presence] Ann Lee has logged off\n");
    const auto lines = chat->GetNearbyLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Ann Lee has logged off");
    EXPECT_EQ(lines[0].sourceType, 0);
    // The announcement goes to the overlay as well as to nearby chat, with an empty sender because
    // nobody said it.
    ASSERT_EQ(state.social.chatOverlayLines.size(), 1u);
    EXPECT_EQ(state.social.chatOverlayLines[0].sender, "");
    // The state of someone who is not a friend is still tracked; only the announcement is held
    // back.
    ASSERT_NE(state.social.presenceStates.Find(Agent(2)), nullptr);
    EXPECT_FALSE(*state.social.presenceStates.Find(Agent(2)));
}

TEST_F(NameHandlers, WithoutThePeopleWindowPresenceChangesNothing) {
    // The handler needs the people window. Without it a notification is dropped before the table
    // is touched, so the agent does not count as seen.
    state.social.people = nullptr;
    Presence(true, {Agent(1)});
    EXPECT_EQ(state.social.presenceStates.Size(), 0u);
}

TEST_F(NameHandlers, ThePeopleButtonTogglesAndAsksForFriendsWhenShown) {
    BuddyListEntry a, b;
    a.buddyId = Agent(1);
    b.buddyId = Agent(2);
    // Two friends from the login reply lead to two generic messages, one per friend, when the
    // window is shown. The second call hides the window and sends nothing, so the count stays at
    // 2.
    state.loginResponse.buddyList = {a, b};
    constexpr uint32_t kLowGenericMessage = 261;
    RequestOnlineNotifications(state);
    EXPECT_TRUE(people->IsVisible());
    ASSERT_TRUE(WaitForBodies(kLowGenericMessage, 2));
    RequestOnlineNotifications(state);
    EXPECT_FALSE(people->IsVisible());
    Settle(150);
    EXPECT_EQ(Bodies(kLowGenericMessage).size(), 2u);
}

}  // namespace
}  // namespace kt::session::testing
