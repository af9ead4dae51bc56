// The session's per-frame work inside whole headless iterations: the takeovers of other threads'
// results, the voice hook and the names refresh in their order; script results and prim media
// replies drained each frame; the ObjectMedia capability of the loopback grid asked once per
// object over 100 frames, its replies filed by the object's full id.
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/uploads.h"
#include "session/session_state.h"
#include "tests/app/scene_builder.h"
#include "grid/asset_routes.h"
#include "tests/support/display_names_route.h"
#include "grid/http_test_server.h"
#include "grid/test_simulator.h"
#include "tests/support/wait_for.h"

namespace kt::app {
namespace {

using kt::test::AssetRoute;
using kt::test::AssetRoutes;
using kt::test::HttpTestServer;
using kt::test::ManualClock;
using kt::test::WaitFor;

// The position in the array is the face number, so the leading undef pushes the entry to index 1,
// the face that MediaPrim marks. `url` goes in unescaped, so pass one without `&` or `<`, which
// would break the XML.
std::string MediaReply(const std::string& url) {
    // Face 0 has no media, face 1 shows `url`.
    return "<llsd><map><key>object_media_data</key><array><undef/><map><key>current_url</key>"
           "<string>" +
           url +
           "</string><key>width_pixels</key><integer>640</integer></map></array></map>"
           "</llsd>";
}

// Runs the loop without a window: an empty event pump, a sleep seam that returns at once, and a
// clock that moves when a test moves it. Network replies still arrive on real threads, so tests
// wait for them with WaitFor.
class MainLoopSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag is process-wide, so one left set by an earlier test would end the first
        // iteration here.
        session::quitRequested.store(false);
        loop = std::make_unique<MainLoop>(state, nullptr, nullptr, clock.NowFunction(),
                                          [](int64_t) {});
        loop->SetEventPump([](LoopState&) {});
        // Camera at height 2 looking along +X; the prims are put at x=6, z=2, straight ahead, with
        // y spreading them sideways.
        state.camera.position = {0, 0, 2};
        state.camera.yaw = 0.0f;  // looking along +X
        state.camera.pitch = 0.0f;
        loop->State().drawableWidth = 1280;
        loop->State().drawableHeight = 720;
    }
    // The loop goes first because it works on `state`; the media fetcher and the task pool are
    // stopped once no frame can hand them work.
    void TearDown() override {
        loop.reset();
        state.objectMedia.Stop();
        state.tasks.Shutdown();
    }
    // Moves the clock 16 ms and runs one iteration. False means the loop wants to end, so callers
    // assert the result.
    bool Frame() {
        clock.AdvanceMs(16);
        return loop->RunIteration();
    }
    // A prim in front of the camera whose face 1 carries media.
    SceneObject& MediaPrim(uint32_t localId, float y) {
        SceneObject& o = testing::PutPrim(state.scene, localId, {6.0f, y, 2.0f});
        // Marks the face in the texture entry. The prim in the 100-frame test that lacks this mark
        // gets no request.
        o.textureEntry.Edit().media[1] = 1;
        return o;
    }

    // Declared before `loop` so that it outlives it: the loop reads time through the function this
    // clock hands out.
    ManualClock clock;
    session::SessionState state;
    std::unique_ptr<MainLoop> loop;
};

