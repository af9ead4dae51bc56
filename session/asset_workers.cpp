/*
 * Runs background threads that turn queued asset ids into decoded meshes, images and animations.
 * Producers add to bounded queues, a worker takes a request, LoadAsset finds the bytes in the
 * cache or downloads them, and the decoded result waits under a mutex to be collected. Sets of ids
 * already asked for prevent repeated work. Full result lists pause the mesh workers, so the
 * consumer has to keep taking results. Start works once; Stop clears the running flags, cancels
 * downloads and joins the threads before their Worker objects are freed.
 */
#include "session/asset_workers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "msg/texture_ids.h"
#include "services/asset_fetch.h"
#include "services/capabilities.h"
#include "services/j2c.h"
#include "session/asset_cache.h"
#include "session/capability_urls.h"
#include "session/session_state.h"

namespace kt::session {

namespace {

void LogLine(const std::string& line) { std::cout << line << "\n" << std::flush; }

// An empty path stands for "no cache": LoadAsset then neither reads nor writes a file.
std::filesystem::path CacheFile(const std::filesystem::path& dir, const Uuid& id,
                                const char* extension) {
    if (dir.empty()) return {};
    return AssetCachePath(dir, id, extension);
}

// One asset through the cache: the cached bytes when they decode; otherwise (nothing cached, or
// a cached file that does not decode, which is deleted) one download, cached only once it
// decodes. `decode` fills the caller's result and says whether it succeeded. `fetch` is empty
// when there is no URL to download from. A failed download leaves its error in `fetchError`.
bool LoadAsset(const std::filesystem::path& cacheFile,
               const std::function<AssetFetchResult()>& fetch,
               const std::function<bool(const std::vector<uint8_t>&)>& decode,
               std::string& fetchError) {
    std::vector<uint8_t> cached;
    std::string ignored;
    // A missing, unreadable or empty file is treated the same way, as nothing cached, and a later
    // successful download writes over it.
    if (!cacheFile.empty() && ReadFileBytes(cacheFile, cached, ignored) && !cached.empty()) {
        if (decode(cached)) return true;
        // Removed before the download, so the bad file is gone even if the download then fails.
        RemoveFile(cacheFile, ignored);
    }
    if (!fetch) return false;
    AssetFetchResult fetched = fetch();
    if (!fetched.ok) {
        fetchError = fetched.error;
        return false;
    }
    // Bytes that do not decode are not cached. `fetchError` stays empty in this case, so a caller
    // that logs by that text stays silent.
    if (fetched.bytes.empty() || !decode(fetched.bytes)) return false;
    // A failed write only costs a download in a later session.
    if (!cacheFile.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(cacheFile.parent_path(), ec);
        WriteFileBytes(cacheFile, fetched.bytes, ignored);
    }
    return true;
}

// Moves out the oldest results first. With 10 waiting and a max of 4 it returns 4 and leaves 6; a
// max of SIZE_MAX empties the list, as the count is capped by its size.
template <typename T>
std::vector<T> TakeFront(std::mutex& mutex, std::deque<T>& list, size_t max) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<T> out;
    const size_t n = std::min(max, list.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(std::move(list.front()));
        list.pop_front();
    }
    return out;
}

}  // namespace

AssetWorkers::AssetWorkers() = default;

// Destroying a std::thread that is still joinable ends the program, so the threads are joined
// here. After an earlier Stop the worker list is empty and there is nothing left to join.
AssetWorkers::~AssetWorkers() { Stop(); }

// QueueBaked applies this test before it queues an id. QueueTexture and QueueFaceTexture check
// less, so an id that fails on its channel is queued there and then dropped by HandleTexture.
bool AssetWorkers::IsFetchableTexture(const Uuid& id) {
    return !id.IsNull() && id != msg::SkippedTextureId && msg::BakedChannelForTexture(id) == 11;
}

