/*
 * Drives the parcel music and media handlers with hand-made messages and button clicks, against a
 * real display document, a real audio player and a loopback HTTP server. Streams open and probes
 * finish in the background, so the tests stand in for the main loop by polling UpdateParcelAudio
 * and TakeParcelMediaProbe until the expected state shows. Results are read from the button's text
 * and classes, the player, the settings file and the captured log. The fixture's session state is
 * shared by the steps of a test, and several tests depend on what an earlier message or click left
 * there.
 */
#include "session/parcel_media.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/settings.h"
#include "media/parcel_audio_player.h"
#include "msg/region_messages.h"
#include "msg/session_messages.h"
#include "tests/session/session_fixture.h"
#include "grid/http_test_server.h"

namespace kt::session {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::MakeReply;
using test::ScriptedReply;

// The texts the buttons carry, compared byte for byte. The glyph names what a click would do, so a
// playing stream shows kPause and a stopped one kPlay.
const char* const kPause = "\xef\x81\x8c";
const char* const kPlay = "\xef\x81\x8b";
const char* const kOpening = "\xef\x84\x90";
const Uuid kMediaId = Uuid::FromString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

// Reads the tone from a path fixed at build time. If the file cannot be opened the result is an
// empty string and not an error, so the tests that wait for a playing stream would be the ones to
// fail.
std::string ToneMp3() {
    std::ifstream in(KT_TONE_MP3, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The line break in the name is deliberate: the log checks expect "Plot 3" on one line, so the
// handler has to turn the break into a space. A media id left out is null.
msg::ParcelPropertiesMsg Parcel(int32_t localId, std::string musicUrl, std::string mediaUrl = {},
                                Uuid mediaId = {}) {
    msg::ParcelPropertiesMsg m;
    m.localId = localId;
    m.name = "Plot\n" + std::to_string(localId);
    m.musicUrl = std::move(musicUrl);
    m.mediaUrl = std::move(mediaUrl);
    m.mediaId = mediaId;
    return m;
}

// Polls on the calling thread, so the condition may itself do main loop work such as
// UpdateParcelAudio. It is tested before the deadline, which means it runs at least once and
// returns without sleeping if it already holds.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The heads-up display without a window, a loopback server for music and media, SDL's disk
// audio driver writing into a temporary folder that also holds settings.json.
class ParcelMediaGlue : public testing::SessionUiTest {
protected:
    void SetUp() override {
        SessionUiTest::SetUp();
        state.hudDocument = LoadFile("UI/hud.rml");
        ASSERT_NE(state.hudDocument, nullptr);
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kt_parcel_media_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Set before a test starts the player, since SDL looks at these variables when it opens
        // its audio. The disk driver needs no sound hardware.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (folder / "out.raw").c_str(), 1);
        state.settingsFolder = folder.string();
        // The state gets a pointer, and the fixture keeps ownership of the player.
        state.parcelAudio = &player;
        ASSERT_TRUE(server.Start());
        ScriptedReply radio = MakeReply(200, ToneMp3(), "audio/mpeg");
        // The reply never ends by itself, so a stream that stops in a test was stopped by the code
        // under test and did not run out.
        radio.endless = true;
        radio.pieceSize = 4096;
        server.Reply("/radio", radio);
        server.Reply("/gone", MakeReply(404, "<html>gone</html>", "text/html"));
        server.Reply("/page", MakeReply(200, "<html></html>", "text/html; charset=utf-8"));
        server.Reply("/clip", MakeReply(200, "", "video/mp4"));
    }
    void TearDown() override {
        // The player and the background tasks use the server, so they end before it does. The
        // folder goes last, because the audio output and the settings are written into it.
        player.Stop();
        state.tasks.Shutdown();
        server.Stop();
        SessionUiTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    // Checks text and classes together, so a button that changed one without the other fails. The
    // opening class must be set exactly when the expected glyph is kOpening. That comparison is
    // between pointers, so callers must pass the constant itself and not an equal string.
    bool MusicShows(const char* glyph, bool playing) {
        return Text(state.hudDocument, "music-button") == glyph &&
               HasClass(state.hudDocument, "music-button", "playing") == playing &&
               HasClass(state.hudDocument, "music-button", "opening") == (glyph == kOpening);
    }
    // Asks whether the file exists at all, which tells a click that wrote nothing from one that
    // saved a value.
    bool SettingsSaved() { return settings::SettingsFileExists(folder.string()); }
    // Reads the settings back from disk, so a check on them proves the save and not just the
    // change in memory. The warning text is not needed here.
    settings::AppSettings Saved() {
        std::string warning;
        return settings::LoadSettings(folder.string(), warning);
    }
    // The main loop's part: probe results taken until `done`.
    bool TakeProbesUntil(const std::function<bool()>& done) {
        return WaitFor([&] {
            TakeParcelMediaProbe(state);
            return done();
        });
    }
    // Counts HEAD requests alone, the method the probe uses, so a GET for the same path would not
    // be taken for a probe.
    size_t Heads(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.RequestsTo(path)) n += r.method == "HEAD" ? 1 : 0;
        return n;
    }

    audio::ParcelAudioPlayer player;
    HttpTestServer server;
    std::filesystem::path folder;
};

TEST_F(ParcelMediaGlue, RememberedMusicResumesOnTheNextParcel) {
    // The remembered wish by itself must start the stream when the parcel arrives, without a
    // click.
    state.settings.musicEnabled = true;
    ::testing::internal::CaptureStdout();
    OnParcelProperties(state, Parcel(3, server.Url("/radio")));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        Contains(log, "[ParcelAudio] resuming remembered stream " + server.Url("/radio") + "\n"))
        << log;
    EXPECT_TRUE(Contains(log, "Parcel: Plot 3 musicUrl=" + server.Url("/radio") + "\n")) << log;
    // True as soon as playback has been asked for. IsStreaming, checked further down, tells that
    // the stream has really opened.
    EXPECT_TRUE(player.IsPlaying());
    // Asked for, not yet heard: the button says the stream is opening until its format is known.
    EXPECT_TRUE(MusicShows(kOpening, false));
    EXPECT_FALSE(HasClass(state.hudDocument, "music-button", "disabled"));
    EXPECT_TRUE(WaitFor([&] {
        // The button does not follow the player by itself: this call carries the player's progress
        // over to the display.
        UpdateParcelAudio(state);
        return MusicShows(kPause, true);
    }));
    EXPECT_TRUE(player.IsStreaming());

    // A click stops it and forgets the wish.
    ::testing::internal::CaptureStdout();
    OnMusicButtonClicked(state);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(MusicShows(kPlay, false));
    // Read from disk, so the next session would not resume the stream either.
    EXPECT_FALSE(Saved().musicEnabled);
}

TEST_F(ParcelMediaGlue, AFailingStreamNeverShowsAsPlaying) {
    // A page that is gone, and an address where nothing listens.
    HttpTestServer closed;
    ASSERT_TRUE(closed.Start());
    // The address is taken while the server still runs. After Stop the port refuses connections,
    // which gives a failure of another kind than the 404 page.
    const std::string dead = closed.Url("/radio");
    closed.Stop();
    for (const std::string& url : {server.Url("/gone"), dead}) {
        SCOPED_TRACE(url);
        player.Stop();
        // The first round ends with the wish recorded. Without this reset the second address would
        // start playing on arrival, and the check that nothing plays before the click would fail.
        state.settings.musicEnabled = false;
        ::testing::internal::CaptureStdout();
        OnParcelProperties(state, Parcel(3, url));
        EXPECT_FALSE(player.IsPlaying());  // no remembered wish
        EXPECT_TRUE(MusicShows(kPlay, false));
        OnMusicButtonClicked(state);
        // Play returns at once; the button says the stream is opening, never that it plays.
        EXPECT_TRUE(MusicShows(kOpening, false));
        bool everPlaying = false;
        const bool reset = WaitFor([&] {
            UpdateParcelAudio(state);
            // Looked at after each update, so a button that showed playing for a moment and then
            // fell back is still caught.
            everPlaying = everPlaying || HasClass(state.hudDocument, "music-button", "playing");
            return MusicShows(kPlay, false);
        });
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(reset) << log;
        EXPECT_FALSE(everPlaying);
        EXPECT_FALSE(player.IsPlaying());
        EXPECT_TRUE(Contains(log, "musicClickListener fired, currentParcelMusicUrl=" + url + "\n"))
            << log;
        EXPECT_TRUE(Contains(log, "ParcelAudioPlayer: decoder init failed")) << log;
        // The wish is recorded all the same.
        EXPECT_TRUE(state.settings.musicEnabled);
        EXPECT_TRUE(Saved().musicEnabled);
    }
}

TEST_F(ParcelMediaGlue, AParcelWithoutMusicDisablesTheButtonAndAPlayingStreamPlaysOn) {
    ::testing::internal::CaptureStdout();
    OnParcelProperties(state, Parcel(3, server.Url("/radio")));
    OnMusicButtonClicked(state);
    ASSERT_TRUE(player.IsPlaying());
    // The new parcel has no music, which disables the button but must not cut off the stream from
    // parcel 3. The checks below therefore expect a disabled button that still shows a playing
    // stream.
    OnParcelProperties(state, Parcel(4, ""));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(log, "Parcel: Plot 4 musicUrl=(none)\n")) << log;
    EXPECT_TRUE(HasClass(state.hudDocument, "music-button", "disabled"));
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(WaitFor([&] {
        UpdateParcelAudio(state);
        return MusicShows(kPause, true);
    }));
    // With no URL a click on a playing stream still stops it.
    ::testing::internal::CaptureStdout();
    // The first click finds a playing stream and stops it. The second finds neither a stream nor a
    // URL, so it must leave the button at kPlay.
    OnMusicButtonClicked(state);
    OnMusicButtonClicked(state);  // nothing plays, nothing to play
    const std::string clicks = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(MusicShows(kPlay, false));
    EXPECT_TRUE(Contains(clicks, "musicClickListener fired, currentParcelMusicUrl=(empty)\n"));
}

TEST_F(ParcelMediaGlue, MediaButtonNeedsAUrlAndAMediaId) {
    bool closed = false;
    state.closeMediaSurface = [&] { closed = true; };
    ::testing::internal::CaptureStdout();
    // A URL with a null media id is not enough. The button stays disabled, and the click after it
    // must leave mediaEnabled true and write no settings file.
    OnParcelProperties(state, Parcel(3, "", server.Url("/page")));
    EXPECT_TRUE(HasClass(state.hudDocument, "media-button", "disabled"));
    OnMediaButtonClicked(state);
    EXPECT_TRUE(state.mediaEnabled);
    EXPECT_FALSE(SettingsSaved());

    OnParcelProperties(state, Parcel(3, "", server.Url("/page"), kMediaId));
    EXPECT_FALSE(HasClass(state.hudDocument, "media-button", "disabled"));
    // Media is enabled by default, so the button shows as playing once both URL and id are there,
    // without a click.
    EXPECT_TRUE(HasClass(state.hudDocument, "media-button", "playing"));
    EXPECT_EQ(Text(state.hudDocument, "media-button"), kPause);
    OnMediaButtonClicked(state);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(state.mediaEnabled);
    // Turning media off has to close the open surface as well as save the choice.
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Saved().mediaEnabled);
    EXPECT_EQ(Text(state.hudDocument, "media-button"), kPlay);
    EXPECT_FALSE(HasClass(state.hudDocument, "media-button", "playing"));
    EXPECT_TRUE(Contains(log, "[ParcelMedia] stop requested for " + server.Url("/page") + "\n"))
        << log;
    EXPECT_TRUE(Contains(log, "[ParcelMedia] url=" + server.Url("/page") +
                                  " mediaId=" + kMediaId.ToString() + " autoScale=0\n"))
        << log;
}

