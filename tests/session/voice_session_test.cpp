/*
 * Drives parcel voice from entering a parcel to the indicator on the heads-up display, through
 * real HTTP requests and a loopback voice server. Entering a parcel asks for its voice info, a
 * channel leads to a provisioning request carrying an offer, and the answer opens the connection
 * while candidates are posted separately. Requests run as background tasks, so the tests must call
 * PumpVoice repeatedly for results to take effect. Other tests cover the speaker table, the choice
 * of STUN server and the talk and lock buttons.
 */
#include "session/voice_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/llsd.h"
#include "msg/region_messages.h"
#include "session/parcel_media.h"
#include "session/session_state.h"
#include "tests/session/session_fixture.h"
#include "grid/http_test_server.h"
#include "tests/support/test_voice_server.h"

namespace kt::session {
namespace {

using namespace std::chrono_literals;
using test::MakeReply;

// Lower case, as the log is expected to print it; the voice server's speaking report uses the same
// id.
const char* const kAgent = "0b8e3c1a-0000-4000-8000-000000000001";

msg::ParcelPropertiesMsg Parcel(int32_t localId) {
    msg::ParcelPropertiesMsg m;
    m.localId = localId;
    m.name = "Plot " + std::to_string(localId);
    return m;
}

bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The sdp member of a provisioning body.
std::string OfferOf(const std::string& body) {
    // A body that does not parse, or lacks either member, gives an empty string, so callers check
    // for that before comparing offers.
    LlsdParseResult parsed = ParseLlsdXml(body);
    const LlsdValue* jsep = parsed.ok ? parsed.value.Find("jsep") : nullptr;
    const LlsdValue* sdp = jsep ? jsep->Find("sdp") : nullptr;
    return sdp ? sdp->AsString() : "";
}

// The heads-up display without a window, the voice capabilities on a loopback HTTP server
// answered by a loopback voice server, and SDL's disk audio driver.
class VoiceSessionGlue : public testing::SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        state.hudDocument = LoadFile("UI/hud.rml");
        ASSERT_NE(state.hudDocument, nullptr);
        // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kt_voice_session_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // SDL picks its audio driver from the environment when audio is opened, so these must be
        // set before StartVoice. The microphone then reads silence from /dev/zero and playback
        // goes to a file in the temporary folder.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
        setenv("SDL_DISKAUDIOFILE", (folder_ / "out.raw").c_str(), 1);
        ASSERT_TRUE(server_.Start());
        voiceServer_.SetSpeakingReport(std::string("{\"") + kAgent + "\":{\"p\":64,\"v\":true}}");
        SetCapabilities();
        ::testing::internal::CaptureStdout();
        capturing_ = true;
        // The last option is the callback that saves settings; counting its calls lets the button
        // tests tell a stored change from a passing one.
        StartVoice(state, VoiceStartOptions{"", {"127.0.0.1"}, [this] { ++saves_; }});
    }
    void TearDown() override {
        // Voice ends before the task queue and the server it makes requests to; the folder goes
        // last, as playback writes into it.
        StopVoice(state);
        // A capture can be ended only once, and Log() may have done so already. Left open, it
        // would make the next test's CaptureStdout abort.
        if (capturing_) ::testing::internal::GetCapturedStdout();
        state.tasks.Shutdown();
        server_.Stop();
        SessionUiTest::TearDown();
        std::filesystem::remove_all(folder_);
    }

    void SetCapabilities() {
        state.voiceUrls.SetVoiceCapabilities(
            {routes_.InfoUrl(), routes_.ProvisionUrl(), routes_.SignalUrl()});
    }
    std::string Log() {
        // Ends the capture, so a test can call this once, after the last action whose output it
        // checks.
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }
    void EnterParcel(int32_t localId) {
        // The server must know the parcel before the session hears of it, since the message can
        // set off the info request at once.
        routes_.SetParcel(localId);
        OnParcelProperties(state, Parcel(localId));
    }
    // The main loop's part, until `done`.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 45s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the first turn, so one that already holds returns true
        // without pumping.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PumpVoice(state);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool Indicator(const char* cls) { return HasClass(state.hudDocument, "voice-indicator", cls); }
    // Both classes matter: an indicator may carry the connected class and still be hidden.
    bool Connected() { return Indicator("voice-connected") && !Indicator("hidden"); }

