#include "session/arrival.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "core/settings.h"
#include "tests/session/session_world.h"
#include "ui/pie_menu.h"

namespace kt::session {
namespace {

using namespace testing;

TEST(ArrivalLookAt, HeadingAndCameraFollowTheLookAtRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        bool firstRun;
        glm::dvec3 login;
        glm::vec3 arrival;
        float heading;
    };
    const Case cases[] = {
        {"zero arrival, login along x", true, {1, 0, 0}, {0, 0, 0}, 0.0f},
        {"first run prefers the login's", true, {0, 1, 0}, {1, 0, 0}, 90.0f},
        {"no login look-at", true, {0, 0, 0}, {0, -1, 0}, -90.0f},
        {"later arrival keeps its own", false, {0, 1, 0}, {1, 0, 0}, 0.0f},
        {"later zero arrival takes the login's", false, {0, 1, 0}, {0, 0, 0}, 90.0f},
        {"nothing usable", false, {0, 0, 0}, {0, 0, 0}, 0.0f},
        {"not a number", false, {0, 0, 0}, {nan, 1, 0}, 90.0f},
    };
    for (const Case& c : cases) {
        SessionState state;
        state.loginResponse.lookAt = c.login;
        state.useLoginLookAtOnce = c.firstRun;
        msg::AgentMovementCompleteMsg m;
        m.position = {100.0f, 50.0f, 20.0f};
        m.lookAt = c.arrival;
        m.regionHandle = kHandleA;
        ::testing::internal::CaptureStdout();
        OnAgentMovementComplete(state, m);
        ::testing::internal::GetCapturedStdout();
        EXPECT_NEAR(state.agentHeading, c.heading, 1e-3) << c.name;
        const float h = c.heading * 0.017453292f;
        EXPECT_NEAR(state.camera.position.x, 100.0f - 3.5f * std::cos(h), 1e-3) << c.name;
        EXPECT_NEAR(state.camera.position.y, 50.0f - 3.5f * std::sin(h), 1e-3) << c.name;
        EXPECT_NEAR(state.camera.position.z, 21.8f, 1e-4) << c.name;
        EXPECT_NEAR(state.camera.yaw, c.heading, 1e-3) << c.name;
        EXPECT_EQ(state.camera.pitch, -10.0f) << c.name;
        EXPECT_FALSE(state.useLoginLookAtOnce);
        EXPECT_TRUE(state.arrived);
        EXPECT_EQ(state.rootRegionHandle, kHandleA);
    }
}

TEST(ArrivalLookAt, APositionThatIsNotANumberNeverReachesTheCamera) {
    SessionState state;
    const glm::vec3 before = state.camera.position;
    msg::AgentMovementCompleteMsg m;
    m.position = {std::numeric_limits<float>::infinity(), 1.0f, 1.0f};
    m.lookAt = {1, 0, 0};
    ::testing::internal::CaptureStdout();
    OnAgentMovementComplete(state, m);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.camera.position, before);
    EXPECT_TRUE(std::isfinite(state.agentHeading));
}

class Arrival : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        userDir = std::filesystem::temp_directory_path() /
                  ("kt_session_user_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(userDir);
        std::filesystem::create_directories(userDir);
        state.userDataDir = userDir;
        state.uiContext = context;
        state.loadDocument = [this](const std::string& path) {
            ++documentLoads;
            return context->LoadDocument(path);
        };
    }
    void TearDown() override {
        state.pieMenu.reset();
        SessionWorld::TearDown();
        std::filesystem::remove_all(userDir);
    }
    std::filesystem::path userDir;
    int documentLoads = 0;
};

