/*
 * Checks what follows when a region reports that the agent has arrived: heading and camera,
 * settings, windows and requests. Plain TEST cases work on a bare SessionState; the Arrival
 * fixture adds a user directory, an interface context and a document loader, and its tests send
 * arrivals through a simulated region with Arrive. Part of the work belongs to the first arrival
 * alone, so some tests arrive twice and check that the second one asks for the parcel again yet
 * leaves settings, windows and callbacks as they are. Stdout is captured because progress is
 * reported there.
 */
#include "session/arrival.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "core/settings.h"
#include "session/appearance_request.h"
#include "session/window_wiring.h"
#include "ui/about_floater.h"
#include "ui/app_url.h"
#include "ui/chat_floater.h"
#include "ui/edit_floater.h"
#include "ui/groups_floater.h"
#include "ui/inventory_floater.h"
#include "ui/pay_floater.h"
#include "ui/people_floater.h"
#include "ui/script_editor_floater.h"
#include "ui/settings_floater.h"
#include "ui/world_map_floater.h"
#include "tests/session/session_world.h"
#include "ui/pie_menu.h"

namespace kt::session {
namespace {

using namespace testing;
using test::RecordedRequest;

// Viewer message numbers (Low) these tests read.
inline constexpr uint32_t kGenericMessage = 261;
inline constexpr uint32_t kMapBlockRequest = 407;
inline constexpr uint32_t kTeleportLocationRequest = 63;
inline constexpr uint32_t kAvatarPropertiesRequest = 169;

TEST(ArrivalLookAt, HeadingAndCameraFollowTheLookAtRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        bool firstRun;
        glm::dvec3 login;
        glm::vec3 arrival;
        float heading;
    };
    // A look-at that is all zeros or holds a value that is not a number does not count. The
    // login's comes first while useLoginLookAtOnce is set, otherwise the arrival's; the other one
    // is the fallback, and with neither the heading is 0. Headings are degrees from +x towards +y,
    // so {0, 1, 0} gives 90 and {0, -1, 0} gives -90.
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
        // A new state for each case, since an arrival clears useLoginLookAtOnce.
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
        // The factor is pi / 180, degrees to radians. The camera sits 3.5 behind the agent,
        // against its heading, and 1.8 above it: at heading 90 that is (100, 46.5, 21.8), at -90
        // it is (100, 53.5, 21.8).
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
    // One infinite component is enough to keep the whole position from the camera, even though y,
    // z and the look-at are usable.
    m.position = {std::numeric_limits<float>::infinity(), 1.0f, 1.0f};
    m.lookAt = {1, 0, 0};
    ::testing::internal::CaptureStdout();
    OnAgentMovementComplete(state, m);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.camera.position, before);
    EXPECT_TRUE(std::isfinite(state.agentHeading));
}

// Gives each test its own user directory and connects the state to the interface context. The
// directory starts empty, so a settings file found after an arrival was written by that arrival.
class Arrival : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // Process id and test name keep tests that run side by side from sharing a settings file.
        userDir = std::filesystem::temp_directory_path() /
                  ("kt_session_user_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that ended early could have left a directory of the same name, with its
        // settings file inside.
        std::filesystem::remove_all(userDir);
        std::filesystem::create_directories(userDir);
        state.userDataDir = userDir;
        state.appDataDir = userDir;
        state.uiContext = context;
        // Passes the load on unchanged and counts it, so a test can tell that a second arrival
        // loads nothing more.
        state.loadDocument = [this](const std::string& path) {
            ++documentLoads;
            return context->LoadDocument(path);
        };
    }
    void TearDown() override {
        // The windows go before the base class takes its world down, and the directory goes last.
        state.floaters.Reset();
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
    ASSERT_NE(state.floaters.pieMenu, nullptr);
    EXPECT_TRUE(state.floaters.pieMenu->onHidden);

    // The second arrival: settings are not read again, the display not loaded again, no second
    // window, but the region name and the parcel follow.
    settings::AppSettings changed = saved;
    // The file now has vsync off while the running settings have it on, so a second read would
    // show in state.settings.vsync below.
    changed.vsync = false;
    ASSERT_TRUE(settings::SaveSettings(userDir.string(), changed, warning));
    ui::PieMenu* pie = state.floaters.pieMenu.get();
    // Both are set by hand, and the HUD takes them over on the next arrival: the name becomes
    // Beta, and level 250 shows the god indicator and turns the menu entry into Leave Admin
    // Status.
    state.regionName = "Beta";
    state.godLevel = 250;
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA, {10, 20, 30}, {0, 1, 0});
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Contains(out, "[Settings]")) << out;
    EXPECT_TRUE(state.settings.vsync);
    EXPECT_EQ(documentLoads, 1);
    EXPECT_EQ(state.floaters.pieMenu.get(), pie);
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
    // The 32 bytes that both bodies below open with: agent id, then session id.
    std::vector<uint8_t> agentSession(kAgent.bytes, kAgent.bytes + 16);
    agentSession.insert(agentSession.end(), kSession.bytes, kSession.bytes + 16);

    // The third id names the avatar asked about, here the agent itself, which makes 48 bytes.
    std::vector<uint8_t> profile = agentSession;
    profile.insert(profile.end(), kAgent.bytes, kAgent.bytes + 16);
    EXPECT_EQ(Of(simA, SimFrequency::Low, 169)[0].body, profile);

    std::vector<uint8_t> parcel = agentSession;
    parcel.insert(parcel.end(), {0xff, 0xff, 0xff, 0xff});  // sequence id -1
    // West, south, east and north of a box reaching 1 to each side of the agent at (100, 50). With
    // 32 bytes of ids, 4 of sequence id, these 16 and the snap byte, the body is 53 bytes long.
    for (float v : {99.0f, 49.0f, 101.0f, 51.0f}) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        parcel.insert(parcel.end(), b, b + 4);
    }
    parcel.push_back(0);  // no snap selection
    EXPECT_EQ(Of(simA, SimFrequency::Medium, 11)[0].body, parcel);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kMoneyBalanceRequest).size(), 1u);
}

