#pragma once

// The asset workers: two mesh workers (mesh assets, object textures, sculpt textures and avatar
// baked textures) and one animation worker (keyframe assets). Handlers and the main loop queue
// requests here; a worker reads the asset from the per-account disk cache or downloads it, decodes
// it and leaves the result for the main loop to take. No worker touches the scene, the user
// interface or the GPU.
//
// Every queue is bounded and de-duplicated by id, and results wait in bounded lists: while the
// main loop is behind, the mesh workers take no new work. Each worker owns an HTTP cancel token,
// so StopAssetWorkers ends downloads in flight (also mid-body) and joins every thread at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"
#include "services/decoded_image.h"
#include "world/avatar/keyframe_animation.h"
#include "world/mesh_asset.h"

namespace kt::session {

class AssetCapabilityUrls;

// A request of the mesh queue: a mesh asset, a texture, or both. Null ids mean none.
struct MeshRequest {
    Uuid meshId;
    uint32_t localId = 0;  // the object that asked (for logs)
    Uuid textureId;
};

struct SculptRequest {
    Uuid sculptId;
    uint32_t localId = 0;
    uint8_t sculptType = 0;
};

struct MeshResult {
    Uuid meshId;
    avatar::DecodedMesh mesh;
};

// A decoded texture. Only `rgba` is kept (the RGB copy is dropped to halve what waits).
struct TextureResult {
    Uuid textureId;
    DecodedImage image;
};

struct AnimationResult {
    Uuid animationId;
    avatar::DecodedAnimation animation;
};

// A queue refuses an id once this many requests wait in it (the id stays unrecorded, so a later
// request may queue it).
inline constexpr size_t kMaxQueuedAssetRequests = 65536;
// While this many results of a kind wait for the main loop, the mesh workers take no new work.
inline constexpr size_t kMaxWaitingTextureResults = 64;
inline constexpr size_t kMaxWaitingMeshResults = 256;
inline constexpr size_t kMaxWaitingBakedResults = 64;
inline constexpr int kMeshWorkerCount = 2;

// The grass texture every session loads first.
inline constexpr const char* kGrassTextureIdText = "99bd60a2-3250-efc9-2e39-2fbcadefbecc";

// The workers and everything they share with the main thread. One per session; its destructor
// stops the workers.
class AssetWorkers {
public:
    AssetWorkers();
    ~AssetWorkers();
    AssetWorkers(const AssetWorkers&) = delete;
    AssetWorkers& operator=(const AssetWorkers&) = delete;

    // Starts both mesh workers and the animation worker. `urls` must outlive the workers (they
    // read the GetTexture and GetMesh URLs through it); `viewerAssetUrl` is the animation
    // worker's until `urls` names another ViewerAsset URL. An empty cache folder means no disk
    // cache. Queues the grass texture after each mesh worker starts. False when already started.
    // `meshWorkers` other than 2 only for measurements.
    bool Start(const std::filesystem::path& cacheDir, const AssetCapabilityUrls& urls,
               const std::string& viewerAssetUrl, int meshWorkers = kMeshWorkerCount);
    // Clears the run flags, cancels the downloads in flight and joins every worker. Nothing is
    // pushed into a result list afterwards. Safe to call twice, and without Start.
    void Stop();
    bool Running() const { return meshWorkersRunning.load() || animWorkerRunning.load(); }

    // ---- Producers (main thread). Each returns true when the request was queued.
    // A mesh asset new to the session, with the texture of face 0 (may be null).
    bool QueueMesh(const Uuid& meshId, uint32_t localId, const Uuid& textureId);
    // A texture of faces 1..44 of a mesh object, new to the session.
    bool QueueFaceTexture(const Uuid& textureId, uint32_t localId);
    // A texture of a prim, grass or tree, or a material map: queued unless a worker has taken
    // it on or it already waits, so repeating it every update or frame costs a look-up.
    bool QueueTexture(const Uuid& textureId, uint32_t localId);
    // A sculpt texture new to the session.
    bool QueueSculpt(const SculptRequest& request);
    // An avatar's baked texture new to the session.
    bool QueueBaked(const Uuid& textureId);
    // An animation asset new to the session.
    bool QueueAnimation(const Uuid& animationId);
    // True when the texture id is one no worker ever fetches (null, "not baked", a placeholder).
    static bool IsFetchableTexture(const Uuid& id);

