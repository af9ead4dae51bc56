/*
 * Sends region handshakes, land layers and sun time from a simulated region, and checks what the
 * session makes of them: its state, the loading screen, the console text and the reply. A test
 * sends through simA and pumps until a state field shows that the message was handled, and its
 * assertions follow that wait. Terrain textures come from a cache directory of the test's own or
 * from a local HTTP server, which lets the tests count requests and make chosen downloads fail.
 * The environment tests start a fetch themselves and read the resulting sky keyframes under
 * environmentMutex.
 */
#include "session/region_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "services/capabilities.h"
#include "session/asset_cache.h"
#include "tests/session/session_world.h"
#include "grid/http_test_server.h"
#include "grid/j2c_writer.h"
#include "grid/land_writer.h"

namespace kt::session {
namespace {

using namespace testing;

// Encodes an 8x8 image whose three components hold the same samples, which makes it grey.
std::vector<uint8_t> GreyJ2C(int value) {
    test::J2CComponent c;
    c.samples.assign(8 * 8, value);
    return test::EncodeJ2C(8, 8, {c, c, c});
}

// Pads the number to twelve digits, so 3 gives an id ending in 000000000003. The text is 36
// characters plus the terminator and fits the buffer.
Uuid TextureId(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", n);
    return Uuid::FromString(text);
}

// Adds a texture server and a private asset cache to the session world. Without a call to
// UseTextureServer the session has no texture URL, which the first test relies on.
class RegionHandlers : public SessionWorld {
protected:
    void SetUp() override {
        SessionWorld::SetUp();
        ASSERT_TRUE(textures.Start());
        // The process id and the test name keep parallel runs and neighbouring tests out of each
        // other's cache. A leftover directory is removed first, because an old file would turn an
        // expected download into a cache hit.
        cacheDir = std::filesystem::temp_directory_path() /
                   ("kt_session_cache_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(cacheDir);
        std::filesystem::create_directories(cacheDir);
        state.assetCacheDir = cacheDir;
    }
    void TearDown() override {
        SessionWorld::TearDown();
        // The directory goes after the base teardown, so work that the teardown ends can no longer
        // write into it.
        std::filesystem::remove_all(cacheDir);
    }
    void UseTextureServer() {
        state.getTextureUrl = textures.Url("/tex");
        state.assetUrls.SetAssetCapabilityUrls(state.getTextureUrl, "");
        // The lambda looks at servable when a request arrives, not when it is registered, so a
        // test can change what succeeds between two handshakes. Ids 0 to 7 are known; a number
        // missing from servable gets a 404.
        textures.Handle("/tex/", [this](const test::RecordedRequest& r) {
            for (int n = 0; n < 8; ++n) {
                if (r.target.find(TextureId(n).ToString()) != std::string::npos &&
                    servable.count(n)) {
                    return MakeReply(200, std::string(jpeg.begin(), jpeg.end()), "image/x-j2c");
                }
            }
            return MakeReply(404, "no");
        });
    }
    test::RegionHandshakeSpec Spec(const std::string& name, std::array<int, 4> ids) {
        test::RegionHandshakeSpec spec;
        spec.simName = name;
        for (int m = 0; m < 4; ++m) spec.terrainDetail[m] = TextureId(ids[m]);
        return spec;
    }
    // Sends the handshake and waits until its detail textures have been applied.
    std::string HandshakeAndLoad(const test::RegionHandshakeSpec& spec) {
        // The counter is noted before sending, so the wait ends on an update caused by this
        // handshake. It must grow even when textures fail, since the tests for failed slots wait
        // here too.
        const uint32_t before = state.terrainTextureUpdates;
        ::testing::internal::CaptureStdout();
        simA.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec),
                  true);
        bool done = PumpUntil([&] { return state.terrainTextureUpdates > before; });
        std::string out = ::testing::internal::GetCapturedStdout();
        // Checked after the capture has ended, so a timeout still hands the console text back to
        // the caller.
        EXPECT_TRUE(done);
        return out;
    }

