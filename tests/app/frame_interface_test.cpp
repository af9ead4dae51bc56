// The per-frame interface work of frame submission on headless documents: the heads-up
// display's stand bar and the People window's nearby list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/frame_submission.h"
#include "app/scene_assembly.h"
#include "rml/element_document.h"
#include "session/session_windows.h"
#include "tests/app/scene_builder.h"
#include "tests/session/session_fixture.h"
#include "ui/people_floater.h"

namespace kt::app {
namespace {

// The id that makes one avatar the user's own: SetUp stores it as the scene's agentId, and avatars
// put in with another id count as other people.
const Uuid kAgent = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");

// Each test fills the inherited session state, calls RunFrameInterfaceWork directly as one frame
// would, and then reads the result from the documents. No window or GPU drawing is involved.
class FrameInterface : public session::testing::SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        state.scene.agentId = kAgent;
        ctx.drawableWidth = 1280;
        ctx.drawableHeight = 720;
    }
    void TearDown() override {
        state.floaters.Reset();  // windows go before the library shuts down
        SessionUiTest::TearDown();
    }
    // On a failed load the floater stays set but false comes back. Callers assert on the result,
    // because NearbyNames uses the document without a null check.
    bool OpenPeople() {
        state.floaters.people = std::make_unique<ui::PeopleFloater>();
        if (!state.floaters.people->Load(context)) return false;
        state.floaters.people->Show();
        return true;
    }
    std::vector<std::string> NearbyNames() {
        std::vector<std::string> names;
        Rml::ElementList cards;
        Rml::ElementDocument* doc = state.floaters.people->GetDocument();
        doc->GetElementById("nearby-list")->GetElementsByClassName(cards, "person-card");
        for (Rml::Element* card : cards) {
            Rml::ElementList found;
            card->GetElementsByClassName(found, "person-name");
            names.push_back(found.empty() ? "<none>" : found[0]->GetInnerText());
        }
        return names;
    }

    SceneGpuCaches caches;
    SceneAssemblyState persist;
    // Built from the members above it, which must therefore stay declared first. Tests change
    // state and ctx.sessionSeconds between calls instead of making a new context.
    SceneAssemblyContext ctx{state, caches, persist};
};

TEST_F(FrameInterface, StandBarShowsWhileTheOwnAvatarSits) {
    state.hudDocument = LoadHidden("<div id='stand-bar'>Stand</div>");
    ASSERT_NE(state.hudDocument, nullptr);
    Rml::Element* bar = state.hudDocument->GetElementById("stand-bar");
    SceneObject& me = testing::PutAvatar(state.scene, 5, kAgent, {10, 10, 20});
    // The test puts no object 9 in the scene, so a non-zero parent id is enough to count as
    // sitting.
    me.parentLocalId = 9;  // on a seat
    RunFrameInterfaceWork(ctx);
    // The checks read computed values, which the library works out from the set properties during
    // Update.
    context->Update();
    EXPECT_EQ(bar->GetComputedValues().visibility, Rml::Visibility::Visible);
    state.scene.avatars.at(5).parentLocalId = 0;
    RunFrameInterfaceWork(ctx);
    context->Update();
    EXPECT_EQ(bar->GetComputedValues().visibility, Rml::Visibility::Hidden);
    state.scene.avatars.clear();  // not in the scene: hidden as well
    RunFrameInterfaceWork(ctx);
    context->Update();
    EXPECT_EQ(bar->GetComputedValues().visibility, Rml::Visibility::Hidden);
}

TEST_F(FrameInterface, PeopleListShowsOthersTwiceASecondAtMost) {
    ASSERT_TRUE(OpenPeople());
    state.camera.position = {0, 0, 21};
    testing::PutAvatar(state.scene, 5, kAgent, {1, 0, 21}, "Me", "Resident");
    testing::PutAvatar(state.scene, 6, Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000006"),
                       {3, 0, 21}, "Bob", "Resident");
    testing::PutAvatar(state.scene, 7, Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000007"),
                       {6, 0, 21}, "Carol", "Smith");
    // The session time is set by hand. The call at 10.0 fills the list, 10.3 is only 0.3 s later
    // and keeps the old cards, and 10.6 is past the half second and drops Carol.
    ctx.sessionSeconds = 10.0f;
    RunFrameInterfaceWork(ctx);
    // The own avatar is left out by its id, although it stands nearest to the camera.
    EXPECT_EQ(NearbyNames(), (std::vector<std::string>{"Bob", "Carol Smith"}));

    state.scene.avatars.erase(7);
    ctx.sessionSeconds = 10.3f;
    RunFrameInterfaceWork(ctx);
    EXPECT_EQ(NearbyNames().size(), 2u) << "refreshed within half a second";
    ctx.sessionSeconds = 10.6f;
    RunFrameInterfaceWork(ctx);
    EXPECT_EQ(NearbyNames(), (std::vector<std::string>{"Bob"}));
}

// The nearby list measures from the agent's avatar, wherever the camera stands behind it.
TEST_F(FrameInterface, PeopleDistancesAreFromTheOwnAvatarNotTheCamera) {
    ASSERT_TRUE(OpenPeople());
    // Bob is 7 m from the own avatar along x. From this camera the offset is (7, 8, -4), about
    // 11.4 m, so a distance measured from the wrong point would change the text.
    state.camera.position = {10, 2, 24};
    testing::PutAvatar(state.scene, 5, kAgent, {10, 10, 20}, "Me", "Resident");
    testing::PutAvatar(state.scene, 6, Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000006"),
                       {17, 10, 20}, "Bob", "Resident");
    ctx.sessionSeconds = 10.0f;
    RunFrameInterfaceWork(ctx);
    Rml::ElementList details;
    state.floaters.people->GetDocument()
        ->GetElementById("nearby-list")
        ->GetElementsByClassName(details, "person-detail");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0]->GetInnerText(), "7.0 m");
}

// The last name is left out when it is "Resident" or empty. An empty first name gives an empty
// result even when there is a last name.
TEST(NearbyName, DropsTheDefaultLastName) {
    EXPECT_EQ(NearbyName("Bob", "Resident"), "Bob");
    EXPECT_EQ(NearbyName("Carol", "Smith"), "Carol Smith");
    EXPECT_EQ(NearbyName("Dee", ""), "Dee");
    EXPECT_EQ(NearbyName("", "Smith"), "");
}

}  // namespace
}  // namespace kt::app
