// Profile windows opened from links and fed with the simulator's replies, the About button's
// session facts, and the social entries of the heads-up display's callbacks, against the test
// simulator and the real documents.

#include "session/profile_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/money_handlers.h"
#include "session/name_handlers.h"
#include "session/window_wiring.h"
#include "tests/session/social_world.h"
#include "grid/byte_builder.h"
#include "tests/support/display_names_route.h"
#include "grid/object_bodies.h"
#include "ui/about_floater.h"
#include "ui/app_url.h"
#include "ui/profile_floater.h"

namespace kt::session::testing {
namespace {

const Uuid kFriend = Uuid::FromString("eeeeeeee-0000-0000-0000-000000000001");
const Uuid kStranger = Uuid::FromString("eeeeeeee-0000-0000-0000-000000000002");
// GenericMessage (low frequency): the online-notification request travels in it.
constexpr uint32_t kLowGenericMessage = 261;

class ProfileHandlers : public SocialWorld {
protected:
    // The login's buddy list names one friend; the people window knows it.
    void LoginFriends() {
        BuddyListEntry buddy;
        buddy.buddyId = kFriend;
        state.loginResponse.buddyList = {buddy};
        people->SetFriends(state.loginResponse.buddyList);
    }
    // The avatars an AvatarPropertiesRequest asked about, in order.
    std::vector<Uuid> PropertiesRequests() {
        std::vector<Uuid> out;
        for (const auto& body : Bodies(test::kLowAvatarPropertiesRequest)) {
            // AgentData (agent, session), then the avatar.
            EXPECT_EQ(body.size(), 48u);
            if (body.size() < 48) continue;
            Uuid id;
            std::copy(body.begin() + 32, body.begin() + 48, id.bytes);
            out.push_back(id);
        }
        return out;
    }
    std::string ProfileText(ui::ProfileFloater& profile, const std::string& id) {
        Rml::Element* e = profile.GetDocument()->GetElementById(id);
        return e ? e->GetInnerText() : "<missing>";
    }
};

TEST_F(ProfileHandlers, ALinkOpensOneWindowPerAvatarAndTheyCascade) {
    // Arrival has asked for the agent's own profile already.
    Settle(100);
    const size_t asked = PropertiesRequests().size();
    ui::KgUrlDispatcher& links = ui::KgUrlDispatcher::Instance();
    ASSERT_TRUE(links.onOpenProfile);
    links.onOpenProfile(Uuid{}, "Nobody");
    EXPECT_TRUE(state.social.openProfiles.empty());

    links.Dispatch("kgurl://agent/" + kFriend.ToString() + "/about");
    ASSERT_EQ(state.social.openProfiles.size(), 1u);
    ui::ProfileFloater& first = *state.social.openProfiles[0];
    EXPECT_TRUE(first.IsVisible());
    EXPECT_EQ(first.avatarId, kFriend);
    EXPECT_EQ(first.agentId, kAgent);
    EXPECT_EQ(first.GetX(), 40);
    EXPECT_EQ(first.GetY(), 60);
    ASSERT_TRUE(WaitForBodies(test::kLowAvatarPropertiesRequest, asked + 1));
    EXPECT_EQ(PropertiesRequests().back(), kFriend);

    // The same avatar again: the window is reused and asks again.
    first.Hide();
    OpenProfile(state, kFriend, "Friend Resident");
    EXPECT_EQ(state.social.openProfiles.size(), 1u);
    EXPECT_TRUE(first.IsVisible());
    ASSERT_TRUE(WaitForBodies(test::kLowAvatarPropertiesRequest, asked + 2));
    EXPECT_EQ(PropertiesRequests().back(), kFriend);

    // Eight more avatars: windows step 24 pixels and the ninth starts over at (40, 60).
    for (uint32_t i = 1; i <= 8; ++i) OpenProfile(state, test::NumberedId(i, 0x5a), "");
    ASSERT_EQ(state.social.openProfiles.size(), 9u);
    EXPECT_EQ(state.social.openProfiles[1]->GetX(), 64);
    EXPECT_EQ(state.social.openProfiles[4]->GetY(), 60 + 4 * 24);
    // Steps that would run past the bottom of the screen stop there: the window opens inside it.
    EXPECT_LT(state.social.openProfiles[7]->GetY(), 60 + 7 * 24);
    EXPECT_EQ(state.social.openProfiles[7]->GetY(), state.social.openProfiles[6]->GetY());
    EXPECT_EQ(state.social.openProfiles[8]->GetX(), 40);
    EXPECT_EQ(state.social.openProfiles[8]->GetY(), 60);
}

TEST_F(ProfileHandlers, RepliesReachTheWindowOfTheirAvatar) {
    LoginFriends();
    OpenProfile(state, kFriend, "Friend Resident");
    OpenProfile(state, kStranger, "Stranger Resident");
    ui::ProfileFloater& friendWindow = *state.social.openProfiles[0];
    ui::ProfileFloater& strangerWindow = *state.social.openProfiles[1];

    msg::AvatarPropertiesReplyMsg properties;
    properties.avatarId = kFriend;
    properties.aboutText = "Builds <b>boats</b>";
    OnAvatarPropertiesReply(state, properties);
    EXPECT_TRUE(friendWindow.hasProperties);
    EXPECT_FALSE(strangerWindow.hasProperties);
    EXPECT_NE(ProfileText(friendWindow, "profile-about-text").find("Builds <b>boats</b>"),
              std::string::npos)
        << ProfileText(friendWindow, "profile-about-text");

    msg::AvatarInterestsReplyMsg interests;
    interests.avatarId = kStranger;
    OnAvatarInterestsReply(state, interests);
    EXPECT_TRUE(strangerWindow.hasInterests);
    EXPECT_FALSE(friendWindow.hasInterests);

    // A group list for another avatar reaches its profile, never the groups window.
    msg::AvatarGroupsReplyMsg groups;
    groups.avatarId = kStranger;
    OnAvatarGroupsReply(state, groups);
    EXPECT_TRUE(strangerWindow.hasGroups);
    EXPECT_FALSE(friendWindow.hasGroups);

    // Names and the friend test come from the session.
    EXPECT_TRUE(friendWindow.isFriend(kFriend));
    EXPECT_FALSE(strangerWindow.isFriend(kStranger));
    ASSERT_TRUE(friendWindow.onOfferTeleport);
    friendWindow.onOfferTeleport(kFriend);  // does nothing
    friendWindow.onAddFriend(kFriend);

    // The windows go with the social windows, and the links stop reaching this session.
    DestroySocialWindows(state);
    EXPECT_TRUE(state.social.openProfiles.empty());
    EXPECT_FALSE(ui::KgUrlDispatcher::Instance().onOpenProfile);
    EXPECT_FALSE(ui::KgUrlDispatcher::Instance().onOpenIm);
}

// When display names arrive, the main loop's name step redraws the open profile windows.
TEST_F(ProfileHandlers, NewDisplayNamesRedrawOpenProfiles) {
    HttpTestServer names;
    ASSERT_TRUE(names.Start());
    test::DisplayNamesRoute route(names, "/cap/names");
    route.Hold(true);  // no name arrives before the first refresh below
    state.displayNames.Start(names.Url("/cap/names"));
    OpenProfile(state, kFriend, "Friend Resident");
    ui::ProfileFloater& profile = *state.social.openProfiles[0];
    EXPECT_EQ(ProfileText(profile, "profile-name"), "Friend Resident");
    EXPECT_FALSE(RefreshNamedWindows(state));
    route.Release();
    ASSERT_TRUE(PumpUntil([&] { return RefreshNamedWindows(state); }));
    const std::string shown = ProfileText(profile, "profile-name");
    EXPECT_NE(shown, "Friend Resident");
    EXPECT_EQ(shown, state.displayNames.GetDisplayName(kFriend, "Friend Resident"));
    state.displayNames.Shutdown();
}

// The About button shows the session's facts at the moment it is pressed and hides them on the
// next press; the dock's people button asks about the buddies; the admin menu item and the quick
// chat reach their handlers.
TEST_F(ProfileHandlers, TheHeadsUpDisplaysSocialEntries) {
    ui::AboutFloater about;
    ASSERT_TRUE(about.Load(context));
    about.Hide();
    state.social.about = &about;
    state.loginUri = "https://login.grid.example:8002/cgi";
    state.loginResponse.simIp = "127.0.0.1";
    state.loginResponse.simPort = 13005;
    state.regionName = "Alpha <Isle>";
    state.rootRegionHandle = kHandleA;
    HudCallbacks hud = MakeHudCallbacks(state);
    ASSERT_TRUE(hud.dock[4]);

    hud.dock[4]();
    Rml::Element* text = about.GetDocument()->GetElementById("about-text");
    ASSERT_NE(text, nullptr);
    std::string shown = text->GetInnerText();
    EXPECT_TRUE(about.IsVisible());
    EXPECT_NE(shown.find("Grid: https://login.grid.example:8002/cgi\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Logged in as: Test Resident\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("You are at 256000.0, 256000.0, 0.0 in Alpha <Isle> (1000, 1000)\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("located at 127.0.0.1:13005\nSim 1.0\n"), std::string::npos) << shown;
    hud.dock[4]();
    EXPECT_FALSE(about.IsVisible());

    // With the agent's own avatar in the scene, its position at the press.
    test::SimObject self;
    self.localId = 77;
    self.fullId = kAgent;
    self.pcode = 47;
    self.position = {10.0f, 20.0f, 30.0f};
    self.firstName = "Test";
    self.lastName = "Resident";
    simA.Send(SimFrequency::High, test::kHighObjectUpdate, test::ObjectUpdateBody(kHandleA, {self}),
              true);
    ASSERT_TRUE(PumpUntil([&] { return state.scene.FindAvatar(kAgent) != nullptr; }));
    hud.dock[4]();
    shown = text->GetInnerText();
    EXPECT_NE(shown.find("You are at 256010.0, 256020.0, "), std::string::npos) << shown;
    state.social.about = nullptr;

    // People: shown, the buddies are asked about; hidden, nothing.
    LoginFriends();
    const size_t before = Bodies(kLowGenericMessage).size();
    hud.dock[5]();
    EXPECT_TRUE(people->IsVisible());
    ASSERT_TRUE(WaitForBodies(kLowGenericMessage, before + 1));
    hud.dock[5]();
    EXPECT_FALSE(people->IsVisible());
    Settle(100);
    EXPECT_EQ(Bodies(kLowGenericMessage).size(), before + 1);

    // The admin item at god level 250 gives the powers up.
    state.godLevel = 250;
    hud.menuBar();
    ASSERT_TRUE(WaitForBodies(test::kLowRequestGodlikePowers, 1));
    const std::vector<uint8_t> godlike = Bodies(test::kLowRequestGodlikePowers)[0];
    ASSERT_EQ(godlike.size(), 49u);  // agent, session, godlike, token
    EXPECT_EQ(godlike[32], 0);

    // Quick chat: the channel command goes out on its channel.
    hud.quickChat("/5 open sesame");
    ASSERT_TRUE(WaitForBodies(test::kLowChatFromViewer, 1));
    test::SimChatFromViewer chat;
    ASSERT_TRUE(test::ReadChatFromViewer(Bodies(test::kLowChatFromViewer)[0], chat));
    EXPECT_EQ(chat.channel, 5);
    EXPECT_EQ(chat.message, "open sesame");
}

}  // namespace
}  // namespace kt::session::testing