TEST_F(Arrival, FirstArrivalAppearanceRequestFollowsTheCurrentOutfitVersion) {
    HttpTestServer grid;
    ASSERT_TRUE(grid.Start());
    grid.Reply("/cap/appearance", MakeReply(200, "<llsd><map/></llsd>"));
    state.updateAvatarAppearanceUrl = grid.Url("/cap/appearance");
    inv::InventoryFolder outfit;
    outfit.typeDefault = kCurrentOutfitFolderType;
    outfit.version = 7;
    inv::InventoryFolder other;
    other.typeDefault = 8;
    other.version = 3;
    // The outfit folder stands second, so taking the first folder would send version 3. The choice
    // has to go by typeDefault.
    state.loginResponse.inventorySkeleton = {other, outfit};
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA);
    ASSERT_TRUE(grid.WaitForRequests(1, std::chrono::seconds(5)));
    // A request reaching the grid does not mean its reply has been handled. The result line needs
    // the reply's status, so the output is collected only once the tasks are idle.
    ASSERT_TRUE(state.tasks.WaitIdle(8000));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<RecordedRequest> posts = grid.RequestsTo("/cap/appearance");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "<llsd><map><key>cof_version</key><integer>7</integer></map></llsd>");
    EXPECT_TRUE(Contains(out, "[UpdateAvatarAppearance] cof_version=7 success=1 status=200\n"))
        << out;
}

TEST(AppearanceRequest, OnlyAUsableOutfitVersionAndOneRequestAtATime) {
    struct Case {
        const char* name;
        bool url;
        int8_t type;
        int32_t version;
        bool started;
    };
    // Version 0 is usable and -1 is not. Without an outfit folder or a capability URL the call
    // returns false and starts nothing.
    const Case cases[] = {
        {"outfit folder version 0", true, kCurrentOutfitFolderType, 0, true},
        {"negative version", true, kCurrentOutfitFolderType, -1, false},
        {"no outfit folder", true, 8, 5, false},
        {"no capability", false, kCurrentOutfitFolderType, 4, false},
    };
    HttpTestServer grid;
    ASSERT_TRUE(grid.Start());
    ScriptedReply held = MakeReply(200, "<llsd/>");
    // With the reply held back, the first request is still running when the second call is made,
    // so it is the in-flight flag that makes that call return false.
    held.stallBeforeHeaders = true;
    grid.Reply("/cap/appearance", held);
    for (const Case& c : cases) {
        SessionState state;
        if (c.url) state.updateAvatarAppearanceUrl = grid.Url("/cap/appearance");
        inv::InventoryFolder folder;
        folder.typeDefault = c.type;
        folder.version = c.version;
        state.loginResponse.inventorySkeleton = {folder};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(RequestAvatarAppearance(state), c.started) << c.name;
        if (c.started) {
            // The grid holds the first: a second arrival sends nothing more.
            EXPECT_FALSE(RequestAvatarAppearance(state)) << c.name;
        }
        // The grid has not replied yet, so Shutdown has to end the waiting request by itself. The
        // flag must be down afterwards, or it would block later requests.
        state.tasks.Shutdown();
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(state.appearanceRequestInFlight->load()) << c.name;
    }
    grid.ReleaseStalled();
}