    HttpTestServer textures;
    std::vector<uint8_t> jpeg = GreyJ2C(128);
    std::set<int> servable;
    std::filesystem::path cacheDir;
};

TEST_F(RegionHandlers, HandshakeRepliesNamesTheRegionAndBuildsWaterAtTwentyForNoWater) {
    test::RegionHandshakeSpec spec = Spec("Alpha", {0, 1, 2, 3});
    // A height of zero stands for no water given, and the session is expected to use 20 instead.
    spec.waterHeight = 0.0f;
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec), true);
    ASSERT_TRUE(PumpUntil([&] { return state.regionName == "Alpha"; }));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "Region: Alpha (" + spec.regionId.ToString() + ") SSB=1\n")) << out;
    EXPECT_TRUE(Contains(out,
                         "No GetTexture capability available -- terrain will render "
                         "untextured.\n"));
    EXPECT_EQ(Text(state.loadingDocument, "loading-status"), "Entering Alpha...");
    EXPECT_EQ(state.waterHeight, 20.0f);
    EXPECT_EQ(state.terrainParams.startHeights, spec.startHeights);
    EXPECT_EQ(state.terrainParams.heightRanges, spec.heightRanges);
    EXPECT_FALSE(state.terrainDirty.load()) << "heights arrive with LayerData";

    ASSERT_TRUE(simA.WaitForCount(SimFrequency::Low, kRegionHandshakeReply, 1));
    SimMessage reply = Of(simA, SimFrequency::Low, kRegionHandshakeReply)[0];
    // The reply is 36 bytes: 16 of agent id, 16 of session id, then the value 4 as a little-endian
    // 32-bit number. Comparing the whole body also catches extra or missing bytes.
    std::vector<uint8_t> expected(kAgent.bytes, kAgent.bytes + 16);
    expected.insert(expected.end(), kSession.bytes, kSession.bytes + 16);
    expected.insert(expected.end(), {4, 0, 0, 0});
    EXPECT_EQ(reply.body, expected);
}

TEST_F(RegionHandlers, GridTextInTheRegionNameIsShownAsText) {
    test::RegionHandshakeSpec spec = Spec("<b>x</b>", {0, 1, 2, 3});
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Low, test::kLowRegionHandshake, test::RegionHandshakeBody(spec), true);
    ASSERT_TRUE(PumpUntil([&] { return state.regionName == "<b>x</b>"; }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Text(state.loadingDocument, "loading-status"), "Entering <b>x</b>...");
    Rml::Element* status = state.loadingDocument->GetElementById("loading-status");
    Rml::ElementList bold;
    // The text comparison shows that the tags stayed readable; this search shows that they did not
    // become elements either.
    status->GetElementsByTagName(bold, "b");
    EXPECT_TRUE(bold.empty());
}

TEST_F(RegionHandlers, CachedDetailTexturesLoadWithoutARequest) {
    UseTextureServer();
    // All four files are in place before the handshake. Nothing is marked servable, so a request
    // would fail as well as being counted.
    for (int n = 0; n < 4; ++n) {
        std::string error;
        ASSERT_TRUE(WriteFileBytes(AssetCachePath(cacheDir, TextureId(n), ".j2c"), jpeg, error));
    }
    std::string out = HandshakeAndLoad(Spec("Alpha", {0, 1, 2, 3}));
    EXPECT_EQ(textures.RequestCount(), 0u);
    EXPECT_TRUE(
        Contains(out, "  loaded " + std::to_string(jpeg.size()) + " bytes from disk cache."))
        << out;
    EXPECT_TRUE(Contains(out, "All 4 terrain detail textures loaded.\n")) << out;
    for (int m = 0; m < 4; ++m) EXPECT_EQ(state.terrainSlotIds[m], TextureId(m));
}

