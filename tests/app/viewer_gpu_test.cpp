// The real viewer program on the X display, driven as a person drives it (pointer and keys
// through xdotool), against a loopback grid and a region simulator started here, with a
// private keyring. What is checked is what the simulator received, what the grid saw, the log
// file, saved_logins.json, the exit status and the screen.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <functional>
#include <list>
#include <thread>

#include "core/paths.h"
#include "msg/message_reader.h"
#include "rml/element_document.h"
#include "tests/core/temp_folder.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"
#include "grid/social_bodies.h"
#include "grid/test_grid.h"
#include "tests/support/test_keyring.h"
#include "grid/test_simulator.h"
#include "tests/support/viewer_process.h"
#include "tests/support/viewer_screen.h"
#include "tests/support/x_window.h"
#include "ui/modal_dialog.h"

namespace kt::app {
namespace {

using test::SimFrequency;
using test::TestSimulator;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 120s;  // a debug build with sanitizers on a software GPU

// Where a person would click: element centres of the shell's documents laid out at the window's
// size, by the same document library the viewer uses.
class ViewerTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        Rml::ElementDocument* login = context->LoadDocument("UI/login.rml");
        ASSERT_NE(login, nullptr);
        login->Show();
        context->Update();
        for (const char* id : {"first-name", "last-name", "password", "remember-row"}) {
            ASSERT_TRUE(test::ElementCentre(login->GetElementById(id), centres[id].first,
                                            centres[id].second))
                << id;
        }
        login->Hide();

        ASSERT_TRUE(grid.Start());
        sim.ActAsRegion(grid.Account().agentId, grid.Account().sessionId, "Ahern");
        grid.SetSimulator("127.0.0.1", sim.Port());
        grid.SetCapabilities({{"EventQueueGet", grid.EventQueueUrl()},
                              {"GetTexture", grid.Url("/cap/texture-secret-path")}});
    }

    test::ViewerProcess::Options Options(const std::string& appData = "") {
        test::ViewerProcess::Options o;
        o.program = KT_VIEWER_PROGRAM;
        o.buildDir = KT_BUILD_DIR;
        o.appData = appData;
        o.env["KELTO_LOGIN_URI"] = grid.LoginUri();
        return o;
    }

    // The modal dialog as the session shows it, so its buttons sit where the texts put them.
    void LayOutModalDialog(const std::string& title, const std::string& message, bool quitOnly) {
        Rml::ElementDocument* modal = context->LoadDocument("UI/modal.rml");
        ASSERT_NE(modal, nullptr);
        ui::ShowModalDialog(modal, title, message, quitOnly);
        context->Update();
        for (const char* id : {"modal-btn-ok", "modal-btn-quit"}) {
            std::pair<int, int> centre;
            if (test::ElementCentre(modal->GetElementById(id), centre.first, centre.second)) {
                centres[id] = centre;
            }
        }
        modal->Close();
        context->Update();
    }
    // Starts the program with no Secret Service and waits until its login screen is made.
    void StartWithoutKeyring(test::ViewerProcess& viewer) {
        test::ViewerProcess::Options o = Options();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = test::TestKeyring::kNoServiceBus;
        ASSERT_TRUE(viewer.Start(o));
        ASSERT_TRUE(viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout))
            << viewer.Log() << viewer.Output();
    }
    void Click(const char* id) {
        ASSERT_TRUE(test::XdoClick(centres[id].first, centres[id].second)) << id;
    }
    void TypeInto(const char* id, const std::string& text) {
        Click(id);
        ASSERT_TRUE(test::XdoType(text)) << id;
    }
    // The login screen is on the screen (its bar at the bottom), so typed keys reach it.
    void WaitForLoginScreen() {
        const std::array<uint8_t, 3> bar{0x1e, 0x24, 0x30};
        ASSERT_EQ(ScreenPixel(100, 700, bar), bar);
    }
    void FillAndSubmit(const std::string& password, bool clickRemember) {
        WaitForLoginScreen();
        TypeInto("first-name", grid.Account().first);
        TypeInto("last-name", grid.Account().last);
        TypeInto("password", password);
        if (clickRemember) Click("remember-row");
        ASSERT_TRUE(test::XdoKey("Return"));
    }
    bool WaitForSim(uint32_t number, int timeoutMs = 60000) {
        return sim.WaitForCount(SimFrequency::Low, number, 1, timeoutMs);
    }
    static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    static std::array<uint8_t, 3> ScreenPixel(int x, int y, const std::array<uint8_t, 3>& rgb) {
        return test::WaitForScreenPixel(x, y, rgb);
    }

    using Screen = render::testing::XwdScreen;
    // Polls the screen until `check` accepts it; a loaded machine draws a frame of the world
    // in seconds.
    static bool WaitForScreen(const std::function<bool(const Screen&)>& check) {
        return test::WaitForScreen(
            [&check](const Screen& s) { return s.width >= 1280 && s.height >= 720 && check(s); },
            120s);
    }
    static int Sum(const uint8_t* p) { return p[0] + p[1] + p[2]; }
    // The world is drawn (a bright sky where the loading document was dark) under the heads-up
    // display's dark top and bottom bars.
    static bool WorldWithHud(const Screen& s) {
        const int sky = Sum(s.Pixel(640, 120));
        const int water = Sum(s.Pixel(350, 400));
        const int topBar = Sum(s.Pixel(640, 16));
        const int bottomBar = Sum(s.Pixel(520, 712));
        return sky > 500 && water > 300 && topBar + 150 < sky && bottomBar + 150 < water;
    }
    // Pixels of the chat overlay's first line that are far bluer than the sky or water behind
    // it (the agents' sender colour).
    static int OverlayTextPixels(const Screen& s) {
        int n = 0;
        for (int y = 630; y < 660; ++y) {
            for (int x = 12; x < 532; ++x) {
                const uint8_t* p = s.Pixel(x, y);
                if (p[2] - p[0] > 120) ++n;
            }
        }
        return n;
    }
    // Writes the screen as it is now to `name` in the test's temporary folder (to look at).
    static void SaveScreen(const std::string& name) {
        Screen screen;
        if (test::GrabScreen(screen)) test::SaveScreenPng(screen, ::testing::TempDir() + name);
    }

    std::map<std::string, std::pair<int, int>> centres;
    test::TestGrid grid;
    TestSimulator sim;
};

class ViewerKeyringTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        ASSERT_TRUE(keyring.Start());
    }
    test::ViewerProcess::Options Options(const std::string& appData = "") {
        test::ViewerProcess::Options o = ViewerTest::Options(appData);
        for (const auto& [k, v] : keyring.Env()) o.env[k] = v;
        return o;
    }
    test::TestKeyring keyring;
};

TEST_F(ViewerKeyringTest, LogsInJoinsTheRegionAndShutsDownCleanly) {
    test::TempFolder appData;
    test::ViewerProcess viewer;
    ASSERT_TRUE(viewer.Start(Options(appData.path().string())));
    ASSERT_TRUE(viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout))
        << viewer.Log() << viewer.Output();
    FillAndSubmit(grid.Account().password, true);

    ASSERT_TRUE(WaitForSim(TestSimulator::kUseCircuitCode)) << viewer.Log();
    const test::SimMessage use =
        sim.ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode)[0];
    msg::MessageReader reader(use.body);
    EXPECT_EQ(reader.ReadU32(), 987654321u);
    EXPECT_EQ(reader.ReadUuid(), grid.Account().sessionId);
    EXPECT_EQ(reader.ReadUuid(), grid.Account().agentId);
    for (uint32_t number : {TestSimulator::kCompleteAgentMovement, TestSimulator::kAgentThrottle,
                            TestSimulator::kRegionHandshakeReply}) {
        EXPECT_TRUE(WaitForSim(number)) << number;
    }
    EXPECT_TRUE(grid.WaitForPolls(1, 60000ms));
    EXPECT_GE(grid.HeldPolls(), 1u) << "the event queue's long poll waits at the grid";

    // The region's arrival took the loading document away: the world shows under the heads-up
    // display.
    EXPECT_TRUE(WaitForScreen([](const Screen& s) { return WorldWithHud(s); })) << viewer.Log();

    ASSERT_TRUE(viewer.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(60s, &status)) << viewer.Log();
    EXPECT_EQ(ExitCode(status), 0) << viewer.Log();
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).size(), 1u);

    const std::string log = viewer.Log();
    EXPECT_EQ(log.rfind("RodarEzaded logging initialized to " + viewer.LogPath() + "\n", 0), 0u);
    EXPECT_NE(log.find("Circuit: Clean logout confirmed by simulator."), std::string::npos);
    EXPECT_NE(log.find("Shutting down...\n"), std::string::npos);
    const std::string origin = "http://127.0.0.1:" + std::to_string(grid.Server().Port());
    EXPECT_NE(log.find("Capabilities OK. GetTexture=" + origin + "\n"), std::string::npos);
    for (const std::string& secret :
         {grid.Account().sessionId.ToString(), grid.Account().secureSessionId.ToString(),
          grid.Account().password, grid.Account().passwordDigest.substr(3), std::string("/cap/")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    struct stat st {};
    ASSERT_EQ(::stat(viewer.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string dump = test::ReadFile(viewer.WorkDir() + "/vma_stats_dump.json");
    EXPECT_TRUE(test::AllocationDumpNothingLive(dump)) << dump;

    const std::string savedPath = appData.path().string() + "/RodarEzaded/saved_logins.json";
    ASSERT_EQ(::stat(savedPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string saved = test::ReadFile(savedPath);
    const std::string head =
        "{\n  \"last_account\": \"Test Resident\",\n  \"accounts\": [\n    {\n"
        "      \"first_name\": \"Test\",\n      \"last_name\": \"Resident\",\n"
        "      \"password\": \"ktsec1:";
    EXPECT_EQ(saved.substr(0, head.size()), head) << saved;
    EXPECT_NE(saved.find("\",\n      \"remember_password\": true\n    }\n  ]\n}\n"),
              std::string::npos)
        << saved;
    EXPECT_EQ(saved.find(grid.Account().password), std::string::npos);

    // A second start fills the form from the saved login: Return alone logs in.
    sim.ClearReceived();
    test::ViewerProcess again;
    ASSERT_TRUE(again.Start(Options(appData.path().string())));
    ASSERT_TRUE(again.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout)) << again.Log();
    WaitForLoginScreen();
    Click("password");
    ASSERT_TRUE(test::XdoKey("Return"));
    ASSERT_TRUE(WaitForSim(TestSimulator::kUseCircuitCode)) << again.Log();
    ASSERT_TRUE(again.Signal(SIGTERM));
    ASSERT_TRUE(again.WaitExit(60s, &status));
    EXPECT_EQ(ExitCode(status), 0) << again.Log();
}

TEST_F(ViewerTest, WrongPasswordKeepsTheLoginScreenAndQuitOnItSendsNothing) {
    test::ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(StartWithoutKeyring(viewer));
    FillAndSubmit("wrong", false);
    ASSERT_TRUE(viewer.WaitForLog(
        std::string("Login failed. reason=key message=") + test::TestGrid::kRefusalMessage + "\n",
        60s))
        << viewer.Log();
    // The overlay covers the splash area's middle with its panel.
    EXPECT_EQ(ScreenPixel(640, 250, {0x1e, 0x24, 0x30}),
              (std::array<uint8_t, 3>{0x1e, 0x24, 0x30}));
    ASSERT_TRUE(viewer.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(60s, &status)) << viewer.Log();
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_TRUE(sim.Received().empty());
    EXPECT_FALSE(std::filesystem::exists(viewer.WorkDir() + "/vma_stats_dump.json"));
    EXPECT_EQ(viewer.Log().find("Shutting down..."), std::string::npos);
}

TEST_F(ViewerTest, NoSecretServiceLogsInWithoutRememberingThePassword) {
    test::ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(StartWithoutKeyring(viewer));
    FillAndSubmit(grid.Account().password, true);
    ASSERT_TRUE(WaitForSim(TestSimulator::kUseCircuitCode)) << viewer.Log();
    const std::string line = "[SavedLogins] No secret service; passwords are not remembered.\n";
    const std::string log = viewer.Log();
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
    const std::string saved = test::ReadFile(viewer.AppData() + "/RodarEzaded/saved_logins.json");
    EXPECT_NE(saved.find("\"password\": \"\",\n      \"remember_password\": true"),
              std::string::npos)
        << saved;
    ASSERT_TRUE(viewer.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(60s, &status));
    EXPECT_EQ(ExitCode(status), 0);
}

TEST_F(ViewerTest, KickShowsLoggedOutAndQuitEndsWithoutLogout) {
    test::ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(StartWithoutKeyring(viewer));
    FillAndSubmit(grid.Account().password, false);
    ASSERT_TRUE(WaitForSim(TestSimulator::kRegionHandshakeReply)) << viewer.Log();

    const std::string reason = "<b>x</b> duplicate login";
    LayOutModalDialog("Logged Out", "You have been logged out: " + reason, true);
    ASSERT_EQ(centres.count("modal-btn-ok"), 0u) << "a quit-only dialog hides OK";
    constexpr uint32_t kKickUser = 163;
    sim.Send(SimFrequency::Low, kKickUser, TestSimulator::KickUserBody(reason, true), true);
    ASSERT_TRUE(viewer.WaitForLog("Kicked from simulator: " + reason + "\n", 60s)) << viewer.Log();
    // The dialog's panel is up and the session goes on behind it until Quit is pressed.
    const std::array<uint8_t, 3> panel{0x1e, 0x24, 0x30};
    EXPECT_EQ(ScreenPixel(640, 250, panel), panel) << viewer.Log();
    EXPECT_TRUE(viewer.Running());
    Click("modal-btn-quit");
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(60s, &status)) << viewer.Log();
    EXPECT_EQ(ExitCode(status), 0) << viewer.Log();
    EXPECT_TRUE(sim.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).empty());
    EXPECT_NE(viewer.Log().find("Shutting down...\n"), std::string::npos);
    EXPECT_TRUE(
        test::AllocationDumpNothingLive(test::ReadFile(viewer.WorkDir() + "/vma_stats_dump.json")));
}

TEST_F(ViewerTest, FatalStartUpFailuresEndWithTheirBoxAndStatusOne) {
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::set<std::string> leaveOut;
        std::string line;
        bool deviceMade;  // the allocator's dump is written only when there was a device
    } cases[] = {
        // The window is made for Vulkan: without any driver the display library refuses the
        // window itself, before a device is looked for.
        {"no Vulkan driver",
         {{"VK_ICD_FILENAMES", "/nonexistent.json"}},
         {},
         "[FATAL] Window Creation Failed: Failed to create SDL2 window.\n\nPlease verify "
         "graphics drivers and Vulkan support.\n",
         false},
        {"no login document",
         {},
         {"UI/login.rml"},
         "[FATAL] UI Load Error: Failed to load UI/login.rml.\n\nPlease verify that the UI folder "
         "is present.\n",
         true},
        {"no terrain shader",
         {},
         {"Shaders/terrain.vert.spv"},
         "[FATAL] Pipeline Creation Failed: Failed to create terrain graphics pipeline.\n\nPlease "
         "verify that Shaders/terrain.vert.spv and Shaders/terrain.frag.spv exist and match GPU "
         "capabilities.\n",
         true},
    };
    for (const auto& c : cases) {
        test::ViewerProcess viewer;
        test::ViewerProcess::Options o = Options();
        for (const auto& [k, v] : c.env) o.env[k] = v;
        o.leaveOut = c.leaveOut;
        ASSERT_TRUE(viewer.Start(o)) << c.what;
        int status = 0;
        ASSERT_TRUE(viewer.WaitExit(kStartTimeout, &status)) << c.what;
        EXPECT_EQ(ExitCode(status), 1) << c.what << "\n" << viewer.Log();
        EXPECT_NE(viewer.Log().find(c.line), std::string::npos) << c.what << "\n" << viewer.Log();
        // A fatal exit releases what start-up made: the dump counts no live allocation.
        const std::string dump = test::ReadFile(viewer.WorkDir() + "/vma_stats_dump.json");
        if (c.deviceMade) {
            EXPECT_TRUE(test::AllocationDumpNothingLive(dump)) << c.what << "\n" << dump;
        } else {
            EXPECT_TRUE(dump.empty()) << c.what;
        }
    }
}

TEST_F(ViewerTest, MissingEditHandleShadersOnlySwitchThemOff) {
    test::ViewerProcess viewer;
    test::ViewerProcess::Options o = Options();
    o.leaveOut = {"Shaders/gizmo.vert.spv"};
    ASSERT_TRUE(viewer.Start(o));
    ASSERT_TRUE(viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout)) << viewer.Log();
    EXPECT_NE(viewer.Log().find("Edit handles disabled (gizmo pipeline unavailable).\n"),
              std::string::npos);
    // The login bar is drawn.
    EXPECT_EQ(ScreenPixel(100, 700, {0x1e, 0x24, 0x30}),
              (std::array<uint8_t, 3>{0x1e, 0x24, 0x30}));
    ASSERT_TRUE(viewer.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(60s, &status));
    EXPECT_EQ(ExitCode(status), 0);
}