TEST_F(Arrival, FirstArrivalCreatesEveryWindowOnceWithItsCallbacks) {
    const Uuid buddy1 = Uuid::FromString("00000000-0000-0000-0000-0000000b0001");
    const Uuid buddy2 = Uuid::FromString("00000000-0000-0000-0000-0000000b0002");
    // The middle entry has a null id and gets no request, so three buddies lead to two messages.
    state.loginResponse.buddyList = {{buddy1, 1, 3}, {Uuid(), 0, 0}, {buddy2, 1, 1}};
    GroupMembership group;
    group.groupId = Uuid::FromString("00000000-0000-0000-0000-00000000a001");
    group.name = "Builders";
    state.loginResponse.groups = {group};
    state.loginResponse.activeGroupId = group.groupId;
    state.moneyBalance = 42;
    state.moneyBalanceKnown = true;
    std::vector<std::pair<bool, bool>> forwarded;  // (previous vsync, current vsync)
    state.windows.settingsChanged = [&](const settings::AppSettings& previous,
                                        const settings::AppSettings& current) {
        forwarded.push_back({previous.vsync, current.vsync});
    };

    ::testing::internal::CaptureStdout();
    // Handle 0: the world map starts on cell (1000, 1000).
    Arrive(simA, 0, {128, 64, 25}, {1, 0, 0});
    ::testing::internal::GetCapturedStdout();
    SessionFloaters& f = state.floaters;
    ASSERT_NE(f.inventory, nullptr);
    ASSERT_NE(f.scriptEditor, nullptr);
    ASSERT_NE(f.edit, nullptr);
    ASSERT_NE(f.pieMenu, nullptr);
    ASSERT_NE(f.worldMap, nullptr);
    ASSERT_NE(f.chat, nullptr);
    ASSERT_NE(f.people, nullptr);
    ASSERT_NE(f.groups, nullptr);
    ASSERT_NE(f.about, nullptr);
    ASSERT_NE(f.pay, nullptr);
    ASSERT_NE(f.settings, nullptr);
    // The list type is written out because the get() calls return pointers to different classes,
    // from which no common type is deduced. These windows are made on arrival but stay hidden
    // until opened.
    for (ui::Floater* w : std::initializer_list<ui::Floater*>{
             f.inventory.get(), f.scriptEditor.get(), f.edit.get(), f.worldMap.get(), f.chat.get(),
             f.people.get(), f.groups.get(), f.about.get(), f.pay.get(), f.settings.get()}) {
        EXPECT_NE(w->GetDocument(), nullptr) << w->GetName();
        EXPECT_FALSE(w->IsVisible()) << w->GetName();
    }
    // The balance was known before the pay window existed, so the new window has to be given it
    // instead of waiting for the next balance message.
    EXPECT_TRUE(f.pay->IsBalanceKnown());
    // A crossing or teleport hands the new region's inventory capability to the window.
    EXPECT_TRUE(state.windows.inventorySetFetchCapability);
    EXPECT_TRUE(f.settings->GetSettings().micMuted);

    // One online-notification request per buddy with an id.
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kGenericMessage, 2));
    // The pause gives an unwanted third request time to arrive before the exact count is checked.
    Settle(50);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kGenericMessage).size(), 2u);

    // The map's search asks the entry cell; its teleport button sends the request.
    f.worldMap->onSearchRegion("");
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kMapBlockRequest, 1));
    test::SimMapBlockRequest block;
    ASSERT_TRUE(TestSimulator::ReadMapBlockRequest(
        Of(simA, SimFrequency::Low, kMapBlockRequest)[0].body, block));
    EXPECT_EQ(block.minX, 1000);
    EXPECT_EQ(block.minY, 1000);
    ::testing::internal::CaptureStdout();
    f.worldMap->onTeleport(kHandleC, {1, 2, 3});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kTeleportLocationRequest, 1));
    EXPECT_TRUE(state.loadingDocument->IsVisible());

    // People's profile action goes to the link dispatcher; teleport actions are not installed.
    ui::KgUrlDispatcher& links = ui::KgUrlDispatcher::Instance();
    Uuid profiled;
    links.onOpenProfile = [&](const Uuid& id, const std::string&) { profiled = id; };
    f.people->onOpenProfile(buddy2, "Buddy Two");
    // The dispatcher is one shared instance that outlives this test, while the lambda refers to
    // the local profiled, so it has to be taken out again here.
    links.onOpenProfile = nullptr;
    EXPECT_EQ(profiled, buddy2);
    EXPECT_FALSE(links.onTeleport);
    EXPECT_FALSE(f.people->onTeleportTo);

    // The settings window's changes reach the shell, previous first.
    settings::AppSettings previous = state.settings;
    settings::AppSettings next = previous;
    next.vsync = !previous.vsync;
    // Calls the window's own callback directly. Its wiring has to pass both values on to
    // state.windows.settingsChanged, where the lambda above records them.
    f.settings->onSettingsChanged(previous, next);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0], std::make_pair(previous.vsync, next.vsync));

    // A second arrival makes no second window and keeps the callbacks it finds.
    ui::ChatFloater* chat = f.chat.get();
    ui::WorldMapFloater* map = f.worldMap.get();
    bool replacedTeleportKept = false;
    // Puts a marker in place of the wired callback. If the second arrival wired the map again, the
    // marker would be overwritten and the flag would stay false.
    f.worldMap->onTeleport = [&](uint64_t, const glm::vec3&) { replacedTeleportKept = true; };
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA, {10, 20, 30}, {0, 1, 0});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.chat.get(), chat);
    EXPECT_EQ(f.worldMap.get(), map);
    f.worldMap->onTeleport(kHandleC, {1, 2, 3});
    EXPECT_TRUE(replacedTeleportKept);
    Settle(50);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kGenericMessage).size(), 2u)
        << "buddies are asked about once";
}