TEST_F(RegionHandlers, UncachedDetailTexturesAreFetchedOnceEachAndCached) {
    UseTextureServer();
    servable = {0, 1, 2, 3};
    std::string out = HandshakeAndLoad(Spec("Alpha", {0, 1, 2, 3}));
    EXPECT_TRUE(Contains(out, "All 4 terrain detail textures loaded.\n")) << out;
    // An assertion that stops the test, because the loop below indexes the recorded requests.
    // Request n must name texture n, so the downloads are expected in slot order.
    ASSERT_EQ(textures.RequestCount(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(textures.Requests()[n].target, "/tex/?texture_id=" + TextureId(n).ToString());
        EXPECT_TRUE(std::filesystem::exists(AssetCachePath(cacheDir, TextureId(n), ".j2c")));
    }
}

TEST_F(RegionHandlers, ACachedFileThatDoesNotDecodeIsReplaced) {
    UseTextureServer();
    servable = {0, 1, 2, 3};
    std::string error;
    // Five bytes that are no image take the place of texture 2. The load must treat them as a
    // miss, download the texture and overwrite the file, which the byte comparison at the end
    // confirms.
    ASSERT_TRUE(
        WriteFileBytes(AssetCachePath(cacheDir, TextureId(2), ".j2c"), {1, 2, 3, 4, 5}, error));
    std::string out = HandshakeAndLoad(Spec("Alpha", {0, 1, 2, 3}));
    EXPECT_TRUE(Contains(out, "All 4 terrain detail textures loaded.\n")) << out;
    std::vector<uint8_t> cached;
    ASSERT_TRUE(ReadFileBytes(AssetCachePath(cacheDir, TextureId(2), ".j2c"), cached, error));
    EXPECT_EQ(cached, jpeg);
}

TEST_F(RegionHandlers, FailedSlotsTakeAnEarlierImageOrTheFirstLoadedOne) {
    UseTextureServer();
    struct Step {
        std::array<int, 4> ids;
        std::set<int> servable;
        std::array<int, 4> shown;  // texture number per slot, -1: none
        const char* verdict;
    };
    // One session, handshakes in order: what each slot shows after each.
    const Step steps[] = {
        {{0, 1, 2, 3},
         {},
         {-1, -1, -1, -1},
         "One or more terrain detail textures failed to load -- terrain may render black.\n"},
        {{0, 1, 2, 3},
         {1, 2, 3},
         {1, 1, 2, 3},
         "One or more terrain detail textures failed to load -- substituted for the failed "
         "slots.\n"},
        {{4, 5, 6, 7},
         {5},
         {5, 5, 2, 3},
         "One or more terrain detail textures failed to load -- substituted for the failed "
         "slots.\n"},
    };
    for (const Step& step : steps) {
        servable = step.servable;
        // Gives the names Region00, Region03 and Region41, so each handshake announces a different
        // region and a failure message tells which step it belongs to.
        std::string name = "Region" + std::to_string(step.ids[0]) + std::to_string(servable.size());
        std::string out = HandshakeAndLoad(Spec(name, step.ids));
        EXPECT_TRUE(Contains(out, step.verdict)) << out;
        for (int m = 0; m < 4; ++m) {
            // An empty slot is expected to hold a default-constructed id.
            Uuid want = step.shown[m] < 0 ? Uuid() : TextureId(step.shown[m]);
            EXPECT_EQ(state.terrainSlotIds[m], want) << name << " slot " << m;
        }
    }
}

TEST_F(RegionHandlers, LandPatchesFillCellsAndReportProgress) {
    std::vector<test::LandPatchSpec> patches(3);
    const int cells[3][2] = {{0, 0}, {1, 0}, {0, 2}};
    const float bases[3] = {21.5f, 30.0f, 40.0f};
    for (int i = 0; i < 3; ++i) {
        patches[i].patchX = cells[i][0];
        patches[i].patchY = cells[i][1];
        patches[i].dc = bases[i];
    }
    ::testing::internal::CaptureStdout();
    // The wind layer goes first with the same patches. If it were taken for land, the count would
    // pass 3, and the extra settling after the wait gives such patches time to show up.
    simA.Send(SimFrequency::High, test::kHighLayerData,
              test::LayerDataBody('W', test::LandPayload('W', patches)), true);
    simA.Send(SimFrequency::High, test::kHighLayerData,
              test::LayerDataBody('L', test::LandPayload('L', patches)), true);
    ASSERT_TRUE(PumpUntil([&] { return state.rootHeightmap.patchesApplied == 3; }));
    Settle();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.rootHeightmap.patchesApplied, 3) << "the wind layer is not land";
    EXPECT_TRUE(state.terrainDirty.load());
    const auto& h = state.rootHeightmap.heights;
    // A flat patch: its base height plus half its range (62.5 x 2^3 for quantisation 0x2F).
    EXPECT_NEAR(h[0 * 256 + 0], 21.5f + 500.0f, 0.01f);
    // Heights are stored row by row, 256 to a row, and a patch covers 16 by 16 cells. Column 20,
    // row 5 lies in patch (1, 0), and column 3, row 40 in patch (0, 2). Cell (100, 100) belongs to
    // patch (6, 6), which was not sent, and stays 0.
    EXPECT_NEAR(h[5 * 256 + 20], 30.0f + 500.0f, 0.01f);
    EXPECT_NEAR(h[40 * 256 + 3], 40.0f + 500.0f, 0.01f);
    EXPECT_EQ(h[100 * 256 + 100], 0.0f);
    EXPECT_EQ(Text(state.loadingDocument, "loading-status"), "Loading terrain (3/256)...");
    // 3 of 256 patches is 1% of the 598 px track.
    state.loadingDocument->Show();
    // The bar has a width to measure only once the document is shown and laid out.
    context->Update();
    EXPECT_NEAR(state.loadingDocument->GetElementById("progress-fill")->GetOffsetWidth(), 5.98f,
                0.5f);
}