bool AssetWorkers::Start(const std::filesystem::path& cacheDir, const AssetCapabilityUrls& urls,
                         const std::string& viewerAssetUrl, int meshWorkers) {
    // Stop does not reset this mark, so a stopped object refuses a second Start.
    if (started_) return false;
    started_ = true;
    // Zero or a negative count still gives one worker.
    meshWorkerCount_ = std::max(1, meshWorkers);
    cacheDir_ = cacheDir;
    // Held as a pointer because the workers ask for the current URL at each request. The caller's
    // object must therefore outlive the threads.
    urls_ = &urls;
    viewerAssetUrl_ = viewerAssetUrl;
    // Set before any thread exists, since a worker that reads false leaves its loop at once.
    meshWorkersRunning = true;
    animWorkerRunning = true;
    const Uuid grass = Uuid::FromString(kGrassTextureIdText);
    for (int i = 0; i < meshWorkerCount_; ++i) {
        // Each Worker is allocated on its own, so its address holds when the vector grows. The
        // threads keep references to it.
        workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_.back();
        worker.thread = std::thread([this, i, &worker] { MeshWorker(i, worker); });
        // Pushed once per worker as the session always did; the second copy is a no-op.
        QueueTexture(grass, 0);
    }
    // The animation thread goes into the same list, so Stop cancels and joins it along with the
    // mesh workers.
    workers_.push_back(std::make_unique<Worker>());
    Worker& anim = *workers_.back();
    anim.thread = std::thread([this, &anim] { AnimWorker(anim); });
    return true;
}

void AssetWorkers::Stop() {
    // The flags go first: a worker whose download is cancelled just after this sees false and does
    // not begin another request.
    meshWorkersRunning = false;
    animWorkerRunning = false;
    // Without the cancel, the joins below would wait for running downloads to finish by
    // themselves.
    for (auto& worker : workers_) worker->http.Cancel();
    Wake();
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    // Freed after the joins, because a running thread still uses its Worker.
    workers_.clear();
}

void AssetWorkers::Wake() {
    { std::lock_guard<std::mutex> lock(idleMutex_); }
    // All threads are woken because mesh and animation workers wait on the same condition
    // variable. Waking one could pick a thread that has no use for the new request.
    idleWake_.notify_all();
}

// The wait has no condition and may end early. The worker loops look at their queues again after
// each return, and the timeout bounds the delay for a request that arrives just before the wait
// begins.
void AssetWorkers::Idle(int ms) {
    std::unique_lock<std::mutex> lock(idleMutex_);
    idleWake_.wait_for(lock, std::chrono::milliseconds(ms));
}

// ---- Producers

namespace {

// Logs the first refusal of an overflow; a later successful push re-arms the log.
bool Overflowed(std::atomic<bool>& logged, const char* queue, const Uuid& id) {
    // The exchange lets one thread log when several overflow at once. The queues share the flag,
    // so a successful push to any of them re-arms it. The result is false so that producers can
    // return it directly.
    if (!logged.exchange(true)) {
        LogLine(std::string("[MeshWorker] ") + queue + " queue full (" +
                std::to_string(kMaxQueuedAssetRequests) + " waiting), dropped " + id.ToString());
    }
    return false;
}

}  // namespace

bool AssetWorkers::QueueMesh(const Uuid& meshId, uint32_t localId, const Uuid& textureId) {
    if (meshId.IsNull()) return false;
    {
        // The duplicate test, the limit and the push happen under one lock, so two callers cannot
        // both add the same id.
        std::lock_guard<std::mutex> lock(meshQueueMutex);
        if (requestedMeshIds.count(meshId)) return false;
        if (meshRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "mesh", meshId);
        }
        // Recorded after the limit test, so a dropped mesh can be asked for again. The workers
        // leave the id in the set, so a mesh that failed to load is not queued again by a later
        // call.
        requestedMeshIds.insert(meshId);
        meshRequestQueue.push_back({meshId, localId, textureId});
    }
    overflowLogged_ = false;
    // Called after the lock is released, so a woken worker does not run straight into a held queue
    // mutex.
    Wake();
    return true;
}

bool AssetWorkers::QueueFaceTexture(const Uuid& textureId, uint32_t localId) {
    if (textureId.IsNull() || textureId == msg::SkippedTextureId) return false;
    {
        std::lock_guard<std::mutex> lock(meshQueueMutex);
        if (requestedFaceTextureIds.count(textureId)) return false;
        if (meshRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "mesh", textureId);
        }
        requestedFaceTextureIds.insert(textureId);
        // The null mesh id marks a request for a texture alone, and HandleMeshRequest then goes
        // straight to the texture. Both kinds share one queue and its limit.
        meshRequestQueue.push_back({Uuid(), localId, textureId});
    }
    overflowLogged_ = false;
    Wake();
    return true;
}

