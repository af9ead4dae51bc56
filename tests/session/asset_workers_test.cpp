/*
 * Runs AssetWorkers against a local test grid and checks what its callers see: decoded results,
 * cache files, log lines and the number of requests the grid received. WorkerEnv supplies the
 * grid, the cache folder and the URLs; a test queues ids on started workers, and Drain polls the
 * Take methods into a Loaded until a condition holds. Several tests also reach into the worker
 * queues directly, under the matching mutex whenever worker threads are running. Where stdout is
 * captured, capture starts before Start and is read after Stop, so the whole log is there to
 * compare.
 */
#include "session/asset_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "msg/texture_ids.h"
#include "session/capability_urls.h"
#include "tests/core/temp_folder.h"
#include "grid/animation_writer.h"
#include "grid/j2c_writer.h"
#include "grid/mesh_asset_writer.h"
#include "grid/test_grid.h"
#include "tests/support/wait_for.h"

namespace kt::session {
namespace {

using test::AssetRoute;
namespace fs = std::filesystem;

const Uuid kTexture = Uuid::FromString("10000000-0000-4000-8000-000000000001");
const Uuid kMesh = Uuid::FromString("20000000-0000-4000-8000-000000000002");
const Uuid kAnim = Uuid::FromString("30000000-0000-4000-8000-000000000003");

// An 8 x 8 RGB image whose every sample differs, and its lossless codestream.
std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 64; ++i) {
        rgb.push_back(static_cast<uint8_t>(i * 3));
        rgb.push_back(static_cast<uint8_t>(255 - i));
        // The product passes 255 from i = 7 on: 7 * 37 = 259, which the mask stores as 3. The
        // other two channels need no mask, since i * 3 ends at 189 and 255 - i ends at 192.
        rgb.push_back(static_cast<uint8_t>((i * 37) & 0xff));
    }
    return rgb;
}

std::string Codestream() {
    const std::vector<uint8_t> bytes = test::EncodeRgbJ2C(8, 8, Pixels());
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ExpectedRgba() { return test::RgbToRgba(Pixels()); }

std::string MeshBytes() {
    const test::ByteVec bytes = test::StaticAsset({test::Strip(7)});
    return std::string(bytes.begin(), bytes.end());
}

std::string AnimBytes() {
    const std::vector<uint8_t> bytes = test::SimpleAnimation();
    return std::string(bytes.begin(), bytes.end());
}

using test::WaitFor;

std::vector<std::string> TempFiles(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".tmp") out.push_back(entry.path().string());
    }
    return out;
}

// One grid, one cache folder and the URLs the workers read.
struct WorkerEnv {
    WorkerEnv() {
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // outcome is kept for the test to assert on.
        started = grid.Start();
        cacheDir = folder.path() / "asset_cache";
        fs::create_directories(cacheDir);
        // Only the texture and mesh URLs live in this object. The animation URL comes from
        // AnimUrl() and is handed to Start as its own argument.
        urls.SetAssetCapabilityUrls(grid.Assets().Url(AssetRoute::Texture),
                                    grid.Assets().Url(AssetRoute::Mesh));
    }
    void ServeAll() {
        grid.Assets().SetAsset(AssetRoute::Texture, kTexture, Codestream());
        grid.Assets().SetAsset(AssetRoute::Mesh, kMesh, MeshBytes());
        grid.Assets().SetAsset(AssetRoute::Asset, kAnim, AnimBytes());
    }
    // Requests the grid has received for one id. This is how the tests tell a download from a
    // cache read, because the decoded result looks the same either way.
    size_t Count(AssetRoute route, const Uuid& id) { return grid.Assets().RequestCount(route, id); }
    fs::path File(const Uuid& id, const char* ext) { return cacheDir / (id.ToString() + ext); }
    std::string AnimUrl() { return grid.Assets().Url(AssetRoute::Asset); }

    test::TestGrid grid;
    bool started = false;
    // Must stay above appData, whose initializer reads folder.path(): members are built in
    // declaration order and destroyed in reverse, so the folder also outlives the environment
    // override that points at it.
    test::TempFolder folder;
    fs::path cacheDir;
    AssetCapabilityUrls urls;
    // Mesh decoding writes diagnostics below the per-user folder.
    test::ScopedEnv appData{"APPDATA", folder.path().string()};
};

// Collects results over any number of Drain calls. Drain only appends, so a later call adds late
// arrivals to what an earlier one took.
struct Loaded {
    std::vector<TextureResult> textures;
    std::vector<MeshResult> meshes;
    std::vector<AnimationResult> animations;
};

