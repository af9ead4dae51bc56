/*
 * Checks what a login session's set-up does, at two levels. The first tests feed a map of
 * capabilities straight to ApplySeedCapabilities and compare the log and the session state it
 * leaves. The others wire a whole session in the fixture's SetUp, connect its root circuit to a
 * simulated region on this machine, and drive main loop iterations by hand until the expected
 * effect shows. They then send events to the heads-up display's elements and read the outcome from
 * the session state or from what the simulator received.
 */
#include "app/session_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "app/main_loop.h"
#include "msg/circuit.h"
#include "rml/element_document.h"
#include "rml/form_controls.h"
#include "rml/input.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "ui/settings_floater.h"
#include "tests/core/temp_folder.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"
#include "grid/social_bodies.h"
#include "grid/test_simulator.h"
#include "tests/support/wait_for.h"

namespace kt::app {
namespace {

// Returns the log of one application; the URLs handed on are left in `state` for the caller to
// check.
std::string Apply(const std::map<std::string, std::string>& caps, session::SessionState& state) {
    std::ostringstream log;
    ApplySeedCapabilities(caps, state, log);
    return log.str();
}

const std::string kHost = "http://127.0.0.1:8123";

// The URLs carry paths and a query on purpose: the log may show only scheme, host and port, while
// the session must get each URL whole.
TEST(SeedCapabilitiesTest, EveryCapabilityIsLoggedByItsOriginAndHandedOn) {
    session::SessionState state;
    const std::map<std::string, std::string> caps = {
        {"GetTexture", kHost + "/cap/aaaa-texture"},
        {"GetMesh2", kHost + "/cap/bbbb-mesh?x=1"},
        {"ViewerAsset", kHost + "/cap/asset"},
        {"UpdateScriptTask", kHost + "/cap/st"},
        {"WebFetchInventoryDescendents", kHost + "/cap/inv"},
        {"ExtEnvironment", kHost + "/cap/env"},
        {"VoiceSignalingRequest", kHost + "/cap/voice"},
    };
    const std::string log = Apply(caps, state);
    // The whole log is compared, so wording and order both count. The entries come in the map's
    // key order, not the order written above: GetTexture is listed first there, yet ExtEnvironment
    // heads the log. The summary lines follow in a fixed order, and GetMesh2 is reported there
    // under the name GetMesh.
    EXPECT_EQ(log,
              "Capabilities response contained 7 entries:\n"
              "  - ExtEnvironment = " +
                  kHost +
                  "\n"
                  "  - GetMesh2 = " +
                  kHost +
                  "\n"
                  "  - GetTexture = " +
                  kHost +
                  "\n"
                  "  - UpdateScriptTask = " +
                  kHost +
                  "\n"
                  "  - ViewerAsset = " +
                  kHost +
                  "\n"
                  "  - VoiceSignalingRequest = " +
                  kHost +
                  "\n"
                  "  - WebFetchInventoryDescendents = " +
                  kHost +
                  "\n"
                  "Capabilities OK. GetTexture=" +
                  kHost +
                  "\n"
                  "Capabilities OK. GetMesh=" +
                  kHost +
                  "\n"
                  "Capabilities OK. ViewerAsset=" +
                  kHost +
                  "\n"
                  "[ScriptSyntax] SimulatorFeatures capability not offered.\n"
                  "[Materials] RenderMaterials capability not offered.\n"
                  "GetDisplayNames capability not offered -- legacy names only.\n"
                  "ObjectMedia capability not offered -- MOAP unavailable on this grid.\n"
                  "Capabilities OK. FetchInventory=WebFetchInventoryDescendents -> " +
                  kHost +
                  "\n"
                  "No UpdateAvatarAppearance capability -- cannot request a fresh server-side "
                  "bake.\n"
                  "Capabilities OK. UpdateScriptTask=" +
                  kHost +
                  "\n"
                  "No EventQueueGet capability -- parcel properties and other event-queue-only "
                  "pushes will never arrive.\n");
    // Guards the rule apart from the exact text above: if the wording is changed later, a path
    // still may not slip into the log.
    EXPECT_EQ(log.find("/cap/"), std::string::npos);
    EXPECT_EQ(state.assetUrls.GetTextureCapabilityUrl(), kHost + "/cap/aaaa-texture");
    EXPECT_EQ(state.assetUrls.GetMeshCapabilityUrl(), kHost + "/cap/bbbb-mesh?x=1");
    EXPECT_EQ(state.viewerAssetUrl, kHost + "/cap/asset");
    EXPECT_EQ(state.fetchInventoryUrl, kHost + "/cap/inv");
    EXPECT_EQ(state.updateScriptTaskUrl, kHost + "/cap/st");
    EXPECT_EQ(state.extEnvironmentUrl, kHost + "/cap/env");
    EXPECT_EQ(state.voiceUrls.Get().voiceSignalingRequest, kHost + "/cap/voice");
    // This capability was not among the seven, so its URL stays empty.
    EXPECT_EQ(state.voiceUrls.Get().parcelVoiceInfoRequest, "");
}

TEST(SeedCapabilitiesTest, LookUpEdgeCases) {
    const struct {
        const char* what;
        std::map<std::string, std::string> caps;
        const char* expectedLine;
        // Whether expectedLine must occur in the log (true) or must be absent (false). The offered
        // SimulatorFeatures case is the one that looks for absence.
        bool present;
    } cases[] = {
        {"one entry is singular",
         {{"GetTexture", kHost + "/t"}},
         "Capabilities response contained 1 entry:\n",
         true},
        {"empty reply", {}, "Capabilities response contained 0 entries:\n", true},
        {"GetMesh wins over GetMesh2",
         {{"GetMesh", "http://a:1/m"}, {"GetMesh2", "http://b:2/m"}},
         "Capabilities OK. GetMesh=http://a:1\n",
         true},
        {"FetchInventoryDescendents2 wins",
         {{"FetchInventory2", "http://c:3/x"}, {"FetchInventoryDescendents2", "http://d:4/y"}},
         "Capabilities OK. FetchInventory=FetchInventoryDescendents2 -> http://d:4\n",
         true},
        {"empty SimulatorFeatures counts as missing",
         {{"SimulatorFeatures", ""}},
         "[ScriptSyntax] SimulatorFeatures capability not offered.\n",
         true},
        {"offered SimulatorFeatures",
         {{"SimulatorFeatures", "http://127.0.0.1:1/f"}},
         "[ScriptSyntax] SimulatorFeatures capability not offered.\n",
         false},
        {"present with an empty URL still counts",
         {{"GetDisplayNames", ""}},
         "Capabilities OK. GetDisplayNames=(unparsable URL)\n",
         true},
    };
    for (const auto& c : cases) {
        // A new state for each case, so that a URL set by one cannot decide the outcome of the
        // next.
        session::SessionState state;
        const std::string log = Apply(c.caps, state);
        EXPECT_EQ(log.find(c.expectedLine) != std::string::npos, c.present) << c.what << "\n"
                                                                            << log;
    }
}

// The program's set-up on a headless interface, connected to a test simulator playing a region:
// the main loop's iterations run the region's messages through the handlers the set-up gave the
// circuit, and the heads-up display it attaches answers the user.
class SessionWiringTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        // The flag is shared by the whole process, so a quit asked for in an earlier test would
        // carry over into this one.
        session::quitRequested.store(false);
        // The simulated region, the login response and the tests' CircuitParams all use the same
        // agent and session ids, and the latter two the same circuit code, 4242. Change them
        // together.
        sim.ActAsRegion(kAgent, kSession, "Ahern");
        state.loginResponse.agentId = kAgent;
        state.loginResponse.sessionId = kSession;
        state.loginResponse.circuitCode = 4242;
        state.loginResponse.firstName = "Test";
        state.loginResponse.lastName = "Resident";
        // Both data folders lie in the test's temporary folder, which keeps what is written under
        // them away from the user's own.
        state.appDataDir = folder.path();
        state.userDataDir = folder.path() / "test_resident";
        state.loadDocument = [this](const std::string& path) {
            return context->LoadDocument(path);
        };
        state.loadingDocument = context->LoadDocument("UI/loading.rml");
        // A failure here skips the test body, but TearDown still runs; it therefore uses neither
        // `loop` nor `wiring`, which would still be null.
        ASSERT_NE(state.loadingDocument, nullptr);
        // Shown now so that the arrival test can tell that it was hidden later.
        state.loadingDocument->Show();