bool AssetWorkers::QueueTexture(const Uuid& textureId, uint32_t localId) {
    if (textureId.IsNull() || textureId == msg::SkippedTextureId) return false;
    {
        // The two mutexes are taken one after the other and not nested, so no lock order has to be
        // kept. An id that passes both tests while a worker is between taking and claiming it is
        // stopped by the insert in HandleTexture.
        std::lock_guard<std::mutex> lock(textureResultsMutex);
        if (handledTextureIds.count(textureId)) return false;
    }
    {
        std::lock_guard<std::mutex> lock(meshQueueMutex);
        if (queuedTextureIds.count(textureId)) return false;
        if (meshRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "mesh", textureId);
        }
        queuedTextureIds.insert(textureId);
        meshRequestQueue.push_back({Uuid(), localId, textureId});
    }
    overflowLogged_ = false;
    Wake();
    return true;
}

bool AssetWorkers::QueueSculpt(const SculptRequest& request) {
    if (request.sculptId.IsNull()) return false;
    {
        std::lock_guard<std::mutex> lock(sculptQueueMutex);
        // Duplicates are judged by the sculpt id alone. A second object with the same sculpt is
        // refused here and finds its image in sculptImages under that id.
        if (requestedSculptIds.count(request.sculptId)) return false;
        if (sculptRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "sculpt", request.sculptId);
        }
        requestedSculptIds.insert(request.sculptId);
        sculptRequestQueue.push_back(request);
    }
    overflowLogged_ = false;
    Wake();
    return true;
}

bool AssetWorkers::QueueBaked(const Uuid& textureId) {
    if (!IsFetchableTexture(textureId)) return false;
    {
        std::lock_guard<std::mutex> lock(bakedQueueMutex);
        // Baked textures have their own set and result list and bypass handledTextureIds, so one
        // id may be loaded along both ways. The two use the same ".j2c" file, so the second load
        // can come from the cache.
        if (requestedBakedIds.count(textureId)) return false;
        if (bakedRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "baked", textureId);
        }
        requestedBakedIds.insert(textureId);
        bakedRequestQueue.push_back(textureId);
    }
    overflowLogged_ = false;
    Wake();
    return true;
}

bool AssetWorkers::QueueAnimation(const Uuid& animationId) {
    if (animationId.IsNull()) return false;
    {
        // A queue of its own, served by its own thread, so animations do not wait behind meshes
        // and textures.
        std::lock_guard<std::mutex> lock(animQueueMutex);
        if (requestedAnimationIds.count(animationId)) return false;
        if (animRequestQueue.size() >= kMaxQueuedAssetRequests) {
            return Overflowed(overflowLogged_, "animation", animationId);
        }
        requestedAnimationIds.insert(animationId);
        animRequestQueue.push_back(animationId);
    }
    overflowLogged_ = false;
    Wake();
    return true;
}

// ---- Consumers

std::vector<MeshResult> AssetWorkers::TakeMeshResults(size_t max) {
    auto out = TakeFront(meshResultsMutex, meshResults, max);
    // Room in the list may let workers go on that ResultsFull had paused. An empty take freed
    // nothing and wakes nobody.
    if (!out.empty()) Wake();
    return out;
}

std::vector<TextureResult> AssetWorkers::TakeTextureResults(size_t max) {
    auto out = TakeFront(textureResultsMutex, textureResults, max);
    if (!out.empty()) Wake();
    return out;
}

std::vector<TextureResult> AssetWorkers::TakeBakedResults(size_t max) {
    auto out = TakeFront(bakedResultsMutex, bakedResults, max);
    if (!out.empty()) Wake();
    return out;
}

std::vector<AnimationResult> AssetWorkers::TakeAnimationResults() {
    // No wake is needed, because the animation worker does not pause on waiting results.
    return TakeFront(animResultsMutex, animResults, SIZE_MAX);
}

// ---- Workers

bool AssetWorkers::ResultsFull() {
    {
        // One full list pauses all mesh workers, whatever is queued. The answer can be out of date
        // once the locks are released, so a list may pass its limit by what the workers already
        // have in hand: 4 workers that start one below the limit can end 3 above it.
        std::lock_guard<std::mutex> lock(meshResultsMutex);
        if (meshResults.size() >= kMaxWaitingMeshResults) return true;
    }
    {
        std::lock_guard<std::mutex> lock(bakedResultsMutex);
        if (bakedResults.size() >= kMaxWaitingBakedResults) return true;
    }
    std::lock_guard<std::mutex> lock(textureResultsMutex);
    return textureResults.size() >= kMaxWaitingTextureResults;
}