TEST_F(Arrival, FirstArrivalWritesSettingsAndLoadsTheDisplayOnce) {
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA, {128, 64, 25}, {1, 0, 0});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out,
                         "Circuit established. Ctrl+C or close the window to log out and "
                         "exit.\n"));
    EXPECT_TRUE(Contains(out, "Avatar position: (128, 64, 25) lookAt=(1, 0, 0)\n")) << out;
    EXPECT_TRUE(Contains(out, "[Region] simulator version: Sim 1.0\n"));
    EXPECT_TRUE(Contains(out, "[Settings] " + userDir.string() +
                                  " preset=high vsync=on shadows=on shadowRes=2048 drawDist=384\n"))
        << out;
    ASSERT_TRUE(settings::SettingsFileExists(userDir.string()));
    std::string warning;
    settings::AppSettings saved = settings::LoadSettings(userDir.string(), warning);
    EXPECT_TRUE(saved.micMuted);
    EXPECT_EQ(saved.graphics.shadowResolution, 2048);
    EXPECT_EQ(documentLoads, 1);
    ASSERT_NE(state.hudDocument, nullptr);
    EXPECT_TRUE(state.hudDocument->IsVisible());
    EXPECT_EQ(Text(state.hudDocument, "region-name"), "Unknown Region");
    EXPECT_TRUE(HasClass(state.hudDocument, "music-button", "disabled"));
    EXPECT_TRUE(HasClass(state.hudDocument, "god-indicator", "hidden"));
    EXPECT_EQ(Text(state.hudDocument, "menu-request-admin"), "Request Admin Status");
    ASSERT_NE(state.pieMenu, nullptr);
    EXPECT_TRUE(state.pieMenu->onHidden);

    // The second arrival: settings are not read again, the display not loaded again, no second
    // window, but the region name and the parcel follow.
    settings::AppSettings changed = saved;
    changed.vsync = false;
    ASSERT_TRUE(settings::SaveSettings(userDir.string(), changed, warning));
    ui::PieMenu* pie = state.pieMenu.get();
    state.regionName = "Beta";
    state.godLevel = 250;
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA, {10, 20, 30}, {0, 1, 0});
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Contains(out, "[Settings]")) << out;
    EXPECT_TRUE(state.settings.vsync);
    EXPECT_EQ(documentLoads, 1);
    EXPECT_EQ(state.pieMenu.get(), pie);
    EXPECT_EQ(Text(state.hudDocument, "region-name"), "Beta");
    EXPECT_FALSE(HasClass(state.hudDocument, "god-indicator", "hidden"));
    EXPECT_EQ(Text(state.hudDocument, "menu-request-admin"), "Leave Admin Status");
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Medium, 11, 2));
}

TEST_F(Arrival, EveryArrivalAsksForMoneyProfileAndTheParcelAroundTheAgent) {
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA, {100, 50, 22}, {1, 0, 0});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Medium, 11, 1));
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, 24, 1));   // EconomyDataRequest
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, 169, 1));  // AvatarPropertiesRequest
    std::vector<uint8_t> agentSession(kAgent.bytes, kAgent.bytes + 16);
    agentSession.insert(agentSession.end(), kSession.bytes, kSession.bytes + 16);

    std::vector<uint8_t> profile = agentSession;
    profile.insert(profile.end(), kAgent.bytes, kAgent.bytes + 16);
    EXPECT_EQ(Of(simA, SimFrequency::Low, 169)[0].body, profile);

    std::vector<uint8_t> parcel = agentSession;
    parcel.insert(parcel.end(), {0xff, 0xff, 0xff, 0xff});  // sequence id -1
    for (float v : {99.0f, 49.0f, 101.0f, 51.0f}) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        parcel.insert(parcel.end(), b, b + 4);
    }
    parcel.push_back(0);  // no snap selection
    EXPECT_EQ(Of(simA, SimFrequency::Medium, 11)[0].body, parcel);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kMoneyBalanceRequest).size(), 1u);
}

TEST_F(Arrival, PieMenuClosingDeselectsOnlyWhenNothingIsEdited) {
    struct Case {
        uint32_t selected;
        uint32_t edited;
        uint32_t selectedAfter;
    };
    const Case cases[] = {{7, 0, 0}, {7, 7, 7}, {0, 0, 0}};
    for (const Case& c : cases) {
        state.selection.selectedLocalId = c.selected;
        state.selection.editLocalId = c.edited;
        state.selection.pieTargetLocalId = 9;
        OnPieMenuClosed(state);
        EXPECT_EQ(state.selection.selectedLocalId, c.selectedAfter);
        EXPECT_EQ(state.selection.pieTargetLocalId, 0u);
    }
}

}  // namespace
}  // namespace kt::session