    std::filesystem::path folder_;
    test::HttpTestServer server_;
    test::TestVoiceServer voiceServer_;
    // Declared after the two servers it is built from, because members are initialised in
    // declaration order.
    test::VoiceRoutes routes_{server_, voiceServer_};
    int saves_ = 0;
    bool capturing_ = false;
};

TEST_F(VoiceSessionGlue, ParcelWithAChannelConnectsAndShowsWhoSpeaks) {
    EXPECT_TRUE(HasClass(state.hudDocument, "voice-indicator", "hidden"));
    EnterParcel(7);
    const Uuid agent = Uuid::FromString(kAgent);
    VoiceSpeaker speaker;
    ASSERT_TRUE(PumpUntil([&] { return Connected() && VoiceSpeakingOf(state, agent, speaker); }));
    // The server reports p as 64, which arrives here as a level of 0.5.
    EXPECT_FLOAT_EQ(speaker.level, 0.5f);
    EXPECT_TRUE(speaker.voiceActive);
    // Candidates found before the session was known go out too.
    ASSERT_TRUE(PumpUntil([&] { return !routes_.SignalBodies().empty(); }));
    // Waits for the running posts to finish, so the lists of bodies read below no longer change.
    ASSERT_TRUE(state.tasks.WaitIdle(10000));

    EXPECT_EQ(
        routes_.InfoBodies(),
        std::vector<std::string>{"<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map/></llsd>"});
    const std::vector<std::string> provisions = routes_.ProvisionBodies();
    ASSERT_EQ(provisions.size(), 1u);
    const std::string offer = OfferOf(provisions[0]);
    ASSERT_FALSE(offer.empty());
    // The offer differs from run to run, so it is taken from the body and put into a freshly built
    // one; equality then pins everything else, including parcel id 7.
    EXPECT_EQ(provisions[0], voice::BuildVoiceOfferBody(7, offer));
    for (const std::string& body : routes_.SignalBodies()) {
        LlsdParseResult parsed = ParseLlsdXml(body);
        ASSERT_TRUE(parsed.ok);
        const LlsdValue* candidate = parsed.value.Find("candidate");
        ASSERT_NE(candidate, nullptr);
        const std::string text = candidate->Find("candidate")->AsString();
        // vs-1 is the voice session named in the provisioning answer, so a candidate found earlier
        // has to wait for that answer before it can be posted.
        EXPECT_EQ(body, voice::BuildIceCandidateBody("vs-1", text, "audio0", 0));
        EXPECT_EQ(text.rfind("candidate:", 0), 0u);
    }
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, std::string("[Voice Speaking] agent=") + kAgent + " v=1 p=0.5"));
    // Capability URLs grant access to whoever holds them, so their paths must stay out of the log.
    EXPECT_FALSE(Contains(log, "/cap/"));
}

TEST_F(VoiceSessionGlue, ALateAnswerOfTheLastParcelIsDropped) {
    // Holds back the reply for parcel 7 while parcel 8 is entered, provisioned and connected; only
    // then is the old reply released.
    routes_.StallProvision(true);
    EnterParcel(7);
    ASSERT_TRUE(PumpUntil([&] { return routes_.ProvisionBodies().size() == 1; }));
    routes_.StallProvision(false);
    EnterParcel(8);
    ASSERT_TRUE(PumpUntil([&] { return Connected(); }));
    server_.ReleaseStalled();
    ASSERT_TRUE(
        PumpUntil([&] { return state.tasks.QueuedCount() + state.tasks.RunningCount() == 0; }));
    // The finished task has only queued its result, so these turns give the session the chance to
    // act on the late answer before the checks.
    for (int i = 0; i < 20; ++i) PumpVoice(state);
    EXPECT_TRUE(Connected());
    // The voice server answered both offers, so the late reply was a valid one and was dropped for
    // its age.
    EXPECT_EQ(voiceServer_.PeerCount(), 2u);
    const std::vector<std::string> provisions = routes_.ProvisionBodies();
    ASSERT_EQ(provisions.size(), 2u);
    EXPECT_EQ(provisions[1], voice::BuildVoiceOfferBody(8, OfferOf(provisions[1])));
    for (const std::string& body : routes_.SignalBodies()) {
        EXPECT_FALSE(Contains(body, "<string>vs-1</string>"));
        EXPECT_TRUE(Contains(body, "<string>vs-2</string>"));
    }
    const std::string log = Log();
    // The stale answer must be discarded before it reaches the current connection, which would
    // otherwise refuse it and log this line.
    EXPECT_FALSE(Contains(log, "[Voice] answer rejected"));
}