// After the arrival the loading document is gone: the world (sky and water) shows with the
// heads-up display over it; a chat line from the region shows in the display's chat overlay;
// the session ends in order with nothing left on the device.
TEST_F(ViewerTest, EntersTheWorldAndShowsWhatTheRegionSays) {
    test::ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(StartWithoutKeyring(viewer));
    FillAndSubmit(grid.Account().password, false);
    ASSERT_TRUE(viewer.WaitForLog("Circuit established.", 120s)) << viewer.Log();
    ASSERT_TRUE(WaitForScreen([](const Screen& s) { return WorldWithHud(s); })) << viewer.Log();
    ASSERT_TRUE(WaitForScreen([](const Screen& s) { return OverlayTextPixels(s) == 0; }))
        << "no chat line yet";

    test::SimChat chat;
    chat.fromName = "Ahern Greeter";
    chat.sourceId = Uuid::FromString("12345678-0000-0000-0000-000000000001");
    chat.ownerId = chat.sourceId;
    chat.message = "Welcome to Ahern";
    sim.Send(SimFrequency::Low, test::kLowChatFromSimulator, test::ChatFromSimulatorBody(chat),
             true);
    ASSERT_TRUE(viewer.WaitForLog("[Chat] Ahern Greeter: Welcome to Ahern\n", 60s)) << viewer.Log();
    // The sender's name in the agents' blue on the overlay line.
    EXPECT_TRUE(WaitForScreen([](const Screen& s) { return OverlayTextPixels(s) >= 20; }));
    SaveScreen("viewer_world_chat.png");

    ASSERT_TRUE(viewer.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(120s, &status)) << viewer.Log();
    EXPECT_EQ(ExitCode(status), 0) << viewer.Log();
    EXPECT_EQ(sim.ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).size(), 1u);
    const std::string log = viewer.Log();
    size_t at = 0;
    for (const char* line : {"Shutting down...\n", "[EventQueue] stopped\n",
                             "Circuit: LogoutRequest sent", "Clean logout confirmed"}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << log;
        at = next;
    }
    EXPECT_TRUE(
        test::AllocationDumpNothingLive(test::ReadFile(viewer.WorkDir() + "/vma_stats_dump.json")));
}

