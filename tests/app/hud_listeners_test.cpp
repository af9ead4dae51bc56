// The heads-up display's listeners on headless documents driven by clicks through the context,
// and the settings apply with its once-a-second file write on a manual clock.
#include "app/hud_listeners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session/session_state.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"
#include "grid/test_simulator.h"

namespace kt::app {
namespace {

using kt::test::ClickElement;
using kt::test::ClickElementById;
using kt::test::ManualClock;

// The members build on each other in order: loop refers to state and listeners to loop. Keep that
// order, so that each is destroyed before what it was built from.
class HudListenersTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
    }
    void TearDown() override {
        // The context goes first; its elements detach from the still living listeners.
        RmlTest::TearDown();
        state.tasks.Shutdown();
    }
    // Loads the display's real document, where other tests use inline markup. The result is null
    // when loading fails, so callers assert on it. Update lays the page out, which clicks by
    // position depend on.
    Rml::ElementDocument* Hud() {
        Rml::ElementDocument* doc = context->LoadDocument("UI/hud.rml");
        if (doc) doc->Show();
        context->Update();
        return doc;
    }

    session::SessionState state;
    LoopState loop{state};
    HudListeners listeners{loop};
    std::vector<std::string> calls;
};

TEST_F(HudListenersTest, DockButtonsCallTheirCallbackAndTheBarItselfNothing) {
    // The fixed sizes make positions predictable: two buttons of 50 px at the left of a bar 600 px
    // wide leave its right part bare. The span inside the chat button gives a click a target that
    // is not the button itself.
    Rml::ElementDocument* doc = Load(
        "<div id='hud-bottom-bar' style='width: 600px; height: 60px;'>"
        "<button id='btn-inventory' style='display: inline-block; width: 50px; height: 40px;'>I"
        "</button><button id='btn-chat' style='display: inline-block; width: 50px; height: "
        "40px;'><span id='chat-icon' style='display: inline-block; width: 20px; height: 20px;'>"
        "C</span></button></div>");
    ASSERT_NE(doc, nullptr);
    listeners.dock.onInventory = [this] { calls.push_back("inventory"); };
    listeners.dock.onChat = [this] { calls.push_back("chat"); };
    listeners.Attach(doc);
    std::vector<std::string> bodyLog;
    rml_test::Recorder bodyListener(&bodyLog);
    doc->AddEventListener("click", &bodyListener);

    // The click lands on the span, so the action has to be found from the button around it.
    ASSERT_TRUE(ClickElementById(context, doc, "chat-icon"));
    EXPECT_EQ(calls, (std::vector<std::string>{"chat"}));
    EXPECT_TRUE(bodyLog.empty());  // stopped at the bar
    ASSERT_TRUE(ClickElementById(context, doc, "btn-inventory"));
    EXPECT_EQ(calls, (std::vector<std::string>{"chat", "inventory"}));
    // The bar's own background: no action, the click goes on.
    context->ProcessMouseMove(550, 30, 0);
    // The library makes a click from a press and a release over the same element, at the point of
    // the last mouse move.
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(bodyLog.empty());
    // The recorder is a local, while the document lives until TearDown. It has to come off before
    // the test returns, or the document would keep a pointer to a dead listener.
    doc->RemoveEventListener("click", &bodyListener);
}

TEST_F(HudListenersTest, AdvancedMenuTogglesAndAdminRequestHidesIt) {
    Rml::ElementDocument* hud = Hud();
    ASSERT_NE(hud, nullptr);
    int adminCalls = 0;
    listeners.menuBar.onAdmin = [&] { ++adminCalls; };
    listeners.Attach(hud);
    Rml::Element* dropdown = hud->GetElementById("menu-dropdown-advanced");
    ASSERT_NE(dropdown, nullptr);
    ASSERT_TRUE(dropdown->IsClassSet("hidden"));
    ASSERT_TRUE(ClickElementById(context, hud, "menu-advanced"));
    EXPECT_FALSE(dropdown->IsClassSet("hidden"));
    ASSERT_TRUE(ClickElementById(context, hud, "menu-advanced"));
    EXPECT_TRUE(dropdown->IsClassSet("hidden"));
    // The third click opens the menu again, so that the admin entry can be reached.
    ASSERT_TRUE(ClickElementById(context, hud, "menu-advanced"));
    // Lays out the reopened dropdown before the next click needs the position of an entry in it.
    context->Update();
    ASSERT_TRUE(ClickElementById(context, hud, "menu-request-admin"));
    EXPECT_EQ(adminCalls, 1);
    EXPECT_TRUE(dropdown->IsClassSet("hidden"));
}