TEST_F(VoiceSessionGlue, NewCapabilitiesAskAgainForTheSameLocalId) {
    // A parcel without a channel: voice stays off.
    routes_.ScriptInfo(MakeReply(200,
                                 "<llsd><map><key>parcel_local_id</key><integer>7</integer>"
                                 "</map></llsd>"));
    OnParcelProperties(state, Parcel(7));
    // WaitIdle(0) only polls, so the loop keeps pumping while the request is under way.
    ASSERT_TRUE(
        PumpUntil([&] { return state.tasks.WaitIdle(0) && routes_.InfoBodies().size() == 1; }));
    for (int i = 0; i < 5; ++i) PumpVoice(state);
    EXPECT_TRUE(Indicator("hidden"));
    FetchParcelVoiceInfoAsync(state, 7);  // the same parcel: not asked again
    ASSERT_TRUE(state.tasks.WaitIdle(10000));
    EXPECT_EQ(routes_.InfoBodies().size(), 1u);
    SetCapabilities();  // a crossing or teleport stored the region's URLs
    // This turn lies between storing the URLs and asking again. The id is still 7, so the second
    // request shows that the earlier answer no longer counts.
    PumpVoice(state);
    FetchParcelVoiceInfoAsync(state, 7);
    ASSERT_TRUE(state.tasks.WaitIdle(10000));
    EXPECT_EQ(routes_.InfoBodies().size(), 2u);
    EXPECT_FALSE(state.voice->client.HasConnection());
}

TEST_F(VoiceSessionGlue, FailedProvisioningEndsThePeerAndShowsFailure) {
    routes_.ScriptProvision(MakeReply(500, "busy"));
    EnterParcel(7);
    ASSERT_TRUE(PumpUntil([&] { return Indicator("voice-failed"); }));
    EXPECT_FALSE(Indicator("hidden"));
    EXPECT_FALSE(state.voice->client.HasConnection());
    // Further turns must neither clear the failure nor start another attempt.
    for (int i = 0; i < 10; ++i) PumpVoice(state);
    EXPECT_TRUE(Indicator("voice-failed"));
    // Without a provisioning answer there is no session id, so no candidate can be posted.
    EXPECT_TRUE(routes_.SignalBodies().empty());
    EXPECT_TRUE(Contains(Log(), "[Voice] ProvisionVoiceAccount failed: HTTP status 500"));
}

TEST_F(VoiceSessionGlue, SpeakingReportsKeepTheOrbTable) {
    const std::string second = "0B8E3C1A-0000-4000-8000-000000000002";
    // Each entry holds an id, a level, the voice flag and a flag for having left. The malformed id
    // and the null id are skipped; an entry with the voice flag off is still kept.
    OnVoiceSpeaking(state, {{kAgent, 0.25f, true, false},
                            {second, 1.0f, false, false},
                            {"not-an-id", 1.0f, true, false},
                            {"00000000-0000-0000-0000-000000000000", 1.0f, true, false}});
    // The last flag removes the agent, leaving only the second one in the table.
    OnVoiceSpeaking(state, {{kAgent, 0.0f, false, true}});
    VoiceSpeaker speaker;
    EXPECT_FALSE(VoiceSpeakingOf(state, Uuid::FromString(kAgent), speaker));
    ASSERT_TRUE(VoiceSpeakingOf(state, Uuid::FromString(second), speaker));
    EXPECT_FLOAT_EQ(speaker.level, 1.0f);
    EXPECT_EQ(state.voice->speakingAgents.size(), 1u);
    std::vector<voice::SpeakingUpdate> crowd;
    // 1500 distinct ids are more than the table may hold, so it must stop at exactly
    // kMaxSpeakingAgents. Each id takes 36 characters plus the terminator, which fits the buffer
    // of 40.
    for (int i = 0; i < 1500; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
        crowd.push_back({id, 0.5f, true, false});
    }
    OnVoiceSpeaking(state, crowd);
    EXPECT_EQ(state.voice->speakingAgents.size(), kMaxSpeakingAgents);
    const std::string log = Log();
    EXPECT_FALSE(Contains(log, "not-an-id"));
    // The log shows the id in the upper case it was sent in, while the lookup above goes by Uuid
    // value.
    EXPECT_TRUE(Contains(log, "[Voice Speaking] agent=" + second + " v=0 p=1"));
}