// The voice hook serves as a probe in the middle of the frame: what it sees was done before it,
// and what it finds still pending is done after it.
TEST_F(MainLoopSession, TakeoversRunBeforeTheVoiceHookAndTheNamesRefreshAfterIt) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    test::DisplayNamesRoute names(server, "/cap/names");
    state.displayNames.Start(server.Url("/cap/names"));
    const Uuid first = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000011");
    const Uuid second = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000012");
    ASSERT_TRUE(state.displayNames.Request(first));
    // The answer comes from another thread. Waiting until the name is held makes sure that the
    // frame below starts with a change pending.
    ASSERT_TRUE(WaitFor([&] { return state.displayNames.Find(first).has_value(); }));

    // The probe below carries this same URL; its type is taken for the parcel because the two
    // match.
    state.parcelMedia.mediaUrl = "http://media.test/show";
    {
        // The braces end the lock before Frame() runs the takeover on this same thread, since a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(state.mediaProbe->mutex);
        state.mediaProbe->probedMediaUrl = "http://media.test/show";
        state.mediaProbe->probedMediaType = "video/mp4";
    }
    std::string typeSeen;
    bool takeNames = true;
    std::vector<bool> namesSeen;
    loop->SetVoiceStep([&](LoopState& l) {
        typeSeen = l.session.parcelMedia.mediaType;
        // TakeNamesChanged reads and clears the flag. A single true therefore shows both that the
        // hook ran once and that the refresh had not yet consumed the change.
        if (takeNames) namesSeen.push_back(l.session.displayNames.TakeNamesChanged());
    });
    ASSERT_TRUE(Frame());
    EXPECT_EQ(typeSeen, "video/mp4");  // the probe was taken over before the voice hook
    // The names had not been refreshed yet when the voice hook ran.
    EXPECT_EQ(namesSeen, std::vector<bool>{true});

    // Names arriving later are taken by the loop's own refresh.
    takeNames = false;
    // The hook leaves the flag alone now, so the false result after the next frame means that the
    // loop itself took the change.
    ASSERT_TRUE(state.displayNames.Request(second));
    ASSERT_TRUE(WaitFor([&] { return state.displayNames.Find(second).has_value(); }));
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(state.displayNames.TakeNamesChanged());

    // A probe of a URL the parcel no longer shows changes nothing and is still cleared.
    {
        std::lock_guard<std::mutex> lock(state.mediaProbe->mutex);
        state.mediaProbe->probedMediaUrl = "http://media.test/old";
        state.mediaProbe->probedMediaType = "audio/mpeg";
    }
    ASSERT_TRUE(Frame());
    EXPECT_EQ(state.parcelMedia.mediaType, "video/mp4");
    // Held to the end of the test, so no frame may be added below this point.
    std::lock_guard<std::mutex> lock(state.mediaProbe->mutex);
    EXPECT_TRUE(state.mediaProbe->probedMediaUrl.empty());
    EXPECT_TRUE(state.mediaProbe->probedMediaType.empty());
    // The server and its names route are locals of this test and TearDown does not stop the names
    // fetcher, so it is stopped here while they still exist.
    state.displayNames.Shutdown();
}

// The two queues have separate mutexes and get one entry apiece. No script editor is open to
// receive them, yet one frame must empty both, or results would pile up for the whole session.
TEST_F(MainLoopSession, ScriptResultsAreTakenEachFrameAndDroppedWithoutAnEditor) {
    session::ScriptTaskResults& results = *state.social.scriptResults;
    {
        std::lock_guard<std::mutex> lock(results.scriptSourceMutex);
        results.scriptSourceResults.push_back({Uuid::Random(), "default {}", ""});
    }
    {
        std::lock_guard<std::mutex> lock(results.scriptSaveMutex);
        results.scriptSaveResults.push_back({Uuid::Random(), true, true, {}, ""});
    }
    ASSERT_TRUE(Frame());
    std::lock_guard<std::mutex> sources(results.scriptSourceMutex);
    std::lock_guard<std::mutex> saves(results.scriptSaveMutex);
    EXPECT_TRUE(results.scriptSourceResults.empty());
    EXPECT_TRUE(results.scriptSaveResults.empty());
}

// Four prims, three with a media face. The expected total of 3 requests is one each for `a`, `b`
// and `failing`, and none for `plain`.
TEST_F(MainLoopSession, ObjectMediaIsAskedOncePerObjectOver100FramesAndFiledByFullId) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    AssetRoutes routes(server);
    state.objectMediaUrl = routes.Url(AssetRoute::ObjectMedia);
    // The id is copied out of the returned reference, so nothing here depends on where the scene
    // keeps its objects as more are added.
    const Uuid a = MediaPrim(11, -1.0f).fullId;
    const Uuid b = MediaPrim(12, 0.0f).fullId;
    const Uuid failing = MediaPrim(13, 1.0f).fullId;
    const Uuid plain = testing::PutPrim(state.scene, 14, {6.0f, 2.0f, 2.0f}).fullId;
    routes.SetReply(AssetRoute::ObjectMedia, a,
                    test::MakeReply(200, MediaReply("http://a.test/"), "application/llsd+xml"));
    routes.SetReply(AssetRoute::ObjectMedia, b,
                    test::MakeReply(200, MediaReply("http://b.test/"), "application/llsd+xml"));
    // `failing` gets the route's 404.

    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Frame());
    // Replies arrive on another thread and are filed by a later frame, so the condition has to run
    // frames itself. It ends with two replies filed and three requests counted; the third, the
    // 404, files nothing.
    ASSERT_TRUE(WaitFor([&] {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // bool.
        EXPECT_TRUE(Frame());
        return loop->State().objectMedia.size() == 2 &&
               routes.RouteRequestCount(AssetRoute::ObjectMedia) == 3;
    }));
    // Another 100 frames with the replies in: a repeated request, above all for the object that
    // failed, would show in the counts below.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Frame());

    EXPECT_EQ(routes.RequestCount(AssetRoute::ObjectMedia, a), 1u);
    EXPECT_EQ(routes.RequestCount(AssetRoute::ObjectMedia, b), 1u);
    // A failed fetch still counts as asked and is not tried again by later frames.
    EXPECT_EQ(routes.RequestCount(AssetRoute::ObjectMedia, failing), 1u);
    EXPECT_EQ(routes.RequestCount(AssetRoute::ObjectMedia, plain), 0u);
    EXPECT_EQ(routes.RouteRequestCount(AssetRoute::ObjectMedia), 3u);
    const auto& media = loop->State().objectMedia;
    ASSERT_EQ(media.count(a), 1u);
    ASSERT_EQ(media.at(a).size(), 1u);
    // Face 1 comes from the entry's index in the reply array; the undef at index 0 made no entry,
    // so the list holds one element.
    EXPECT_EQ(media.at(a)[0].face, 1);
    EXPECT_EQ(media.at(a)[0].currentUrl, "http://a.test/");
    EXPECT_EQ(media.at(b)[0].currentUrl, "http://b.test/");
    EXPECT_EQ(media.count(failing), 0u);
    // Assembly offers the media faces as surface candidates (no device: none opens).
    EXPECT_TRUE(loop->State().persist.objectMediaRequested.count(a));
}

