/*
 * Tests background fetching of materials and object media against a local test grid, and the
 * binding of material maps to the faces that use them. Materials are fetched by a task into a
 * shared cache; BindFaceMaterials looks a face's material up there, queues maps that are not
 * loaded and, once they are, swaps in a descriptor set that holds them. Object media has its own
 * worker with a bounded queue: Request puts work in and TakeReplies hands the results back.
 * Replies that stall until released let the tests look at a request while it is in flight.
 */
#include "session/materials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "render/texture.h"
#include "session/asset_workers.h"
#include "session/object_media.h"
#include "session/session_state.h"
#include "tests/support/binary_llsd.h"
#include "grid/test_grid.h"
#include "tests/support/wait_for.h"

namespace kt::session {
namespace {

using test::AssetRoute;

// Byte 1 tells the groups apart and byte 15 the members of a group. Bytes 2 to 14 are left alone,
// so a test that needs more ids can count in them, as the object media queue test does in bytes 13
// and 14.
Uuid Id(uint8_t group, uint8_t n) {
    Uuid id;
    id.bytes[0] = 0xC0;
    id.bytes[1] = group;
    id.bytes[15] = n;
    return id;
}

using test::WaitFor;

// Two materials: one with a normal map, one with a specular map only.
std::string TwoMaterials() {
    // The exponent is an integer here, and the binding test uses the same 51 to check that it
    // reaches the face as 51 / 255 = 0.2.
    const std::string payload = test::BArr({
        test::BMap({{"ID", test::BUuid(Id(1, 1))},
                    {"Material", test::BMap({{"NormMap", test::BUuid(Id(2, 1))},
                                             {"SpecExp", test::BInt(51)}})}}),
        test::BMap({{"ID", test::BUuid(Id(1, 2))},
                    {"Material", test::BMap({{"SpecMap", test::BUuid(Id(2, 2))}})}}),
    });
    // The array is wrapped twice, by ZlibStored and then by the envelope, so a fetch has to undo
    // both layers before it can count two materials.
    return test::MaterialsEnvelope(test::ZlibStored(payload));
}

// Standard output is captured for the whole of each test, because the log lines are part of what
// is checked. Members are destroyed in reverse order, so the cache reference and the task runner
// go before the grid they talk to.
class FetchTasks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(grid.Start());
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Held replies are released before the shutdown, so that no task is still waiting on a
        // stalled reply when the runner is told to stop.
        grid.Server().ReleaseStalled();
        tasks.Shutdown();
        ::testing::internal::GetCapturedStdout();
    }
    // Returns what was printed since the last call and starts a new capture. Googletest allows one
    // stdout capture at a time, so the old one must end before the next begins, and TearDown
    // relies on one being open.
    std::string Log() {
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return out;
    }
    test::TestGrid grid;
    TaskRunner tasks{2, 64};
    std::shared_ptr<MaterialCache> cache = std::make_shared<MaterialCache>();
};