// Takes what the workers finished until `done` holds (or time runs out); false on time-out.
bool Drain(AssetWorkers& workers, Loaded& out, const std::function<bool(const Loaded&)>& done) {
    // The condition has a side effect: each poll moves finished results out of the workers, at
    // most 8 textures and 8 meshes at a time, before asking `done`. Larger batches therefore take
    // several polls, and what was taken before a time-out stays in `out`.
    return WaitFor([&] {
        for (auto& r : workers.TakeTextureResults(8)) out.textures.push_back(std::move(r));
        for (auto& r : workers.TakeMeshResults(8)) out.meshes.push_back(std::move(r));
        for (auto& r : workers.TakeAnimationResults()) out.animations.push_back(std::move(r));
        return done(out);
    });
}

// Runs one worker set over the three assets until each has its result.
Loaded LoadAll(WorkerEnv& env, const fs::path& dir) {
    // Each call builds a new set, because a set accepts an id only once. That is what lets the
    // warm run queue the same three ids again and still get true from every Queue call.
    AssetWorkers workers;
    EXPECT_TRUE(workers.Start(dir, env.urls, env.AnimUrl()));
    EXPECT_TRUE(workers.QueueTexture(kTexture, 7));
    EXPECT_TRUE(workers.QueueMesh(kMesh, 8, Uuid()));
    EXPECT_TRUE(workers.QueueAnimation(kAnim));
    Loaded out;
    EXPECT_TRUE(Drain(workers, out, [](const Loaded& l) {
        return !l.textures.empty() && !l.meshes.empty() && !l.animations.empty();
    }));
    workers.Stop();
    return out;
}

// The size assertions guard the [0] accesses after them. A failed ASSERT leaves only this helper,
// so the calling test carries on with its own checks.
void ExpectLoaded(const Loaded& loaded) {
    ASSERT_EQ(loaded.textures.size(), 1u);
    EXPECT_EQ(loaded.textures[0].textureId, kTexture);
    EXPECT_EQ(loaded.textures[0].image.width, 8u);
    EXPECT_EQ(loaded.textures[0].image.rgba, ExpectedRgba());
    // The decoded pixels arrive as RGBA only; the separate rgb buffer has to be left empty.
    EXPECT_TRUE(loaded.textures[0].image.rgb.empty());
    ASSERT_EQ(loaded.meshes.size(), 1u);
    EXPECT_EQ(loaded.meshes[0].meshId, kMesh);
    ASSERT_EQ(loaded.meshes[0].mesh.staticFaces.size(), 1u);
    EXPECT_EQ(loaded.meshes[0].mesh.staticFaces[0].vertices.size(), 7u);
    ASSERT_EQ(loaded.animations.size(), 1u);
    EXPECT_EQ(loaded.animations[0].animationId, kAnim);
    EXPECT_TRUE(loaded.animations[0].animation.valid);
}