        loop = std::make_unique<MainLoop>(state);
        // An empty pump: iterations take in no window events, and the tests dispatch theirs to the
        // elements directly.
        loop->SetEventPump([](LoopState&) {});
        // Built from the loop's own state, so the loop has to exist first.
        wiring = std::make_unique<SessionWiring>(loop->State());
        SessionShell shell;
        shell.uiContext = context;
        shell.loginUri = "http://127.0.0.1:1/login";
        // Fixed device lists, so the outcome does not hang on the machine's audio hardware. With
        // no capture device listed, the voice buttons are still expected to work.
        shell.listPlaybackDevices = [] { return std::vector<std::string>{"Test Speakers"}; };
        shell.listCaptureDevices = [] { return std::vector<std::string>{}; };
        wiring->Wire(state, shell);
    }
    void TearDown() override {
        // The windows go while the interface they were made in is still up; the base class's
        // TearDown comes last for that reason.
        session::DestroySocialWindows(state);
        state.floaters.Reset();
        state.tasks.Shutdown();
        state.rootCircuit.Logout();
        RmlTest::TearDown();
    }
    // Main loop iterations (each followed by the interface's update) until `done`.
    bool RunUntil(const std::function<bool()>& done) {
        // The condition itself does the work: each poll runs one iteration on the test's thread.
        // Nothing else here runs the loop, so an effect that needs an iteration must be awaited
        // through this method.
        return test::WaitFor([&] {
            loop->RunIteration();
            context->Update();
            return done();
        });
    }