TEST_F(ParcelMediaGlue, OneProbeForTheSameUrlAndItsTypeIsKept) {
    ::testing::internal::CaptureStdout();
    OnParcelProperties(state, Parcel(3, "", server.Url("/page"), kMediaId));
    // The repeated message must not start a second probe, whether the first is still running or
    // already done. The count of one HEAD request further down proves it.
    OnParcelProperties(state, Parcel(3, "", server.Url("/page"), kMediaId));
    // The server sends "text/html; charset=utf-8", so this also shows that the part after the
    // semicolon is cut off.
    const bool typed = TakeProbesUntil([&] { return state.parcelMedia.mediaType == "text/html"; });
    ASSERT_TRUE(state.tasks.WaitIdle(10000));
    // A later parcel with another URL keeps the known type and is not probed.
    OnParcelProperties(state, Parcel(4, "", server.Url("/clip"), kMediaId));
    // Waiting for idle and then taking results gives an unwanted probe the chance to show up
    // before the checks that none happened.
    ASSERT_TRUE(state.tasks.WaitIdle(10000));
    TakeParcelMediaProbe(state);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(typed) << log;
    EXPECT_EQ(Heads("/page"), 1u);
    EXPECT_EQ(server.RequestsTo("/clip").size(), 0u);
    // The server would answer /clip with video/mp4, so a type still reading text/html means the
    // known one was kept and not looked up again.
    EXPECT_EQ(state.parcelMedia.mediaType, "text/html");
    EXPECT_TRUE(Contains(log, "[ParcelMedia] probe -> text/html (status 200)\n")) << log;
}