TEST_F(FetchTasks, OneFetchInFlightAtMostOnceIn30Seconds) {
    EXPECT_FALSE(FetchRenderMaterialsAsync(cache, tasks, 0.0, true)) << "no URL offered";
    test::ScriptedReply stalled = test::MakeReply(200, TwoMaterials(), "application/llsd+xml");
    // The grid holds this reply until ReleaseStalled, which keeps the first fetch in flight for as
    // long as the checks need it.
    stalled.stallBeforeHeaders = true;
    grid.Assets().SetRouteReply(AssetRoute::Materials, stalled);
    cache->SetUrl(grid.Assets().Url(AssetRoute::Materials));

    ASSERT_TRUE(FetchRenderMaterialsAsync(cache, tasks, 0.0, true));
    // 100 s is far past the interval and the call is forced, so only the fetch in flight can
    // refuse it. The refusal must not move the start time either: the unforced call at 30.0 below
    // is measured from 0.0.
    EXPECT_FALSE(FetchRenderMaterialsAsync(cache, tasks, 100.0, true)) << "one is in flight";
    ASSERT_TRUE(
        WaitFor([&] { return grid.Assets().RouteRequestCount(AssetRoute::Materials) == 1; }));
    grid.Server().ReleaseStalled();
    // The end of FetchInProgress is the signal that the task has stored its result; the size, the
    // entries and the log line are read only after it.
    ASSERT_TRUE(WaitFor([&] { return !cache->FetchInProgress(); }));
    EXPECT_EQ(cache->Size(), 2u);
    RenderMaterial m;
    ASSERT_TRUE(cache->Find(Id(1, 1), m));
    EXPECT_EQ(m.normalMap, Id(2, 1));
    std::string out = Log();
    EXPECT_NE(out.find("[Materials] fetched 2, cache now 2\n"), std::string::npos) << out;

    // The clock seam: 29.9 s after the last start is too soon unless forced; 30 s is not.
    grid.Assets().SetRouteReply(AssetRoute::Materials, test::MakeReply(500, "busy"));
    // The last start was at 0.0, so 29.9 s have passed, which is under 30.
    EXPECT_FALSE(FetchRenderMaterialsAsync(cache, tasks, 29.9, false));
    ASSERT_TRUE(FetchRenderMaterialsAsync(cache, tasks, 30.0, false));
    ASSERT_TRUE(WaitFor([&] { return !cache->FetchInProgress(); }));
    out = Log();
    EXPECT_NE(out.find("[Materials] fetch failed: HTTP 500\n"), std::string::npos) << out;
    EXPECT_EQ(cache->Size(), 2u) << "the cache only grows";
    // The failed fetch at 30.0 counts as a start too: at 59.0 only 29 s have passed, so a grid
    // that answers with errors is not asked more often.
    EXPECT_FALSE(FetchRenderMaterialsAsync(cache, tasks, 59.0, false));
    // Forcing skips the interval, here 1 s after the last start, but not the check for a fetch in
    // flight.
    ASSERT_TRUE(FetchRenderMaterialsAsync(cache, tasks, 31.0, true));
    ASSERT_TRUE(WaitFor([&] { return !cache->FetchInProgress(); }));
    // Three fetches were started, at 0.0, 30.0 and 31.0; the refused calls sent nothing.
    EXPECT_EQ(grid.Assets().RouteRequestCount(AssetRoute::Materials), 3u);
    // The time of the last fetch that started, not the later 59.0 of a call that was refused.
    EXPECT_EQ(cache->LastFetchTime(), 31.0);
}

// Textures the main loop has "uploaded": fake handles are enough, nothing here reaches a device.
struct FakeTextures {
    // The handles are derived from n so that a check can tell which texture was bound: n = 11
    // gives view 11, sampler 1011 and, through Load, set 2011. They are only compared, never used
    // as real handles.
    render::Texture Make(uintptr_t n) {
        render::Texture t;
        t.view = reinterpret_cast<VkImageView>(n);
        t.sampler = reinterpret_cast<VkSampler>(n + 1000);
        return t;
    }
    void Load(const Uuid& id, uintptr_t n) {
        textures[id] = Make(n);
        ownSets[id] = reinterpret_cast<VkDescriptorSet>(n + 2000);
    }
    // An empty result means the texture is not loaded yet. The pointer refers to the map's own
    // element, and std::map elements stay where they are when later calls to Load add more.
    LoadedTexture Find(const Uuid& id) {
        auto it = textures.find(id);
        if (it == textures.end()) return {};
        return {&it->second, ownSets[id]};
    }
    std::map<Uuid, render::Texture> textures;
    std::map<Uuid, VkDescriptorSet> ownSets;
};