TEST(VoiceStun, FromTheEnvironmentOrTheLoginHost) {
    // The variable could be inherited from the shell, and it takes precedence over the login
    // address.
    unsetenv("KELTO_VOICE_STUN");
    EXPECT_EQ(VoiceStunServer("https://grid.example.net:8002/login"),
              "stun://grid.example.net:19302");
    // An IPv6 host keeps its brackets; the login port is replaced by 19302.
    EXPECT_EQ(VoiceStunServer("http://[::1]:9000/"), "stun://[::1]:19302");
    EXPECT_EQ(VoiceStunServer(""), "");
    setenv("KELTO_VOICE_STUN", "stun://10.0.0.5:3478", 1);
    EXPECT_EQ(VoiceStunServer("http://127.0.0.1:9000/"), "stun://10.0.0.5:3478");
    // Set but empty differs from unset: it turns the server off instead of falling back to the
    // login host.
    setenv("KELTO_VOICE_STUN", "", 1);
    EXPECT_EQ(VoiceStunServer("http://127.0.0.1:9000/"), "");
    unsetenv("KELTO_VOICE_STUN");
}

// One row of the talk button table: the settings before, the mouse events in order, and the
// expected mute state and number of saves.
struct TalkCase {
    const char* name;
    bool locked;
    bool mutedBefore;
    std::vector<std::string> events;
    bool mutedAfter;
    int saves;
};

TEST_F(VoiceSessionGlue, TalkButtonTable) {
    // Unlocked, the microphone is open only while the button is held, and nothing is saved.
    // Locked, only a click counts, and each toggle is saved once.
    const TalkCase cases[] = {
        {"push: press talks", false, true, {"mousedown"}, false, 0},
        {"push: release mutes", false, true, {"mousedown", "mouseup"}, true, 0},
        {"push: leaving while pressed mutes", false, true, {"mousedown", "mouseout"}, true, 0},
        {"push: click does nothing", false, true, {"click"}, true, 0},
        {"lock: click toggles on", true, true, {"click"}, false, 1},
        {"lock: click toggles off", true, false, {"click"}, true, 1},
        {"lock: presses do nothing", true, true, {"mousedown", "mouseup", "mouseout"}, true, 0},
    };
    for (const TalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.settings.voiceLocked = c.locked;
        state.settings.micMuted = c.mutedBefore;
        saves_ = 0;
        // The settings were written directly, so the buttons must be redrawn to match before the
        // events arrive; otherwise classes from the previous row could remain.
        UpdateVoiceButtons(state);
        for (const std::string& e : c.events) OnVoiceSpeakButton(state, e);
        EXPECT_EQ(state.settings.micMuted, c.mutedAfter);
        EXPECT_EQ(HasClass(state.hudDocument, "btn-voice-speak", "voice-speaking"), !c.mutedAfter);
        EXPECT_EQ(HasClass(state.hudDocument, "voice-lock-check", "hidden"), !c.locked);
        EXPECT_EQ(saves_, c.saves);
    }
    // Switching the lock off while talking mutes.
    state.settings.voiceLocked = true;
    state.settings.micMuted = false;
    saves_ = 0;
    // Without the lock, talking requires a held button, so an open microphone must not survive the
    // switch. Both changes go out in one save.
    ToggleVoiceLock(state);
    EXPECT_FALSE(state.settings.voiceLocked);
    EXPECT_TRUE(state.settings.micMuted);
    EXPECT_TRUE(HasClass(state.hudDocument, "voice-lock-check", "hidden"));
    EXPECT_FALSE(HasClass(state.hudDocument, "btn-voice-speak", "voice-speaking"));
    EXPECT_EQ(saves_, 1);
    // Switching the lock back on does not reopen the microphone; that takes a click.
    ToggleVoiceLock(state);
    EXPECT_TRUE(state.settings.voiceLocked);
    EXPECT_TRUE(state.settings.micMuted);
    EXPECT_FALSE(HasClass(state.hudDocument, "voice-lock-check", "hidden"));
}

}  // namespace
}  // namespace kt::session