TEST_F(ParcelMediaGlue, ANewerUrlCancelsTheOlderProbeAndItsResultIsDropped) {
    ScriptedReply slow = MakeReply(200, "<html></html>", "text/html");
    // The server takes the request but holds back the reply, which keeps the first probe in flight
    // for as long as the test needs.
    slow.stallBeforeHeaders = true;
    server.Reply("/slow", slow);
    ::testing::internal::CaptureStdout();
    OnParcelProperties(state, Parcel(3, "", server.Url("/slow"), kMediaId));
    // Makes sure the first probe has reached the server before the newer URL arrives. Otherwise it
    // might be cancelled before it began, and the test would show nothing about a stalled one.
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    // No type is known yet, so unlike in the test above, the new URL is probed.
    OnParcelProperties(state, Parcel(3, "", server.Url("/clip"), kMediaId));
    // The stalled probe is cancelled, not waited for.
    const bool idle = state.tasks.WaitIdle(10000);
    TakeParcelMediaProbe(state);
    // Released only after the wait for idle, so the tasks cannot have ended because the stalled
    // reply finally came.
    server.ReleaseStalled();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(idle);
    EXPECT_EQ(state.parcelMedia.mediaType, "video/mp4");
    // The older probe must leave no trace: neither a result nor a message about its cancellation.
    EXPECT_FALSE(Contains(log, "probe -> text/html")) << log;
    EXPECT_FALSE(Contains(log, "cancelled")) << log;
    EXPECT_TRUE(Contains(log, "[ParcelMedia] probe -> video/mp4 (status 200)\n")) << log;

    // A result for a URL the parcel no longer shows is not applied.
    SessionState other;
    // A separate state without a display document. The URL matches when the probe starts and is
    // changed once the result is waiting, so that result belongs to a URL no longer shown and must
    // be dropped.
    other.parcelMedia.mediaUrl = server.Url("/clip");
    StartParcelMediaProbe(other, server.Url("/clip"));
    ASSERT_TRUE(other.tasks.WaitIdle(10000));
    other.parcelMedia.mediaUrl = server.Url("/page");
    ::testing::internal::CaptureStdout();
    TakeParcelMediaProbe(other);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(other.parcelMedia.mediaType.empty());
    // TearDown shuts down the fixture's own state, so this one has to end its tasks itself.
    other.tasks.Shutdown();
}