    static inline const Uuid kAgent = Uuid::FromString("11111111-2222-3333-4444-555555555555");
    static inline const Uuid kSession = Uuid::FromString("66666666-7777-8888-9999-aaaaaaaaaaaa");
    // Members are destroyed in reverse order: the wiring, the loop it was built from, the session
    // state, then the simulator and the folder. Keep that order when adding one.
    test::TempFolder folder;
    test::TestSimulator sim;
    session::SessionState state;
    std::unique_ptr<MainLoop> loop;
    std::unique_ptr<SessionWiring> wiring;
};

TEST_F(SessionWiringTest, ArrivalShowsTheHudAndItsDockAndQuickChatReachTheSession) {
    msg::CircuitParams params{"127.0.0.1", sim.Port(), 4242, kAgent, kSession, false};
    ASSERT_TRUE(state.rootCircuit.Connect(params));
    // The tests look up elements in this document, so they wait for it before touching any button.
    ASSERT_TRUE(RunUntil([&] { return state.hudDocument != nullptr; }));
    EXPECT_FALSE(state.loadingDocument->IsVisible());
    EXPECT_TRUE(state.hudDocument->IsVisible());
    EXPECT_EQ(state.loginUri, "http://127.0.0.1:1/login");
    // The windows were made in the shell's context.
    ASSERT_NE(state.floaters.settings, nullptr);
    ASSERT_NE(state.floaters.chat, nullptr);
    // Made but still hidden, so it is the click below that shows it.
    EXPECT_FALSE(state.floaters.settings->IsVisible());

    // A dock button opens its window.
    ASSERT_TRUE(test::ClickElementById(context, state.hudDocument, "btn-settings"));
    ASSERT_TRUE(RunUntil([&] { return state.floaters.settings->IsVisible(); }));

    // Return in the quick chat field says the text in the region and empties the field.
    auto* field = dynamic_cast<Rml::ElementFormControl*>(
        state.hudDocument->GetElementById("quick-chat-input"));
    ASSERT_NE(field, nullptr);
    field->SetValue("hello region");
    Rml::Dictionary key;
    // The event goes straight to the field, so the field needs no focus, but the key code has to
    // be supplied by hand.
    key["key_identifier"] = static_cast<int>(Rml::Input::KI_RETURN);
    field->DispatchEvent("keydown", key);
    // The field is emptied while the event is being handled, with no iteration between. The
    // message has to travel to the simulator, hence the wait that follows.
    EXPECT_EQ(field->GetValue(), "");
    ASSERT_TRUE(RunUntil([&] {
        return !sim.ReceivedOf(test::SimFrequency::Low, test::kLowChatFromViewer).empty();
    }));
    test::SimChatFromViewer said;
    // Index 0 is valid because the wait above ended on a non-empty list.
    ASSERT_TRUE(test::ReadChatFromViewer(
        sim.ReceivedOf(test::SimFrequency::Low, test::kLowChatFromViewer)[0].body, said));
    EXPECT_EQ(said.message, "hello region");
}

TEST_F(SessionWiringTest, TheVoiceButtonsReachTheVoiceSessionTheSetUpStarted) {
    // The voice session exists as soon as SetUp has wired the program, before any circuit is
    // connected.
    ASSERT_NE(state.voice, nullptr);
    msg::CircuitParams params{"127.0.0.1", sim.Port(), 4242, kAgent, kSession, false};
    ASSERT_TRUE(state.rootCircuit.Connect(params));
    ASSERT_TRUE(RunUntil([&] { return state.hudDocument != nullptr; }));
    Rml::Element* speak = state.hudDocument->GetElementById("btn-voice-speak");
    Rml::Element* lock = state.hudDocument->GetElementById("btn-voice-lock");
    ASSERT_NE(speak, nullptr);
    ASSERT_NE(lock, nullptr);
    // Enabled once the display is attached, muted until the user talks.
    EXPECT_FALSE(speak->IsClassSet("disabled"));
    EXPECT_FALSE(lock->IsClassSet("disabled"));
    EXPECT_TRUE(state.settings.micMuted);

    // Held down talks, released mutes again.
    speak->DispatchEvent("mousedown", {});
    // No iteration is run between event and check: the handlers change the setting during the
    // dispatch itself.
    EXPECT_FALSE(state.settings.micMuted);
    speak->DispatchEvent("mouseup", {});
    EXPECT_TRUE(state.settings.micMuted);

    // Locked, a click toggles talking.
    ASSERT_TRUE(test::ClickElementById(context, state.hudDocument, "btn-voice-lock"));
    EXPECT_TRUE(state.settings.voiceLocked);
    // Only a click is sent, without mousedown or mouseup, so the hold-to-talk path plays no part.
    // The release above left the microphone muted, so this one toggle must unmute it.
    speak->DispatchEvent("click", {});
    EXPECT_FALSE(state.settings.micMuted);
    // The button's look has to follow the setting.
    EXPECT_TRUE(speak->IsClassSet("voice-speaking"));
}

}  // namespace
}  // namespace kt::app