// Loads the same three assets twice through one cache folder. The first run must make one request
// per asset and leave a file for each, and the second must produce equal results from those files
// alone.
TEST(AssetWorkersTest, ColdCacheDownloadsOnceAndWarmCacheNeedsNoRequest) {
    WorkerEnv env;
    ASSERT_TRUE(env.started);
    env.ServeAll();
    testing::internal::CaptureStdout();
    Loaded cold = LoadAll(env, env.cacheDir);
    const std::string log = testing::internal::GetCapturedStdout();
    ExpectLoaded(cold);
    EXPECT_EQ(env.Count(AssetRoute::Texture, kTexture), 1u);
    EXPECT_EQ(env.Count(AssetRoute::Mesh, kMesh), 1u);
    EXPECT_EQ(env.Count(AssetRoute::Asset, kAnim), 1u);
    // The cache keeps the downloaded bytes unchanged, not the decoded image, so each file is
    // compared with the exact body the grid served.
    EXPECT_EQ(test::ReadFile(env.File(kTexture, ".j2c")), Codestream());
    EXPECT_EQ(test::ReadFile(env.File(kMesh, ".mesh")), MeshBytes());
    EXPECT_EQ(test::ReadFile(env.File(kAnim, ".anim")), AnimBytes());
    EXPECT_TRUE(TempFiles(env.folder.path()).empty());
    // The start line shows the capability's origin, never its path.
    const std::string origin = "http://127.0.0.1:" + std::to_string(env.grid.Server().Port());
    // Having " cache=" follow the origin directly pins the end of the printed URL, so a path added
    // after the port would break this match.
    EXPECT_NE(log.find("[MeshWorker] 2 workers active, getMeshUrl=" + origin +
                       " cache=" + env.cacheDir.string() + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("/cap/"), std::string::npos) << log;
    // The grass texture is asked for once although both workers queue it.
    const Uuid grass = Uuid::FromString(kGrassTextureIdText);
    // Counted before the warm run, whose new worker set has no record of what this one asked for.
    // The grid was given no asset for this id, which is why the log line below reports a 404.
    EXPECT_EQ(env.Count(AssetRoute::Texture, grass), 1u);
    EXPECT_NE(log.find("[MeshWorker] Failed to fetch texture " + grass.ToString() +
                       ": Texture fetch returned HTTP 404\n"),
              std::string::npos)
        << log;

    // With the grid's copies gone, a second download could not deliver the data, so the warm
    // results must come from the cache files. The counts are totals over both runs and have to
    // stay at 1.
    env.grid.Assets().Forget(AssetRoute::Texture, kTexture);
    env.grid.Assets().Forget(AssetRoute::Mesh, kMesh);
    env.grid.Assets().Forget(AssetRoute::Asset, kAnim);
    Loaded warm = LoadAll(env, env.cacheDir);
    ExpectLoaded(warm);
    EXPECT_EQ(env.Count(AssetRoute::Texture, kTexture), 1u);
    EXPECT_EQ(env.Count(AssetRoute::Mesh, kMesh), 1u);
    EXPECT_EQ(env.Count(AssetRoute::Asset, kAnim), 1u);
}

// Nothing is registered on the grid, so the request for kAnim is answered with a 404.
TEST(AssetWorkersTest, FailedAnimationDownloadIsLoggedWithItsStatus) {
    WorkerEnv env;
    AssetWorkers workers;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workers.Start(env.cacheDir, env.urls, env.AnimUrl()));
    workers.QueueAnimation(kAnim);
    EXPECT_TRUE(WaitFor([&] { return env.Count(AssetRoute::Asset, kAnim) == 1; }));
    // The log line follows the reply; give the worker the moment it needs.
    EXPECT_TRUE(WaitFor([&] {
        // The worker takes requests from this queue on its own thread, hence the lock. An empty
        // queue shows only that the request was taken, not that its failure was logged, so a sleep
        // still follows.
        std::lock_guard<std::mutex> lock(workers.animQueueMutex);
        return workers.animRequestQueue.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    workers.Stop();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        log.find("[AnimWorker] Failed to fetch " + kAnim.ToString() + ": Fetch failed: 404\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(workers.TakeAnimationResults().empty());
    EXPECT_FALSE(workers.QueueAnimation(kAnim));  // failed ids are not asked for again
}

// Table of texture requests, each run with its own grid, folder and worker set so that neither
// cache files nor handled ids leak into the next case. `arrange` runs before Start and `queue`
// after it.
TEST(AssetWorkersTest, TextureCacheAndFetchCases) {
    struct Case {
        const char* name;
        std::function<void(WorkerEnv&)> arrange;
        std::function<void(AssetWorkers&)> queue;  // on started workers
        size_t textures;                           // results expected
        size_t gets;                               // requests for kTexture
        bool cached;                               // the .j2c exists afterwards
        // Defaults to false, so only the last case has to spell it out. When true, Start receives
        // an empty path while env.cacheDir still exists, which lets the test check that nothing
        // was written there.
        bool noCacheDir = false;
    };
    const auto serve = [](WorkerEnv& env) {
        env.grid.Assets().SetAsset(AssetRoute::Texture, kTexture, Codestream());
    };
    const auto queueOne = [](AssetWorkers& w) { w.QueueTexture(kTexture, 1); };
    const Case cases[] = {
        {"garbage cache file is deleted, fetched once and rewritten",
         [&](WorkerEnv& env) {
             // The grid holds the good codestream while the cache file holds text that cannot be
             // decoded. One result with one request shows that the worker fell back to the
             // download.
             serve(env);
             env.folder.Write("asset_cache/" + kTexture.ToString() + ".j2c", "not a codestream");
         },
         queueOne, 1, 1, true},
        {"undecodable download gives no result and no file",
         [](WorkerEnv& env) {
             env.grid.Assets().SetAsset(AssetRoute::Texture, kTexture, "garbage bytes");
         },
         queueOne, 0, 1, false},
        {"45 faces of one texture on two workers make one request", serve,
         [](AssetWorkers& w) {
             // Straight into the queue, as repeated prim faces may arrive.
             std::lock_guard<std::mutex> lock(w.meshQueueMutex);
             // Pushing directly bypasses QueueTexture, which refuses repeats, so the workers
             // themselves must merge the 45 entries into one request and one result. Holding the
             // lock for the whole loop keeps both workers from taking an entry before all are
             // queued.
             for (int face = 0; face < 45; ++face)
                 w.meshRequestQueue.push_back({Uuid(), 3, kTexture});
         },
         1, 1, true},
        {"skipped, placeholder and null ids are never fetched", serve,
         [](AssetWorkers& w) {
             std::lock_guard<std::mutex> lock(w.meshQueueMutex);
             w.meshRequestQueue.push_back({Uuid(), 1, msg::SkippedTextureId});
             w.meshRequestQueue.push_back({Uuid(), 1, msg::BakedTexturePlaceholderIds[5]});
             w.meshRequestQueue.push_back({Uuid(), 1, Uuid()});
             // The one id that may be fetched goes last. It gives the wait below a request and a
             // result to see, and it shows that the three ids before it did not hold up the queue.
             w.meshRequestQueue.push_back({Uuid(), 1, kTexture});
         },
         1, 1, true},
        {"no cache folder downloads and writes nothing", serve, queueOne, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerEnv env;
        ASSERT_TRUE(env.started);
        c.arrange(env);
        AssetWorkers workers;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(
            workers.Start(c.noCacheDir ? fs::path() : env.cacheDir, env.urls, env.AnimUrl()));
        c.queue(workers);
        Loaded loaded;
        // Done once the queue is empty and the texture was handled; then a grace period for any
        // stray second fetch to show.
        Drain(workers, loaded, [&](const Loaded& l) {
            std::lock_guard<std::mutex> lock(workers.meshQueueMutex);
            return workers.meshRequestQueue.empty() &&
                   env.Count(AssetRoute::Texture, kTexture) >= 1 &&
                   (c.textures == 0 || l.textures.size() >= c.textures);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A condition that is true at once ends Drain after a single pass, which picks up any
        // extra result that came in during the sleep. The exact size check below would then fail.
        Drain(workers, loaded, [](const Loaded&) { return true; });
        workers.Stop();
        // The text is not needed, but the capture has to be closed: GoogleTest allows one stdout
        // capture at a time, and the next case opens its own.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(loaded.textures.size(), c.textures);
        if (c.textures) {
            EXPECT_EQ(loaded.textures[0].image.rgba, ExpectedRgba());
        }
        EXPECT_EQ(env.Count(AssetRoute::Texture, kTexture), c.gets);
        EXPECT_EQ(env.Count(AssetRoute::Texture, msg::SkippedTextureId), 0u);
        EXPECT_EQ(env.Count(AssetRoute::Texture, msg::BakedTexturePlaceholderIds[5]), 0u);
        EXPECT_EQ(fs::exists(env.File(kTexture, ".j2c")), c.cached);
        if (c.cached) {
            EXPECT_EQ(test::ReadFile(env.File(kTexture, ".j2c")), Codestream());
        }
        if (c.noCacheDir) {
            EXPECT_TRUE(fs::is_empty(env.cacheDir));
        }
        EXPECT_TRUE(TempFiles(env.folder.path()).empty());
        EXPECT_FALSE(workers.QueueTexture(kTexture, 1));  // handled for the whole session
    }
}

TEST(AssetWorkersTest, MeshUrlCases) {
    // With an empty GetMesh URL a cached mesh still decodes and an uncached one is skipped.
    WorkerEnv env;
    AssetCapabilityUrls noMesh;
    noMesh.SetAssetCapabilityUrls(env.grid.Assets().Url(AssetRoute::Texture), "");
    const Uuid uncached = Uuid::FromString("20000000-0000-4000-8000-0000000000ff");
    env.folder.Write("asset_cache/" + kMesh.ToString() + ".mesh", MeshBytes());
    // The uncached mesh is available on the grid, so a request for it would succeed. The zero
    // count checked below therefore means that no request was made, not that the asset was
    // missing.
    env.grid.Assets().SetAsset(AssetRoute::Mesh, uncached, MeshBytes());
    AssetWorkers workers;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workers.Start(env.cacheDir, noMesh, ""));
    // Queueing succeeds even without a mesh URL; the id is skipped later, when a worker handles
    // it.
    EXPECT_TRUE(workers.QueueMesh(uncached, 1, Uuid()));
    EXPECT_TRUE(workers.QueueMesh(kMesh, 2, Uuid()));
    EXPECT_FALSE(workers.QueueMesh(kMesh, 3, Uuid()));  // once per session
    Loaded loaded;
    EXPECT_TRUE(Drain(workers, loaded, [](const Loaded& l) { return !l.meshes.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Drain(workers, loaded, [](const Loaded&) { return true; });
    workers.Stop();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(loaded.meshes.size(), 1u);
    EXPECT_EQ(loaded.meshes[0].meshId, kMesh);
    EXPECT_EQ(env.grid.Assets().RouteRequestCount(AssetRoute::Mesh), 0u);
    EXPECT_NE(log.find("getMeshUrl=(EMPTY) cache="), std::string::npos) << log;

    // An empty value never blanks a URL that is set.
    noMesh.SetAssetCapabilityUrls("", "");
    EXPECT_EQ(noMesh.GetTextureCapabilityUrl(), env.grid.Assets().Url(AssetRoute::Texture));
    // The mesh URL was empty until now, so a later non-empty value still fills it, while the empty
    // texture argument leaves the stored texture URL alone. The address is only stored and read
    // back here.
    noMesh.SetAssetCapabilityUrls("", "http://127.0.0.1:1/m");
    EXPECT_EQ(noMesh.GetMeshCapabilityUrl(), "http://127.0.0.1:1/m");
    EXPECT_EQ(noMesh.GetTextureCapabilityUrl(), env.grid.Assets().Url(AssetRoute::Texture));
}

// Fills the shared request queue to its limit, then checks that refused ids leave no record, so
// they could be queued again later, and that repeats are refused for a different reason than a
// full queue.
TEST(AssetWorkersTest, QueuesAreBoundedAndRefusedIdsStayUnrecorded) {
    AssetWorkers workers;  // never started: nothing takes from the queues
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < kMaxQueuedAssetRequests; ++i) {
        Uuid id;
        // The 1 keeps the id non-null even for i = 0, and the counter copied into bytes 8 to 15
        // makes each id distinct, so no request is turned down as a repeat.
        id.bytes[0] = 1;
        std::memcpy(&id.bytes[8], &i, sizeof i);
        ASSERT_TRUE(workers.QueueTexture(id, 1));
    }
    Uuid extra = Uuid::FromString("ffffffff-0000-4000-8000-000000000001");
    EXPECT_FALSE(workers.QueueTexture(extra, 1));
    // Textures and meshes wait in the same queue, so one filled with textures alone refuses a mesh
    // too.
    EXPECT_FALSE(workers.QueueMesh(extra, 1, Uuid()));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(workers.meshRequestQueue.size(), kMaxQueuedAssetRequests);
    EXPECT_EQ(workers.requestedMeshIds.count(extra), 0u);
    EXPECT_EQ(workers.queuedTextureIds.count(extra), 0u);
    // One line for the whole overflow.
    EXPECT_EQ(log,
              "[MeshWorker] mesh queue full (65536 waiting), dropped " + extra.ToString() + "\n");
    // A repeat of a queued texture is a no-op, not a second entry.
    Uuid first;
    first.bytes[0] = 1;
    // Removing the newest entry makes room, so the refusal below can only come from the repeat.
    // `first` rebuilds the id of the pass with i = 0, which is still queued, and the size must
    // stay at 65535.
    workers.meshRequestQueue.pop_back();
    EXPECT_FALSE(workers.QueueTexture(first, 1));
    EXPECT_EQ(workers.meshRequestQueue.size(), kMaxQueuedAssetRequests - 1);
}

// Stop must interrupt a download at either point where it can hang: waiting for the headers, or
// partway through the body.
TEST(AssetWorkersConcurrency, StopEndsStalledDownloadsAndJoinsEveryWorker) {
    const struct {
        const char* name;
        bool beforeHeaders;
    } cases[] = {{"stall before the headers", true}, {"stall inside the body", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerEnv env;
        ASSERT_TRUE(env.started);
        test::ScriptedReply stalled = test::MakeReply(200, Codestream(), "image/x-j2c");
        stalled.stallBeforeHeaders = c.beforeHeaders;
        // In the second case the reply hangs after 10 bytes, so the worker has already received
        // part of the asset when Stop is called.
        stalled.stallAfterBytes = c.beforeHeaders ? -1 : 10;
        test::ScriptedReply stalledAnim = test::MakeReply(200, AnimBytes());
        stalledAnim.stallBeforeHeaders = c.beforeHeaders;
        stalledAnim.stallAfterBytes = c.beforeHeaders ? -1 : 10;
        // A second texture occupies the other mesh worker, so Stop has to end both of them and the
        // animation worker while each is blocked.
        const Uuid second = Uuid::FromString("10000000-0000-4000-8000-000000000002");
        env.grid.Assets().SetReply(AssetRoute::Texture, kTexture, stalled);
        env.grid.Assets().SetReply(AssetRoute::Texture, second, stalled);
        env.grid.Assets().SetReply(AssetRoute::Asset, kAnim, stalledAnim);
        AssetWorkers workers;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(workers.Start(env.cacheDir, env.urls, env.AnimUrl()));
        workers.QueueTexture(kTexture, 1);
        workers.QueueTexture(second, 1);
        workers.QueueAnimation(kAnim);
        // All three downloads are in flight and stalled.
        ASSERT_TRUE(WaitFor([&] {
            return env.Count(AssetRoute::Texture, kTexture) == 1 &&
                   env.Count(AssetRoute::Texture, second) == 1 &&
                   env.Count(AssetRoute::Asset, kAnim) == 1;
        }));
        // The count shows that the grid saw the request, not that the worker has reached its
        // blocking read, so it gets a moment to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto before = std::chrono::steady_clock::now();
        workers.Stop();
        const auto took = std::chrono::steady_clock::now() - before;
        testing::internal::GetCapturedStdout();
        // Far below the 6 s receive time-out a stalled texture would otherwise wait out.
        EXPECT_LT(took, std::chrono::seconds(4));
        EXPECT_FALSE(workers.Running());
        // Released only after Stop has returned. A worker still alive would now receive its bytes
        // and could post a result or write a file, which the checks below would catch.
        env.grid.Server().ReleaseStalled();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(workers.TakeTextureResults(100).empty());
        EXPECT_TRUE(workers.TakeAnimationResults().empty());
        EXPECT_TRUE(TempFiles(env.folder.path()).empty());
        EXPECT_FALSE(fs::exists(env.File(kTexture, ".j2c")));
    }
}

// Two requests for one id write the same cache file, once as a sculpt and once as a face texture.
// Over 200 ids the two workers get many chances to overlap, and each file must still end up whole.
TEST(AssetWorkersConcurrency, SculptAndFaceTextureOfOneIdLeaveWholeCacheFiles) {
    WorkerEnv env;
    ASSERT_TRUE(env.started);
    const std::string bytes = Codestream();
    std::vector<Uuid> ids;
    for (int i = 0; i < 200; ++i) {
        Uuid id = Uuid::FromString("40000000-0000-4000-8000-000000000000");
        // For i below 256 the high byte is 0, so byte 15 alone tells these 200 ids apart.
        id.bytes[14] = static_cast<uint8_t>(i >> 8);
        id.bytes[15] = static_cast<uint8_t>(i);
        ids.push_back(id);
        env.grid.Assets().SetAsset(AssetRoute::Texture, id, bytes);
    }
    AssetWorkers workers;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workers.Start(env.cacheDir, env.urls, ""));
    for (const Uuid& id : ids) {
        // Both kinds are queued back to back so that the two workers are likely to hold the same
        // id at the same time. Grouping them by kind would make that overlap rare.
        workers.QueueSculpt({id, 1, 1});
        workers.QueueTexture(id, 1);
    }
    Loaded loaded;
    EXPECT_TRUE(Drain(workers, loaded, [&](const Loaded& l) {
        // Sculpt images are not among the results Drain takes; they stay in the worker set behind
        // their own mutex. Both counts must reach 200, since either kind may finish first.
        std::lock_guard<std::mutex> lock(workers.sculptImagesMutex);
        return l.textures.size() == ids.size() && workers.sculptImages.size() == ids.size();
    }));
    workers.Stop();
    testing::internal::GetCapturedStdout();
    for (const Uuid& id : ids) {
        // Comparing the full contents catches a truncated or mixed file, which a check for
        // existence would miss.
        ASSERT_EQ(test::ReadFile(env.File(id, ".j2c")), bytes) << id.ToString();
    }
    EXPECT_TRUE(TempFiles(env.folder.path()).empty());
}

}  // namespace
}  // namespace kt::session