// A setting changed moments before the window is closed (the talk lock on the heads-up display)
// is in settings.json afterwards: the shutdown writes what the once-a-second save had not yet.
TEST_F(ViewerTest, ASettingChangedJustBeforeClosingTheWindowIsSaved) {
    Rml::ElementDocument* hud = context->LoadDocument("UI/hud.rml");
    ASSERT_NE(hud, nullptr);
    hud->Show();
    context->Update();
    std::pair<int, int> lock;
    ASSERT_TRUE(
        test::ElementCentre(hud->GetElementById("btn-voice-lock"), lock.first, lock.second));
    hud->Close();
    context->Update();

    test::ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(StartWithoutKeyring(viewer));
    FillAndSubmit(grid.Account().password, false);
    ASSERT_TRUE(WaitForScreen([](const Screen& s) { return WorldWithHud(s); })) << viewer.Log();
    const std::string settingsPath = viewer.AppData() + "/RodarEzaded/" +
                                     MakeUserFolderName(grid.Account().first, grid.Account().last) +
                                     "/settings.json";
    ASSERT_NE(test::ReadFile(settingsPath).find("\"voiceLocked\": false"), std::string::npos)
        << "the first run's settings: " << test::ReadFile(settingsPath);

    // The click and the close reach the program in this order, so one frame can see both.
    ASSERT_TRUE(test::XdoClick(lock.first, lock.second));
    ASSERT_TRUE(test::CloseWindowsOf(viewer.Pid())) << "the program's window was not found";
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(120s, &status)) << viewer.Log();
    EXPECT_EQ(ExitCode(status), 0) << viewer.Log();
    const std::string saved = test::ReadFile(settingsPath);
    EXPECT_NE(saved.find("\"voiceLocked\": true"), std::string::npos)
        << "the talk lock switched on just before quitting was lost from settings.json:\n"
        << saved << viewer.Log();
}

}  // namespace
}  // namespace kt::app