TEST_F(Arrival, DockCallbacksToggleTheirWindows) {
    ::testing::internal::CaptureStdout();
    Arrive(simA, kHandleA);
    ::testing::internal::GetCapturedStdout();
    HudCallbacks hud = MakeHudCallbacks(state);
    SessionFloaters& f = state.floaters;
    struct Case {
        const char* name;
        std::function<void()> call;
        ui::Floater* window;
    };
    // The labels count from 1, the dock array from 0. Two controls lead to the same chat window,
    // so either one can close what the other opened.
    const Case cases[] = {
        {"dock 1: inventory", hud.dock[0], f.inventory.get()},
        {"dock 2: world map", hud.dock[1], f.worldMap.get()},
        {"dock 3: chat", hud.dock[2], f.chat.get()},
        {"quick chat button: chat", hud.quickChatButton, f.chat.get()},
        {"dock 4: settings", hud.dock[3], f.settings.get()},
    };
    for (const Case& c : cases) {
        // Calling an empty std::function throws, so a missing callback is reported here by its
        // name instead.
        ASSERT_TRUE(c.call) << c.name;
        // Compared with the state before the call, so a row does not rely on the window starting
        // hidden. The second call puts it back for the next row, which may use the same window.
        const bool before = c.window->IsVisible();
        c.call();
        EXPECT_NE(c.window->IsVisible(), before) << c.name;
        c.call();
        EXPECT_EQ(c.window->IsVisible(), before) << c.name;
    }

    // Groups: shown, it asks for the agent's own profile (the reply lists the groups); hidden,
    // nothing.
    const size_t before = Of(simA, SimFrequency::Low, kAvatarPropertiesRequest).size();
    ASSERT_TRUE(hud.dock[6]);
    hud.dock[6]();
    EXPECT_TRUE(f.groups->IsVisible());
    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kAvatarPropertiesRequest, before + 1));
    hud.dock[6]();
    EXPECT_FALSE(f.groups->IsVisible());
    // Hiding must send nothing, so there is a pause in which a wrong request could still show up
    // before the count.
    Settle(50);
    EXPECT_EQ(Of(simA, SimFrequency::Low, kAvatarPropertiesRequest).size(), before + 1);
}

TEST(WindowWiring, ASessionWithoutAnInterfaceMakesNoWindows) {
    // Unlike in the fixture, neither uiContext nor loadDocument is set. The arrival then makes no
    // windows, and the HUD callbacks below have to cope with null window pointers.
    SessionState state;
    msg::AgentMovementCompleteMsg m;
    m.position = {1, 2, 3};
    m.lookAt = {1, 0, 0};
    ::testing::internal::CaptureStdout();
    OnAgentMovementComplete(state, m);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.floaters.chat, nullptr);
    EXPECT_EQ(state.floaters.pieMenu, nullptr);
    HudCallbacks hud = MakeHudCallbacks(state);
    hud.dock[1]();  // nothing to toggle, nothing happens
    hud.dock[6]();
}

}  // namespace
}  // namespace kt::session