TEST_F(RegionHandlers, SunPhaseSetsTheClock) {
    ::testing::internal::CaptureStdout();
    simA.Send(SimFrequency::Low, test::kLowSimulatorViewerTime,
              test::SimulatorViewerTimeBody(-1.0f), true);
    ASSERT_TRUE(PumpUntil([&] { return state.timeOfDay.synced; }));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The phase is an angle in radians: -1 / (2 x pi) is -0.159, which wraps round to 0.841 of a
    // day.
    EXPECT_NEAR(state.timeOfDay.GetDayFraction(), 0.841f, 0.002f);
    EXPECT_TRUE(Contains(out, "[TimeOfDay] server sunPhase=-1 -> day fraction 0.84")) << out;
}

// ---- Environment.

std::string EnvironmentBody(double dayLength, double gamma) {
    // Builds a day cycle with one sky frame, noon, which the second track places at 0.5; the first
    // track is empty. std::to_string writes plain decimals without an exponent, so even 1e30 goes
    // out as a long row of digits.
    auto real = [](double v) { return "<real>" + std::to_string(v) + "</real>"; };
    return "<?xml version=\"1.0\"?><llsd><map><key>environment</key><map><key>day_cycle</key>"
           "<map><key>frames</key><map><key>noon</key><map><key>type</key><string>sky</string>"
           "<key>gamma</key>" +
           real(gamma) +
           "</map></map><key>tracks</key><array><array></array><array><map><key>key_keyframe"
           "</key>" +
           real(0.5) +
           "<key>key_name</key><string>noon</string></map></array></array></map>"
           "<key>day_length</key>" +
           real(dayLength) + "</map></map></llsd>";
}

TEST_F(RegionHandlers, WindlightRefreshFetchesAgainAndTheNewestFetchWins) {
    HttpTestServer env;
    ASSERT_TRUE(env.Start());
    ScriptedReply stalled = MakeReply(200, EnvironmentBody(3600, 0.25));
    stalled.stallBeforeHeaders = true;
    env.Reply("/slow", stalled);
    env.Reply("/env", MakeReply(200, EnvironmentBody(1e30, 0.75)));
    ::testing::internal::CaptureStdout();
    FetchEnvironmentAsync(state, env.Url("/slow"));
    // The first fetch must have reached the server before the refresh starts; otherwise the two
    // could arrive in either order and the test would prove nothing.
    ASSERT_TRUE(env.WaitForRequests(1, std::chrono::seconds(5)));
    state.extEnvironmentUrl = env.Url("/env");
    DispatchEvent(state, {"WindlightRefresh", LlsdValue()});
    ASSERT_TRUE(PumpUntil([&] {
        // A fetch may store its keyframes from another thread, so even this polling read takes the
        // lock.
        std::lock_guard<std::mutex> lock(state.environmentMutex);
        return !state.skyKeyframes.empty();
    }));
    // A release that comes before the server starts holding is lost, so it is repeated.
    ASSERT_TRUE(PumpUntil([&] {
        env.ReleaseStalled();
        return state.tasks.WaitIdle(1);
    }));
    Settle();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[EventQueue] Received WindlightRefresh event from region\n"));
    EXPECT_TRUE(Contains(out, "[Environment] Fetching ExtEnvironment: " + UrlOrigin(env.Url("/"))))
        << out;
    EXPECT_FALSE(Contains(out, "/env")) << "a capability path reached the log";
    std::lock_guard<std::mutex> lock(state.environmentMutex);
    ASSERT_EQ(state.skyKeyframes.size(), 1u);
    EXPECT_EQ(state.skyKeyframes[0].sky.gamma, 0.75f) << "the stalled first fetch won";
    // Neither length may stick: 3600 came with the outdated reply and 1e30 is out of range, so the
    // clock keeps 14400.
    EXPECT_EQ(state.timeOfDay.dayLength.load(), 14400u) << "a day length of 1e30 was taken";
}

TEST_F(RegionHandlers, NoEnvironmentCapabilityRestoresTheDefaultSky) {
    {
        // The block releases the mutex before the fetch call, because a thread that locks a
        // std::mutex twice can hang. The two keyframes give the reset something to clear.
        std::lock_guard<std::mutex> lock(state.environmentMutex);
        state.skyKeyframes.resize(2);
    }
    ::testing::internal::CaptureStdout();
    FetchEnvironmentAsync(state, "");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Nothing is pumped between the call and this check, so with an empty URL the reset has to
    // happen within the call itself.
    EXPECT_EQ(out, "[Environment] No ExtEnvironment capability -- reset to default sky.\n");
    std::lock_guard<std::mutex> lock(state.environmentMutex);
    EXPECT_TRUE(state.skyKeyframes.empty());
}

}  // namespace
}  // namespace kt::session