TEST_F(HudListenersTest, StandSetsTheRequestAndMediaHomeWithoutEntryDoesNothing) {
    Rml::ElementDocument* hud = Hud();
    ASSERT_NE(hud, nullptr);
    std::vector<std::string> actions;
    // Stands in for the media player and notes the action, a space and the address. An action
    // without an address therefore leaves a trailing space, as in "reload ".
    loop.primMediaAction = [&](const Uuid&, int32_t, const std::string& action,
                               const std::string& url) {
        actions.push_back(action + " " + url);
        return true;
    };
    listeners.Attach(hud);
    // Both bars are shown by hand to give the clicks something to hit, since no per-frame work
    // runs here.
    hud->GetElementById("stand-bar")->SetProperty("visibility", "visible");
    hud->GetElementById("media-bar")->SetClass("visible", true);
    context->Update();
    ASSERT_TRUE(ClickElementById(context, hud, "btn-stand"));
    EXPECT_TRUE(loop.standUpRequested);

    const Uuid objectId = Uuid::FromString("0000002a-0000-0000-0000-000000000001");
    // The media buttons act on the face clicked last, here face 1 of this object.
    loop.lastMoapClick = MoapClick{objectId, 42, 1, glm::vec3(0.0f)};
    ASSERT_TRUE(ClickElementById(context, hud, "media-home"));
    EXPECT_TRUE(actions.empty());  // no media entry for the face
    MediaEntry entry;
    // The home address is looked up by object id and then by face, so this has to equal the face
    // in the click above.
    entry.face = 1;
    entry.homeUrl = "http://example.invalid/home";
    loop.objectMedia[objectId] = {entry};
    ASSERT_TRUE(ClickElementById(context, hud, "media-home"));
    ASSERT_TRUE(ClickElementById(context, hud, "media-reload"));
    EXPECT_EQ(actions, (std::vector<std::string>{"home http://example.invalid/home", "reload "}));
}

// The set-up call: the display's listeners are attached when it loads and reach the session's
// handlers; the settings window's changes reach the applier.
TEST_F(HudListenersTest, ConnectingTheShellWiresTheDisplayAndTheSettingsWindow) {
    SettingsApplier applier(loop);
    // Has to run before the display is attached, because it fills the two window callbacks that
    // the rest of the test calls in the session's place.
    ConnectShellToSession(state, listeners, applier);
    ASSERT_TRUE(state.windows.attachHudListeners);
    ASSERT_TRUE(state.windows.settingsChanged);
    Rml::ElementDocument* hud = Hud();
    ASSERT_NE(hud, nullptr);
    state.hudDocument = hud;
    state.windows.attachHudListeners(hud);

    state.parcelMedia.mediaUrl = "http://media.test/show";
    state.parcelMedia.mediaId = Uuid::FromString("0000002a-0000-0000-0000-0000000000aa");
    int closes = 0;
    // Counts how often the surface is closed. Switching media off has to close it exactly once.
    state.closeMediaSurface = [&] { ++closes; };
    ASSERT_TRUE(state.mediaEnabled);
    ASSERT_TRUE(ClickElementById(context, hud, "media-button"));
    EXPECT_FALSE(state.mediaEnabled);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(ClickElementById(context, hud, "media-button"));
    EXPECT_TRUE(state.mediaEnabled);

    settings::AppSettings next = state.settings;
    next.vsync = !next.vsync;
    // The live settings go in as the previous values, and the call itself replaces them with the
    // new ones.
    state.windows.settingsChanged(state.settings, next);
    EXPECT_TRUE(loop.swapchainRebuildRequested.load());
    EXPECT_EQ(state.settings.vsync, next.vsync);
    // The new values are in effect at once, but the file write is still waiting, as nothing has
    // called Pump or Flush.
    EXPECT_TRUE(applier.Pending());
    // The context owns the document and goes in TearDown, so the state must not keep pointing at
    // it.
    state.hudDocument = nullptr;
}