void AssetWorkers::MeshWorker(int workerIndex, Worker& self) {
    // One worker writes the line, so it appears once however many run. Later requests read the URL
    // again.
    if (workerIndex == 0) {
        const std::string meshUrl = urls_->GetMeshCapabilityUrl();
        LogLine(
            "[MeshWorker] " + std::to_string(meshWorkerCount_) + " workers active, getMeshUrl=" +
            (meshUrl.empty() ? "(EMPTY)" : UrlOrigin(meshUrl)) + " cache=" + cacheDir_.string());
    }
    while (meshWorkersRunning.load()) {
        // Tested before a request is taken, so while the lists are full the requests stay in their
        // queues and keep counting towards the queue limit.
        if (ResultsFull()) {
            Idle(5);
            continue;
        }
        // At most one request of each kind is taken per round, so a long mesh queue does not hold
        // up sculpts and baked textures. They are copied out so that the locks are not held during
        // downloads.
        std::optional<MeshRequest> mesh;
        std::optional<SculptRequest> sculpt;
        std::optional<Uuid> baked;
        {
            std::lock_guard<std::mutex> lock(meshQueueMutex);
            if (!meshRequestQueue.empty()) {
                mesh = meshRequestQueue.front();
                meshRequestQueue.pop_front();
                // From here handledTextureIds guards against repeats. Face texture requests have
                // the same form, and erasing an id that is not in the set does nothing.
                if (mesh->meshId.IsNull()) queuedTextureIds.erase(mesh->textureId);
            }
        }
        {
            std::lock_guard<std::mutex> lock(sculptQueueMutex);
            if (!sculptRequestQueue.empty()) {
                sculpt = sculptRequestQueue.front();
                sculptRequestQueue.pop_front();
            }
        }
        {
            std::lock_guard<std::mutex> lock(bakedQueueMutex);
            if (!bakedRequestQueue.empty()) {
                baked = bakedRequestQueue.front();
                bakedRequestQueue.pop_front();
            }
        }
        if (!mesh && !sculpt && !baked) {
            Idle(5);
            continue;
        }
        if (mesh) HandleMeshRequest(*mesh, self);
        // The flag is read again between loads, so that Stop has to wait for the current one at
        // most.
        if (sculpt && meshWorkersRunning.load()) HandleSculpt(*sculpt, self);
        if (baked && meshWorkersRunning.load()) HandleBaked(*baked, self);
    }
}

void AssetWorkers::HandleMeshRequest(const MeshRequest& request, Worker& self) {
    // An exception that left the thread's function would end the program. Caught here, it costs
    // this one request.
    try {
        if (!request.meshId.IsNull()) {
            const std::string url = urls_->GetMeshCapabilityUrl();
            avatar::DecodedMesh decoded;
            std::string fetchError;
            std::function<AssetFetchResult()> fetch;
            // Without a URL `fetch` stays empty and only a cached copy can serve the request.
            if (!url.empty()) {
                fetch = [&] { return MeshFetch(url, request.meshId, &self.http); };
            }
            const bool ok = LoadAsset(
                CacheFile(cacheDir_, request.meshId, ".mesh"), fetch,
                [&](const std::vector<uint8_t>& bytes) {
                    decoded = DecodeMeshAsset(bytes.data(), bytes.size(), request.meshId);
                    return decoded.valid;
                },
                fetchError);
            if (ok && meshWorkersRunning.load()) {
                std::lock_guard<std::mutex> lock(meshResultsMutex);
                meshResults.push_back({request.meshId, std::move(decoded)});
            }
        }
        // Runs even when the mesh could not be loaded. A request without a texture carries a null
        // id, which HandleTexture turns away.
        if (meshWorkersRunning.load()) HandleTexture(request.textureId, self);
    } catch (const std::exception& e) {
        LogLine("[MeshWorker] Exception processing " + request.meshId.ToString() + ": " + e.what());
    } catch (...) {
        LogLine("[MeshWorker] Unknown exception processing " + request.meshId.ToString());
    }
}

bool AssetWorkers::LoadTexture(const Uuid& textureId, Worker& self, DecodedImage& image,
                               std::string& fetchError) {
    const std::string url = urls_->GetTextureCapabilityUrl();
    std::function<AssetFetchResult()> fetch;
    // Captures by reference are enough, because LoadAsset calls the function before it returns and
    // does not keep it.
    if (!url.empty()) fetch = [&] { return FetchTexture(url, textureId, &self.http); };
    return LoadAsset(
        CacheFile(cacheDir_, textureId, ".j2c"), fetch,
        [&](const std::vector<uint8_t>& bytes) {
            // Assigned even when decoding fails, so the caller may use `image` only after a true
            // result.
            image = DecodeJ2C(bytes);
            return image.ok;
        },
        fetchError);
}