// The rows run in order on one state, each starting from what the last one left. An empty type and
// a size of zero or less count as not carried, and width and height are judged separately: -5 by
// 200 after 640 by 480 gives 640 by 200, and 800 by 0 then gives 800 by 200.
TEST_F(ParcelMediaGlue, MediaUpdateKeepsTheTypeAndSizeItDoesNotCarry) {
    const struct {
        const char* type;
        int32_t w, h;
        const char* expectType;
        int32_t expectW, expectH;
    } cases[] = {
        {"video/mp4", 640, 480, "video/mp4", 640, 480},
        {"", 0, 0, "video/mp4", 640, 480},
        {"", -5, 200, "video/mp4", 640, 200},
        {"text/html", 800, 0, "text/html", 800, 200},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        msg::ParcelMediaUpdateMsg m;
        m.mediaUrl = server.Url("/clip");
        m.mediaId = kMediaId;
        m.mediaType = c.type;
        m.mediaWidth = c.w;
        m.mediaHeight = c.h;
        m.mediaLoop = 1;
        OnParcelMediaUpdate(state, m);
        EXPECT_EQ(state.parcelMedia.mediaType, c.expectType) << c.type << " " << c.w;
        EXPECT_EQ(state.parcelMedia.mediaWidth, c.expectW) << c.type << " " << c.w;
        EXPECT_EQ(state.parcelMedia.mediaHeight, c.expectH) << c.type << " " << c.w;
        EXPECT_TRUE(state.parcelMedia.mediaLoop);
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    // This is the second row's line. It logs the message as received, with its unset type and 0x0
    // size, and not the merged values of video/mp4 and 640 by 480.
    EXPECT_TRUE(Contains(log, "[ParcelMedia] update url=" + server.Url("/clip") + " mediaId=" +
                                  kMediaId.ToString() + " type=(unset) size=0x0 loop=1\n"))
        << log;
    EXPECT_EQ(server.RequestCount(), 0u);  // an update starts no probe
    // The update carried both a URL and a media id, which enables the button without any parcel
    // message.
    EXPECT_FALSE(HasClass(state.hudDocument, "media-button", "disabled"));
}

TEST_F(ParcelMediaGlue, OnlyANewParcelStartsTheVoiceSessionOver) {
    std::vector<int32_t> changes;
    state.parcelChanged = [&](int32_t id) { changes.push_back(id); };
    ::testing::internal::CaptureStdout();
    // Zero is a valid parcel id here, so the first 0 must be reported although nothing came before
    // it. Repeats of 0 and 7 are silent, and going back to 0 counts as a change again, which turns
    // five messages into the three calls 0, 7, 0.
    for (int32_t id : {0, 0, 7, 7, 0}) OnParcelProperties(state, Parcel(id, ""));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(changes, (std::vector<int32_t>{0, 7, 0}));
    EXPECT_EQ(state.currentParcelLocalId, 0);
}

}  // namespace
}  // namespace kt::session