// Drives the applier without any document. Time moves only when a test advances the clock, and
// settings files go to a temporary folder.
class SettingsApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        // Tests in one process share the name, so whatever is left there is removed first.
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("settings_apply_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        state.settingsFolder = folder.string();
        loop.now = clock.NowFunction();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        state.tasks.Shutdown();
    }

    ManualClock clock;
    std::filesystem::path folder;
    session::SessionState state;
    LoopState loop{state};
    SettingsApplier applier{loop};
};

TEST_F(SettingsApplyTest, FiftyChangesInASecondWriteTheFileOnceWithTheLastValues) {
    std::vector<float> speaker;
    applier.setSpeakerVolume = [&](float v) { speaker.push_back(v); };
    settings::AppSettings previous = state.settings;
    // The changes come 19 ms apart, the last at 931 ms, and the loop ends at 950 ms, still inside
    // the second. Each new value becomes the previous one of the next change.
    for (int i = 1; i <= 50; ++i) {
        settings::AppSettings next = previous;
        next.masterVolume = static_cast<float>(i) / 100.0f;
        applier.OnSettingsChanged(previous, next);
        previous = next;
        clock.AdvanceMs(19);
        applier.Pump(clock.Now());
    }
    EXPECT_EQ(applier.WritesDone(), 0);
    EXPECT_FLOAT_EQ(state.settings.masterVolume, 0.5f);  // applied at once
    // Only the master volume changed: the speaker keeps the unchanged voice volume.
    ASSERT_EQ(speaker.size(), 50u);
    EXPECT_FLOAT_EQ(speaker.back(), 1.0f);
    // This brings the clock to 1050 ms. The write happens although the last change is only 119 ms
    // old, so later changes do not restart the wait.
    clock.AdvanceMs(100);
    applier.Pump(clock.Now());
    EXPECT_EQ(applier.WritesDone(), 1);
    std::string warning;
    EXPECT_FLOAT_EQ(settings::LoadSettings(folder, warning).masterVolume, 0.5f);
    // With nothing changed since the write, passing time alone must not cause another.
    clock.AdvanceMs(5000);
    applier.Pump(clock.Now());
    EXPECT_EQ(applier.WritesDone(), 1);
}

TEST_F(SettingsApplyTest, VsyncAndDevicesAndAFailedWrite) {
    int reconnects = 0;
    applier.reconnectVoice = [&] { ++reconnects; };
    settings::AppSettings next = state.settings;
    next.vsync = !next.vsync;
    next.audioOutputDevice = "Speakers";
    applier.OnSettingsChanged(state.settings, next);
    EXPECT_TRUE(loop.swapchainRebuildRequested.load());
    EXPECT_EQ(reconnects, 0);  // no parcel voice channel known
    applier.voiceChannelKnown = true;
    // Starts from the values already applied, so only the output device differs and the reconnect
    // can have no other cause.
    settings::AppSettings again = next;
    again.audioOutputDevice = "Headset";
    applier.OnSettingsChanged(next, again);
    EXPECT_EQ(reconnects, 1);

    // A folder that is a file: the write fails, is logged, the settings stay in effect.
    const std::filesystem::path file = folder / "not-a-folder";
    std::ofstream(file) << "x";
    state.settingsFolder = file.string();
    ::testing::internal::CaptureStdout();
    // Writes without waiting for the second to pass; the clock has not moved in this test.
    applier.Flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Settings] save failed: "), std::string::npos);
    EXPECT_EQ(state.settings.audioOutputDevice, "Headset");
    // Only successful writes are counted.
    EXPECT_EQ(applier.WritesDone(), 0);
}

}  // namespace
}  // namespace kt::app