void AssetWorkers::HandleTexture(const Uuid& textureId, Worker& self) {
    if (!IsFetchableTexture(textureId)) return;
    {
        std::lock_guard<std::mutex> lock(textureResultsMutex);
        // The insert is both the test and the claim, so of two workers holding the same texture
        // one goes on. The id stays after a failed load, and later requests for it end here.
        if (!handledTextureIds.insert(textureId).second) return;
    }
    DecodedImage image;
    std::string fetchError;
    const bool ok = LoadTexture(textureId, self, image, fetchError);
    if (!fetchError.empty() && meshWorkersRunning.load()) {
        LogLine("[MeshWorker] Failed to fetch texture " + textureId.ToString() + ": " + fetchError);
    }
    if (!ok || !meshWorkersRunning.load()) return;
    // Drops the rgb data before the image waits in the list, to save memory. HandleSculpt stores
    // its image with that data still in place.
    image.rgb = {};
    std::lock_guard<std::mutex> lock(textureResultsMutex);
    textureResults.push_back({textureId, std::move(image)});
}

void AssetWorkers::HandleSculpt(const SculptRequest& request, Worker& self) {
    try {
        DecodedImage image;
        std::string fetchError;
        const bool ok = LoadTexture(request.sculptId, self, image, fetchError);
        if (!ok || !meshWorkersRunning.load()) return;
        std::lock_guard<std::mutex> lock(sculptImagesMutex);
        // Stored by id in a map instead of a result list, so several objects can look up the same
        // image.
        sculptImages[request.sculptId] = std::move(image);
    } catch (const std::exception& e) {
        LogLine("[MeshWorker] Exception processing sculpt for localId=" +
                std::to_string(request.localId) + ": " + e.what());
    } catch (...) {
        LogLine("[MeshWorker] Unknown exception processing sculpt for localId=" +
                std::to_string(request.localId));
    }
}

void AssetWorkers::HandleBaked(const Uuid& textureId, Worker& self) {
    DecodedImage image;
    std::string fetchError;
    const bool ok = LoadTexture(textureId, self, image, fetchError);
    if (!fetchError.empty() && meshWorkersRunning.load()) {
        LogLine("[MeshWorker] Failed to fetch baked texture " + textureId.ToString() + ": " +
                fetchError);
    }
    if (!ok || !meshWorkersRunning.load()) return;
    // Released here too, as for the other textures, since baked images may wait some time before
    // they are taken.
    image.rgb = {};
    std::lock_guard<std::mutex> lock(bakedResultsMutex);
    bakedResults.push_back({textureId, std::move(image)});
}

void AssetWorkers::AnimWorker(Worker& self) {
    while (animWorkerRunning.load()) {
        std::optional<Uuid> id;
        {
            // This thread alone serves the queue, so animations are loaded one at a time in the
            // order they were asked for.
            std::lock_guard<std::mutex> lock(animQueueMutex);
            if (!animRequestQueue.empty()) {
                id = animRequestQueue.front();
                animRequestQueue.pop_front();
            }
        }
        if (!id) {
            Idle(20);
            continue;
        }
        HandleAnimation(*id, self);
    }
}

void AssetWorkers::HandleAnimation(const Uuid& animationId, Worker& self) {
    avatar::DecodedAnimation animation;
    std::string fetchError;
    std::function<AssetFetchResult()> fetch;
    // The region's URL, refreshed by crossings and teleports; the start URL until one is set.
    std::string url = urls_ ? urls_->GetViewerAssetUrl() : std::string();
    if (url.empty()) url = viewerAssetUrl_;
    if (!url.empty()) {
        fetch = [&] { return AnimFetch(url, animationId, &self.http); };
    }
    const bool ok = LoadAsset(
        CacheFile(cacheDir_, animationId, ".anim"), fetch,
        [&](const std::vector<uint8_t>& bytes) {
            animation = avatar::DecodeAnimation(bytes.data(), bytes.size());
            return animation.valid;
        },
        fetchError);
    if (!fetchError.empty() && animWorkerRunning.load()) {
        LogLine("[AnimWorker] Failed to fetch " + animationId.ToString() + ": " + fetchError);
    }
    // A result that arrives after Stop has begun is discarded, though a good download is already
    // in the cache by then.
    if (!ok || !animWorkerRunning.load()) return;
    std::lock_guard<std::mutex> lock(animResultsMutex);
    animResults.push_back({animationId, std::move(animation)});
}

void StopAssetWorkers(SessionState& state) {
    // Returns once the mesh and animation threads have ended, so none of them is running when the
    // object media are stopped.
    state.assetWorkers.Stop();
    state.objectMedia.Stop();
}

}  // namespace kt::session