TEST_F(MainLoopSession, ATeleportForgetsFiledMediaAndAsksAgainForObjectsSeenAgain) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    AssetRoutes routes(server);
    state.objectMediaUrl = routes.Url(AssetRoute::ObjectMedia);
    const Uuid a = MediaPrim(11, 0.0f).fullId;
    routes.SetReply(AssetRoute::ObjectMedia, a,
                    test::MakeReply(200, MediaReply("http://a.test/"), "application/llsd+xml"));
    // The first reply must be filed before anything is forgotten, otherwise the second request
    // could not be told from the first.
    ASSERT_TRUE(WaitFor([&] {
        EXPECT_TRUE(Frame());
        return loop->State().objectMedia.count(a) == 1;
    }));

    state.objectMedia.Forget();  // what the teleport's drop of the old world does
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(WaitFor([&] {
        EXPECT_TRUE(Frame());
        // Both halves are needed: the count reaches 2 as soon as the server sees the request,
        // while the entry shows that a reply is filed.
        return routes.RequestCount(AssetRoute::ObjectMedia, a) == 2 &&
               loop->State().objectMedia.count(a) == 1;
    }));
    // Forgetting earns the object one more request, not one per frame, so the count must stay at
    // 2.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(Frame());
    EXPECT_EQ(routes.RequestCount(AssetRoute::ObjectMedia, a), 2u);
    EXPECT_EQ(loop->State().objectMedia.at(a)[0].currentUrl, "http://a.test/");
}

// Applies three replies in turn to the same map: a good one, a failed one for the same object, and
// one whose object is not in the scene. Just the first may change the map.
TEST(PrimMediaReplies, FailedRepliesAndObjectsThatLeftKeepWhatWasThere) {
    Scene scene;
    const Uuid here = testing::PutPrim(scene, 31, {0, 0, 0}).fullId;
    const Uuid gone = Uuid::FromString("0b000000-0000-0000-0000-0000000000ff");
    std::map<Uuid, std::vector<MediaEntry>> media;
    session::ObjectMediaReply ok;
    ok.objectId = here;
    ok.localId = 31;
    ok.ok = true;
    ok.entries.resize(1);
    ok.entries[0].face = 2;
    // No currentUrl is set, and the log line checked below shows this home URL in its place.
    ok.entries[0].homeUrl = "http://home.test/";
    session::ObjectMediaReply failed;
    failed.objectId = here;
    failed.localId = 31;
    failed.error = "HTTP 500";
    // A copy of the good reply, so the unknown full id is the one thing that can get it dropped;
    // its local id 31 still matches a prim in the scene.
    session::ObjectMediaReply late = ok;
    late.objectId = gone;
    late.localId = 31;  // the same local id now names another object

    ::testing::internal::CaptureStdout();
    ApplyPrimMediaResult(media, scene, ok);
    ApplyPrimMediaResult(media, scene, failed);
    ApplyPrimMediaResult(media, scene, late);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // One entry means that the failure did not erase the stored list and that the late reply added
    // none under `gone`.
    ASSERT_EQ(media.size(), 1u);
    ASSERT_EQ(media.at(here).size(), 1u);
    EXPECT_EQ(media.at(here)[0].face, 2);
    EXPECT_NE(out.find("[Moap] localId=31 face 2 url=http://home.test/ autoPlay=no size="),
              std::string::npos);
    EXPECT_NE(out.find("[Moap] localId=31 fetch failed: HTTP 500\n"), std::string::npos);
    EXPECT_NE(out.find("[Moap] localId=31 dropped: the object is gone\n"), std::string::npos);
}

}  // namespace
}  // namespace kt::app