    // ---- Consumers (main thread): up to `max` results from the front of each list.
    std::vector<MeshResult> TakeMeshResults(size_t max);
    std::vector<TextureResult> TakeTextureResults(size_t max);
    std::vector<TextureResult> TakeBakedResults(size_t max);
    std::vector<AnimationResult> TakeAnimationResults();

    // ---- Shared state, each group behind the mutex named with it. The workers and the main
    // thread take one of these at a time, except the main loop's sculpt look-up, which holds
    // sculptImagesMutex while it takes sculptQueueMutex (the only nesting, always that order).
    std::mutex meshQueueMutex;
    std::deque<MeshRequest> meshRequestQueue;
    std::set<Uuid> requestedMeshIds;         // meshes ever queued
    std::set<Uuid> requestedFaceTextureIds;  // faces 1..44 of mesh objects ever queued
    std::set<Uuid> queuedTextureIds;         // texture-only requests waiting in the queue

    std::mutex sculptQueueMutex;
    std::deque<SculptRequest> sculptRequestQueue;
    std::set<Uuid> requestedSculptIds;

    std::mutex bakedQueueMutex;
    std::deque<Uuid> bakedRequestQueue;
    std::set<Uuid> requestedBakedIds;

    std::mutex animQueueMutex;
    std::deque<Uuid> animRequestQueue;
    std::set<Uuid> requestedAnimationIds;

    std::mutex meshResultsMutex;
    std::deque<MeshResult> meshResults;

    std::mutex textureResultsMutex;
    std::deque<TextureResult> textureResults;
    std::set<Uuid> handledTextureIds;  // every texture a worker has taken on
    std::set<Uuid> normalMapIds;       // uploaded as normal maps

    std::mutex sculptImagesMutex;
    std::map<Uuid, DecodedImage> sculptImages;

    std::mutex bakedResultsMutex;
    std::deque<TextureResult> bakedResults;

    std::mutex animResultsMutex;
    std::deque<AnimationResult> animResults;

    std::atomic<bool> meshWorkersRunning{false};
    std::atomic<bool> animWorkerRunning{false};

private:
    struct Worker {
        std::thread thread;
        HttpCancelToken http;
    };

    void MeshWorker(int workerIndex, Worker& self);
    void AnimWorker(Worker& self);
    void HandleMeshRequest(const MeshRequest& request, Worker& self);
    // A texture (or sculpt or baked texture) from the cache or GetTexture, decoded.
    bool LoadTexture(const Uuid& textureId, Worker& self, DecodedImage& image,
                     std::string& fetchError);
    void HandleTexture(const Uuid& textureId, Worker& self);
    void HandleSculpt(const SculptRequest& request, Worker& self);
    void HandleBaked(const Uuid& textureId, Worker& self);
    void HandleAnimation(const Uuid& animationId, Worker& self);
    bool ResultsFull();
    // Sleeps up to `ms` or until Stop or a new request wakes the workers.
    void Idle(int ms);
    void Wake();

    std::filesystem::path cacheDir_;
    const AssetCapabilityUrls* urls_ = nullptr;
    std::string viewerAssetUrl_;
    std::vector<std::unique_ptr<Worker>> workers_;  // mesh workers, then the animation worker

    // Guards nothing but the idle wait; producers and Stop notify through it.
    std::mutex idleMutex_;
    std::condition_variable idleWake_;

    // Set when a full queue refused a request, so it logs once per overflow.
    std::atomic<bool> overflowLogged_{false};
    int meshWorkerCount_ = kMeshWorkerCount;
    bool started_ = false;
};

// What shutdown calls first: stops and joins the session's asset workers and its object media
// worker.
struct SessionState;
void StopAssetWorkers(SessionState& state);

}  // namespace kt::session