TEST_F(FetchTasks, FacesBindOneSetPerTextureAndMapsOnceTheMapsAreLoaded) {
    {
        // The map is filled directly here, so its mutex is taken by hand. The block ends the lock
        // before any face is bound.
        std::lock_guard<std::mutex> lock(cache->materialCacheMutex);
        RenderMaterial withNormal;
        withNormal.normalMap = Id(2, 1);
        withNormal.specularMap = Id(2, 3);
        withNormal.specularExponent = 51;
        withNormal.normalRepeatX = 2.0f;
        cache->materialCache[Id(1, 1)] = withNormal;
        RenderMaterial specularOnly;
        specularOnly.specularMap = Id(2, 2);
        cache->materialCache[Id(1, 2)] = specularOnly;
        cache->materialCache[Id(1, 3)] = RenderMaterial();  // nothing to bind
    }
    AssetWorkers workers;
    FakeTextures loaded;
    std::vector<render::TextureBindings> allocated;
    FaceMaterialContext context;
    context.materials = cache.get();
    context.workers = &workers;
    context.findTexture = [&](const Uuid& id) { return loaded.Find(id); };
    context.allocateSet = [&](const render::TextureBindings& bindings) {
        allocated.push_back(bindings);
        // The push comes first, so the size already counts this set: the first set is 9001 and the
        // second 9002.
        return reinterpret_cast<VkDescriptorSet>(uintptr_t{9000} + allocated.size());
    };

    RenderItem item;
    const Uuid diffuse = Id(3, 1), diffuse2 = Id(3, 2);
    // All faces start with the same texture and the material with both maps; the lines below
    // change single faces. Faces 0 and 1 keep the same pair, so they can share a set, while faces
    // 2, 3 and 4 get cases of their own.
    item.textureEntry.Edit().textureIds.fill(diffuse);
    item.textureEntry.Edit().materialIds.fill(Id(1, 1));
    item.textureEntry.Edit().shiny[0] = 3;
    item.textureEntry.Edit().fullbright[0] = 1;
    item.textureEntry.Edit().textureIds[2] = diffuse2;
    item.textureEntry.Edit().materialIds[2] = Id(1, 2);
    item.textureEntry.Edit().materialIds[3] = Id(1, 3);
    item.textureEntry.Edit().materialIds[4] = Id(1, 9);  // not in the cache
    loaded.Load(diffuse, 1);
    loaded.Load(diffuse2, 2);
    // A face starts with its texture's own set. BindFaceMaterials replaces that set only; a face
    // that holds some other set counts as bound elsewhere and keeps it.
    auto drawItemOf = [&](const Uuid& texture) {
        render::MeshDrawItem d;
        d.textureSet = loaded.ownSets[texture];
        return d;
    };

    // Maps not loaded yet: constants written, maps queued once (the normal map named as one).
    render::MeshDrawItem face0 = drawItemOf(diffuse);
    BindFaceMaterials(context, face0, item, 0);
    // The second call stands for the next frame: the maps are still missing, but the queue must
    // stay at two entries instead of growing to four.
    BindFaceMaterials(context, face0, item, 0);
    EXPECT_EQ(face0.textureSet, loaded.ownSets[diffuse]);
    // The last component says whether a specular map is bound, and is 0 while the map is only
    // queued.
    EXPECT_EQ(face0.materialParams[0], glm::vec4(1.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_NEAR(face0.materialParams[1].w, 51.0f / 255.0f, 1e-6f);
    // The third component is the material's normalRepeatX of 2, written even though no map is
    // bound yet.
    EXPECT_EQ(face0.materialParams[3], glm::vec4(0.0f, 0.0f, 2.0f, 1.0f));
    ASSERT_EQ(workers.meshRequestQueue.size(), 2u);
    EXPECT_EQ(workers.meshRequestQueue[0].textureId, Id(2, 1));
    EXPECT_EQ(workers.meshRequestQueue[1].textureId, Id(2, 3));
    EXPECT_TRUE(workers.normalMapIds.count(Id(2, 1)));
    EXPECT_FALSE(workers.normalMapIds.count(Id(2, 3)));
    EXPECT_TRUE(allocated.empty());

    // Loaded: one set for the face's texture and maps, shared by every face that has them.
    loaded.Load(Id(2, 1), 11);
    loaded.Load(Id(2, 3), 13);
    loaded.Load(Id(2, 2), 12);
    // The same face again, now that both its maps can be found: it moves from the texture's own
    // set to the combined one.
    BindFaceMaterials(context, face0, item, 0);
    render::MeshDrawItem face1 = drawItemOf(diffuse);
    BindFaceMaterials(context, face1, item, 1);
    // Face 1 has the same texture and maps as face 0, so it gets the set made for face 0 and
    // nothing more is allocated.
    ASSERT_EQ(allocated.size(), 1u);
    EXPECT_EQ(face0.textureSet, reinterpret_cast<VkDescriptorSet>(uintptr_t{9001}));
    EXPECT_EQ(face1.textureSet, face0.textureSet);
    EXPECT_EQ(face0.materialParams[2].y, 1.0f);  // normal map bound
    EXPECT_EQ(face0.materialParams[0].w, 1.0f);  // specular map bound
    const auto viewOf = [](uintptr_t n) { return reinterpret_cast<VkImageView>(n); };
    EXPECT_EQ(allocated[0][0].first, viewOf(1));
    EXPECT_EQ(allocated[0][1].first, viewOf(11));
    EXPECT_EQ(allocated[0][2].first, viewOf(13));
    // Bindings 3 to 10 have no map of their own and are filled with the face's texture, so each of
    // the eleven bindings holds a view.
    for (int b = 3; b < 11; ++b) EXPECT_EQ(allocated[0][b].first, viewOf(1)) << b;

    // A specular map alone: the diffuse texture in binding 1, the map in binding 2.
    render::MeshDrawItem face2 = drawItemOf(diffuse2);
    BindFaceMaterials(context, face2, item, 2);
    ASSERT_EQ(allocated.size(), 2u);
    EXPECT_EQ(allocated[1][1].first, viewOf(2));
    EXPECT_EQ(allocated[1][2].first, viewOf(12));
    // Binding 1 always holds some texture, so this flag is what says that there is no normal map
    // in it.
    EXPECT_EQ(face2.materialParams[2].y, 0.0f);
    EXPECT_EQ(face2.materialParams[0].w, 1.0f);

    // Nothing to bind, a missing material, a face bound elsewhere, a face past 44.
    render::MeshDrawItem face3 = drawItemOf(diffuse);
    BindFaceMaterials(context, face3, item, 3);
    EXPECT_EQ(face3.textureSet, loaded.ownSets[diffuse]);
    // The material is in the cache but names no map: the constants are still written from its
    // defaults, and the texture's own set stays.
    EXPECT_EQ(face3.materialParams[1], glm::vec4(1, 1, 1, 0));
    render::MeshDrawItem face4 = drawItemOf(diffuse);
    BindFaceMaterials(context, face4, item, 4);
    BindFaceMaterials(context, face4, item, 4);
    EXPECT_EQ(face4.textureSet, loaded.ownSets[diffuse]);
    render::MeshDrawItem elsewhere = drawItemOf(diffuse);
    elsewhere.textureSet = reinterpret_cast<VkDescriptorSet>(uintptr_t{4242});
    // Face 5 still has the material with both maps loaded, so the foreign set 4242 is the only
    // reason it is left as it is.
    BindFaceMaterials(context, elsewhere, item, 5);
    EXPECT_EQ(elsewhere.textureSet, reinterpret_cast<VkDescriptorSet>(uintptr_t{4242}));
    render::MeshDrawItem past = drawItemOf(diffuse);
    // Filled with ones first, so that the zeros checked below must have been written by the call.
    past.materialParams[0] = glm::vec4(1.0f);
    BindFaceMaterials(context, past, item, 45);
    EXPECT_EQ(past.materialParams[0], glm::vec4(0.0f));
    EXPECT_EQ(allocated.size(), 2u);

    const std::string out = Log();
    EXPECT_NE(
        out.find("[MatDiag] face references material " + Id(1, 1).ToString() + " [IN CACHE]\n"),
        std::string::npos)
        << out;
    // The inner search finds the first line and the outer one starts a character after it, so npos
    // means there is no second line, although faces 0 and 1 were bound several times.
    EXPECT_EQ(out.find("[MatDiag] face references material " + Id(1, 1).ToString(),
                       out.find("[MatDiag] face references material " + Id(1, 1).ToString()) + 1),
              std::string::npos)
        << "logged once";
    EXPECT_NE(
        out.find("[MatDiag] face references material " + Id(1, 9).ToString() + " [MISSING]\n"),
        std::string::npos);
    EXPECT_NE(out.find("[Materials] bound maps for face texture " + diffuse.ToString() +
                       " normal=" + Id(2, 1).ToString() + " spec=" + Id(2, 3).ToString() + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("[Materials] bound maps for face texture " + diffuse2.ToString() +
                       " normal=- spec=" + Id(2, 2).ToString() + "\n"),
              std::string::npos);
}

// A thousand media objects against a grid that never answers: one request is held, 256 wait,
// the rest are refused and stay unrecorded; Stop ends the held one and joins.
TEST_F(FetchTasks, ObjectMediaWorkerHoldsOneRequestAndBoundsItsQueue) {
    test::ScriptedReply stalled = test::MakeReply(200, "<llsd><map/></llsd>");
    stalled.stallBeforeHeaders = true;
    grid.Assets().SetRouteReply(AssetRoute::ObjectMedia, stalled);
    const std::string url = grid.Assets().Url(AssetRoute::ObjectMedia);
    ObjectMediaWorker worker;
    size_t accepted = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
        Uuid id = Id(5, 0);
        // The counter is split over two bytes to give a thousand different ids: i = 999 gives 3
        // and 231, since 3 * 256 + 231 = 999. With i = 0 the id is Id(5, 0) itself, which is asked
        // for again below.
        id.bytes[13] = static_cast<uint8_t>(i >> 8);
        id.bytes[14] = static_cast<uint8_t>(i);
        if (worker.Request({url, id, i + 1})) ++accepted;
        // Wait until the first request has left the queue and reached the grid. Only then is the
        // count exact: one held and 256 queued make 257, whatever the speed of the worker thread.
        if (i == 0) {
            ASSERT_TRUE(WaitFor(
                [&] { return grid.Assets().RouteRequestCount(AssetRoute::ObjectMedia) == 1; }));
        }
    }
    EXPECT_EQ(accepted, 1 + kMaxQueuedObjectMediaRequests);
    EXPECT_EQ(worker.QueuedCount(), kMaxQueuedObjectMediaRequests);
    EXPECT_FALSE(worker.Request({url, Id(5, 0), 1})) << "the first id again";
    Uuid refused = Id(5, 0);
    refused.bytes[13] = 999 >> 8;
    refused.bytes[14] = 999 & 0xff;
    // A refused id must not be marked as requested, or the object could not be asked for again
    // once there is room.
    EXPECT_FALSE(worker.Requested(refused));
    // Gives the worker time to send a second request, which it must not do while the first is
    // unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(grid.Assets().RouteRequestCount(AssetRoute::ObjectMedia), 1u);
    // The grid has not released its reply, so Stop has to end the held request itself. That
    // request leaves no reply behind.
    worker.Stop();
    EXPECT_TRUE(worker.TakeReplies().empty());
    EXPECT_FALSE(worker.Request({url, refused, 5}));
}

// Replies are filed under the object's full id, with the local id it was asked for.
TEST_F(FetchTasks, ObjectMediaRepliesAreFiledByObjectId) {
    const Uuid withMedia = Id(6, 1), failing = Id(6, 2);
    grid.Assets().SetReply(
        AssetRoute::ObjectMedia, withMedia,
        test::MakeReply(200,
                        "<llsd><map><key>object_media_data</key><array><undef/>"
                        "<map><key>current_url</key><string>http://example.test/a</string>"
                        "</map></array></map></llsd>",
                        "application/llsd+xml"));
    const std::string url = grid.Assets().Url(AssetRoute::ObjectMedia);
    ObjectMediaWorker worker;
    // A refusal leaves no record: the same object is accepted two lines further down, once it
    // comes with a URL.
    EXPECT_FALSE(worker.Request({"", withMedia, 1}));
    EXPECT_FALSE(worker.Request({url, Uuid(), 1}));
    ASSERT_TRUE(worker.Request({url, withMedia, 11}));
    ASSERT_TRUE(worker.Request({url, failing, 12}));
    std::map<Uuid, ObjectMediaReply> replies;
    ASSERT_TRUE(WaitFor([&] {
        // The two replies may arrive in different polls, so they are gathered until both are
        // there.
        for (auto& [id, reply] : worker.TakeReplies()) replies[id] = reply;
        return replies.size() == 2;
    }));
    ASSERT_TRUE(replies[withMedia].ok) << replies[withMedia].error;
    EXPECT_EQ(replies[withMedia].localId, 11u);
    ASSERT_EQ(replies[withMedia].entries.size(), 1u);
    // The face is the position in the array, not in entries: the undef at position 0 gives no
    // entry, so the only entry is for face 1.
    EXPECT_EQ(replies[withMedia].entries[0].face, 1);
    EXPECT_EQ(replies[withMedia].entries[0].currentUrl, "http://example.test/a");
    // No reply was set up for this object. A failure is still handed back, with its local id and
    // an error text, so the caller learns that the request is over.
    EXPECT_FALSE(replies[failing].ok);
    EXPECT_EQ(replies[failing].localId, 12u);
    EXPECT_FALSE(replies[failing].error.empty());
    EXPECT_EQ(grid.Assets().RequestCount(AssetRoute::ObjectMedia, withMedia), 1u);
}

// A teleport forgets the old world's objects: waiting requests and replies go, every id may be
// asked again, and the answer to the request that was in flight when it forgot is dropped.
TEST_F(FetchTasks, ObjectMediaForgetDropsRequestsRepliesAndTheStaleAnswer) {
    const Uuid answered = Id(7, 1), inFlight = Id(7, 2), waiting = Id(7, 3);
    const std::string body =
        "<llsd><map><key>object_media_data</key><array>"
        "<map><key>current_url</key><string>http://example.test/m</string></map>"
        "</array></map></llsd>";
    grid.Assets().SetReply(AssetRoute::ObjectMedia, answered,
                           test::MakeReply(200, body, "application/llsd+xml"));
    test::ScriptedReply stalled = test::MakeReply(200, body, "application/llsd+xml");
    stalled.stallBeforeHeaders = true;
    grid.Assets().SetReply(AssetRoute::ObjectMedia, inFlight, stalled);
    const std::string url = grid.Assets().Url(AssetRoute::ObjectMedia);

    ObjectMediaWorker worker;
    ASSERT_TRUE(worker.Request({url, answered, 1}));
    ASSERT_TRUE(WaitFor(
        [&] { return grid.Assets().RequestCount(AssetRoute::ObjectMedia, answered) == 1; }));
    ASSERT_TRUE(worker.Request({url, inFlight, 2}));
    ASSERT_TRUE(worker.Request({url, waiting, 3}));
    // Requests are handled one at a time and in order, so once this one is at the grid the first
    // has been answered and the third is still queued.
    ASSERT_TRUE(WaitFor(
        [&] { return grid.Assets().RequestCount(AssetRoute::ObjectMedia, inFlight) == 1; }));
    EXPECT_EQ(worker.QueuedCount(), 1u);

    worker.Forget();
    EXPECT_EQ(worker.QueuedCount(), 0u);
    for (const Uuid& id : {answered, inFlight, waiting}) EXPECT_FALSE(worker.Requested(id));
    EXPECT_TRUE(worker.TakeReplies().empty()) << "the first answer was of the old world";

    // The stalled answer arrives after the Forget: dropped. A new request for the same object
    // is asked again and answered.
    grid.Server().ReleaseStalled();
    grid.Assets().SetReply(AssetRoute::ObjectMedia, inFlight,
                           test::MakeReply(200, body, "application/llsd+xml"));
    // The new local id 11 differs from the old 1, so the check below can tell the new answer from
    // the one that was forgotten.
    ASSERT_TRUE(worker.Request({url, answered, 11}));
    std::map<Uuid, ObjectMediaReply> replies;
    ASSERT_TRUE(WaitFor([&] {
        for (auto& [id, reply] : worker.TakeReplies()) replies[id] = reply;
        return replies.count(answered) == 1;
    }));
    EXPECT_EQ(replies[answered].localId, 11u);
    EXPECT_EQ(grid.Assets().RequestCount(AssetRoute::ObjectMedia, answered), 2u);
    // One worker in order: the stalled answer was handled before the new request was sent.
    EXPECT_EQ(replies.count(inFlight), 0u) << "stale answer of the request in flight";
    EXPECT_EQ(replies.count(waiting), 0u);
    // This request stood ahead of the new one, so had it survived Forget it would have been sent
    // by now.
    EXPECT_EQ(grid.Assets().RequestCount(AssetRoute::ObjectMedia, waiting), 0u);
}

}  // namespace
}  // namespace kt::session
