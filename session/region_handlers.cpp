/*
 * Applies what the simulator says about the region, its ground, water, sun and sky, to the session
 * state. The message handlers change the state directly, but detail textures and the environment
 * are loaded by tasks that work on copies and offer an outcome to a result slot.
 * DrainSessionResults takes finished outcomes from the slots, and only then are textures uploaded
 * or sky keyframes replaced. Each load begins a new generation in its slot, which is how a late
 * result of an older load is told apart.
 */
#include "session/region_handlers.h"

#include <cmath>
#include <iostream>

#include "core/log_text.h"
#include "core/number_text.h"
#include "render/renderer.h"
#include "render/vulkan_context.h"
#include "services/asset_fetch.h"
#include "services/capabilities.h"
#include "services/environment.h"
#include "services/j2c.h"
#include "session/asset_cache.h"
#include "session/parcel_media.h"
#include "session/seed_capabilities.h"
#include "session/session_state.h"
#include "session/ui_calls.h"
#include "ui/loading_screen.h"
#include "world/terrain_patch.h"

namespace kt::session {

namespace {

constexpr int kPatchesPerRegion = 256;

std::string Num(double value) { return DoubleToShortText(value); }

std::string Rgb(const glm::vec3& c) {
    return "(" + Num(c.r) + "," + Num(c.g) + "," + Num(c.b) + ")";
}

// Loads one detail texture on a task: the disk cache first, else the GetTexture capability.
// A cached file that does not decode is deleted and the texture fetched again.
DetailTextureSlot LoadDetailTexture(int slot, const Uuid& id, const std::filesystem::path& cacheDir,
                                    const std::string& getTextureUrl) {
    // Works only on its arguments and the returned slot, never on the session state, because it
    // runs inside a task.
    DetailTextureSlot out;
    out.textureId = id;
    // Lines are collected in the result instead of printed, so that ApplyDetailTextures can print
    // them slot by slot without mixing them with other output.
    auto log = [&out](std::string line) { out.logLines.push_back(std::move(line)); };
    log("Loading terrain detail texture " + std::to_string(slot) + " (" + id.ToString() + ")...");
    std::vector<uint8_t> bytes;
    std::filesystem::path cacheFile;
    // Without a cache directory cacheFile stays empty, which skips both the read here and the
    // write after the fetch.
    if (!cacheDir.empty()) {
        cacheFile = AssetCachePath(cacheDir, id, ".j2c");
        std::string error;
        if (ReadFileBytes(cacheFile, bytes, error)) {
            log("  loaded " + std::to_string(bytes.size()) + " bytes from disk cache.");
            DecodedImage image = DecodeJ2C(bytes);
            if (image.ok) {
                log("  decoded " + std::to_string(image.width) + "x" +
                    std::to_string(image.height));
                out.ok = true;
                out.width = image.width;
                out.height = image.height;
                out.rgb = std::move(image.rgb);
                return out;
            }
            log("  cached copy does not decode (" + image.error + "), fetching again");
            // A failed delete is only logged, as the fetch below goes ahead either way and a good
            // copy is then written to the same path.
            if (!RemoveFile(cacheFile, error)) log("  " + error);
            bytes.clear();
        } else if (!error.empty()) {
            // A failed read never ends the load; it falls through to the fetch, and is logged only
            // when there is an error text.
            log("  cache read failed: " + error);
        }
    }
    AssetFetchResult fetched = FetchTexture(getTextureUrl, id);
    if (!fetched.ok) {
        log("  fetch failed: " + fetched.error);
        return out;
    }
    bytes = std::move(fetched.bytes);
    log("  fetched " + std::to_string(bytes.size()) + " bytes from grid, caching...");
    DecodedImage image = DecodeJ2C(bytes);
    if (!image.ok) {
        log("  decode failed: " + image.error);
        return out;
    }
    // Cached only once it decodes.
    if (!cacheFile.empty()) {
        std::string error;
        if (!WriteFileBytes(cacheFile, bytes, error)) log("  cache write failed: " + error);
    }
    log("  decoded " + std::to_string(image.width) + "x" + std::to_string(image.height));
    out.ok = true;
    out.width = image.width;
    out.height = image.height;
    out.rgb = std::move(image.rgb);
    return out;
}

// Works in three passes: upload what loaded, decide which texture each slot shows, then bind the
// result. A slot that failed does not undo the others.
void ApplyDetailTextures(SessionState& state, DetailTexturesOutcome& outcome) {
    render::VulkanContext* ctx = state.vulkan;
    // Frames still in flight may use the old textures, and Vulkan forbids destroying an image that
    // is in use, so the device must be idle before the loop below.
    if (ctx) vkDeviceWaitIdle(ctx->device);
    bool allLoaded = true;
    std::array<bool, 4> filled{};
    std::array<int, 4> source{-1, -1, -1, -1};  // which texture each slot shows
    for (int m = 0; m < 4; ++m) {
        DetailTextureSlot& slot = outcome.slots[m];
        for (const std::string& line : slot.logLines) std::cout << line << "\n";
        // The slot's old texture and id are left untouched here, which lets the next loop go on
        // showing the image of an earlier handshake.
        if (!slot.ok) {
            allLoaded = false;
            continue;
        }
        if (ctx) {
            render::Texture& texture = state.terrainDetailTextures[m];
            texture.Destroy(*ctx);
            // Cleared before the upload: if that fails, the null id keeps the next loop from
            // taking the destroyed texture for a usable earlier image.
            state.terrainDetailTextureIds[m] = Uuid();
            if (!texture.CreateFromRGB8(*ctx, slot.rgb.data(), slot.width, slot.height,
                                        "TerrainDetail")) {
                std::cout << "  GPU upload failed\n";
                allLoaded = false;
                continue;
            }
        }
        // Without a GPU (a headless session) a decoded texture counts as loaded.
        state.terrainDetailTextureIds[m] = slot.textureId;
        filled[m] = true;
        source[m] = m;
    }
    // An empty slot keeps the image of an earlier handshake, else takes the first loaded one.
    for (int m = 0; m < 4; ++m) {
        if (!filled[m] && !state.terrainDetailTextureIds[m].IsNull()) {
            filled[m] = true;
            source[m] = m;
        }
    }
    int first = -1;
    for (int m = 0; m < 4 && first < 0; ++m) {
        if (filled[m]) first = m;
    }
    bool any = first >= 0;
    for (int m = 0; m < 4; ++m) {
        // If only slots 1 and 3 hold an image, first is 1 and source becomes {1, 1, 1, 3}.
        if (!filled[m] && any) source[m] = source[first];
        // A source of -1 remains only when no slot holds an image, and then all four ids become
        // null.
        state.terrainSlotIds[m] =
            source[m] >= 0 ? state.terrainDetailTextureIds[source[m]] : Uuid();
    }
    // The test of `any` also protects the indexing below, since without a loaded image every
    // source is -1.
    if (any && ctx && state.renderer && state.terrainPipeline) {
        std::array<VkImageView, 4> views{};
        std::array<VkSampler, 4> samplers{};
        for (int m = 0; m < 4; ++m) {
            views[m] = state.terrainDetailTextures[source[m]].view;
            samplers[m] = state.terrainDetailTextures[source[m]].sampler;
        }
        state.renderer->SetTerrainTextures(*ctx, *state.terrainPipeline, views, samplers);
    }
    // Counts every applied outcome, including one in which nothing loaded.
    ++state.terrainTextureUpdates;
    // A slot that kept its earlier image still clears allLoaded, so the second message covers both
    // kept and borrowed images.
    if (allLoaded) {
        std::cout << "All 4 terrain detail textures loaded.\n";
    } else if (any) {
        std::cout << "One or more terrain detail textures failed to load -- substituted for the "
                     "failed slots.\n";
    } else {
        std::cout << "One or more terrain detail textures failed to load -- terrain may render "
                     "black.\n";
    }
}

// The mutex is held to the end, so whoever reads the keyframes under it sees either the old set or
// the complete new one. A failed fetch empties the set but leaves the day length as it was.
void ApplyEnvironment(SessionState& state, EnvironmentOutcome& outcome) {
    std::lock_guard<std::mutex> lock(state.environmentMutex);
    if (!outcome.ok) {
        std::cout << "[Environment] fetch failed: " << outcome.error << "\n";
        state.skyKeyframes.clear();
        return;
    }
    std::cout << "[Environment] " << outcome.skyKeyframes.size()
              << " sky keyframe(s), dayLength=" << Num(outcome.dayLength) << "s\n";
    for (const SkyKeyframe& k : outcome.skyKeyframes) {
        std::cout << "  t=" << Num(k.position) << "  ambient=" << Rgb(k.sky.ambient)
                  << "  sun=" << Rgb(k.sky.sunlightColor)
                  << "  blueHorizon=" << Rgb(k.sky.blueHorizon)
                  << "  haze=" << Num(k.sky.hazeHorizon) << "/" << Num(k.sky.hazeDensity) << "\n";
    }
    // Moved only after the loop above has logged the keyframes, because the outcome's list can't
    // be relied on afterwards.
    state.skyKeyframes = std::move(outcome.skyKeyframes);
    state.timeOfDay.SetDayLengthSeconds(outcome.dayLength);
}

}  // namespace

void GridCellOf(uint64_t handle, uint32_t& gridX, uint32_t& gridY) {
    gridX = RegionGridX(handle);
    gridY = RegionGridY(handle);
    // Handle 0 would give cell (0, 0), which is replaced by (1000, 1000). A cell with just one
    // zero, such as (0, 5), is kept.
    if (gridX == 0 && gridY == 0) {
        gridX = 1000;
        gridY = 1000;
    }
}

void OnRegionHandshake(SessionState& state, const msg::RegionHandshakeMsg& message) {
    std::cout << "Region: " << SanitizeLogText(message.simName) << " ("
              << message.regionId.ToString() << ")"
              << " SSB=" << (message.regionProtocols & 1) << "\n";
    state.regionName = message.simName;
    ui::SetLoadingStatus(state.loadingDocument, "Entering " + state.regionName + "...");
    SetElementText(state.hudDocument, "region-name", state.regionName);
    if (state.windows.worldMapSetCurrentRegion) {
        uint32_t gx = 0;
        uint32_t gy = 0;
        GridCellOf(state.rootRegionHandle, gx, gy);
        state.windows.worldMapSetCurrentRegion(state.regionName, gx, gy);
    }
    for (int i = 0; i < 4; ++i) {
        state.terrainParams.startHeights[i] = message.terrainStartHeight[i];
        state.terrainParams.heightRanges[i] = message.terrainHeightRange[i];
    }
    // Not-a-number fails the comparison too and gets the default.
    state.waterHeight = message.waterHeight > 0.0f && std::isfinite(message.waterHeight)
                            ? message.waterHeight
                            : 20.0f;
    // A session without a renderer still stores the height above and only skips the plane.
    if (state.renderer && state.vulkan) {
        state.renderer->BuildWaterPlane(*state.vulkan, state.waterHeight, 256.0f);
    }
    // Returns once the task is posted, so the handshake ends before the textures are there; they
    // appear through a later DrainSessionResults.
    LoadTerrainDetailTextures(state, message.terrainDetail);
}

void LoadTerrainDetailTextures(SessionState& state, const std::array<Uuid, 4>& ids) {
    // This return comes before Begin, so it neither starts a generation nor touches the textures
    // already shown.
    if (state.getTextureUrl.empty()) {
        std::cout << "No GetTexture capability available -- terrain will render untextured.\n";
        return;
    }
    // The four loads run as one task: the main thread never waits on the disk or the network.
    std::filesystem::path cacheDir = state.assetCacheDir;
    // The address from assetUrls is preferred, with the session's own capability URL as fallback.
    // Both are read here because the task must not touch the state.
    std::string url = state.assetUrls.GetTextureCapabilityUrl();
    if (url.empty()) url = state.getTextureUrl;
    auto slot = state.detailTextureResult;
    uint64_t generation = slot->Begin();
    // Capturing by value copies the id array itself, although `ids` is a reference, so the task
    // does not depend on the caller's message staying alive. Using `state` inside would break
    // this, as would capturing by reference.
    bool posted = state.tasks.Post([=](const TaskContext& ctx) {
        DetailTexturesOutcome outcome;
        for (int m = 0; m < 4; ++m) {
            // Checked before each texture, so a cancelled task still finishes the one it is
            // loading. It then returns without an offer, and a partly filled outcome is never
            // applied.
            if (ctx.Cancelled()) return;
            outcome.slots[m] = LoadDetailTexture(m, ids[m], cacheDir, url);
        }
        slot->Offer(generation, std::move(outcome));
    });
    if (!posted) std::cout << "[Terrain] detail texture load not started: task queue full\n";
}

void OnLayerData(SessionState& state, const msg::LayerDataMsg& message) {
    // Other layer types are dropped here, before their data could be decoded as ground heights.
    if (message.layerType != 'L') return;
    std::vector<TerrainPatch> patches = DecodeLayerData(message.data.data(), message.data.size());
    // Data that yields no patch leaves the dirty flag and the loading screen alone.
    if (patches.empty()) return;
    for (const TerrainPatch& patch : patches) {
        state.rootHeightmap.ApplyPatch(patch.patchX, patch.patchY, patch.heights);
    }
    // Raised after the whole batch is in the heightmap, so that work triggered by the flag finds
    // all of these patches.
    state.terrainDirty.exchange(true);
    int32_t applied = state.rootHeightmap.patchesApplied;
    ui::SetLoadingStatus(state.loadingDocument, "Loading terrain (" + std::to_string(applied) +
                                                    "/" + std::to_string(kPatchesPerRegion) +
                                                    ")...");
    // With 64 patches applied the bar stands at 64 / 256 = 0.25.
    ui::SetLoadingProgress(state.loadingDocument,
                           static_cast<float>(applied) / static_cast<float>(kPatchesPerRegion));
}

void OnSimulatorViewerTime(SessionState& state, const msg::SimulatorViewerTimeMsg& message) {
    if (!state.timeOfDay.SyncToSunPhase(message.sunPhase)) {
        std::cout << "[TimeOfDay] ignoring a sun phase that is not a number\n";
        return;
    }
    std::cout << "[TimeOfDay] server sunPhase=" << Num(message.sunPhase) << " -> day fraction "
              << Num(state.timeOfDay.GetDayFraction()) << " (" << state.timeOfDay.GetLabel()
              << ")\n";
}

void FetchEnvironmentAsync(SessionState& state, const std::string& url) {
    // The caller may pass the state's own string to fetch again; comparing addresses avoids
    // assigning it to itself.
    if (&url != &state.extEnvironmentUrl) state.extEnvironmentUrl = url;
    auto slot = state.environmentResult;
    if (url.empty()) {
        // Clearing the sky is not enough: a fetch still running could deliver its keyframes later
        // and bring back the old region's sky.
        slot->Invalidate();
        std::lock_guard<std::mutex> lock(state.environmentMutex);
        state.skyKeyframes.clear();
        std::cout << "[Environment] No ExtEnvironment capability -- reset to default sky.\n";
        return;
    }
    // Only the origin is logged, because a capability URL grants access to whoever holds it.
    std::cout << "[Environment] Fetching ExtEnvironment: " << UrlOrigin(url) << "\n";
    // Only the newest request may set the sky: an older one finishing late is dropped.
    uint64_t generation = slot->Begin();
    // `url` may refer to the state's string, which a later call can change while the task runs, so
    // the task gets its own copy.
    std::string copy = url;
    bool posted = state.tasks.Post([slot, generation, copy](const TaskContext& ctx) {
        EnvironmentResult result = FetchEnvironment(copy, [&ctx](std::chrono::milliseconds d) {
            // Sleeps in small steps so a cancelled task ends soon.
            auto until = std::chrono::steady_clock::now() + d;
            while (!ctx.Cancelled() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // Cancelling cuts the waits short, and the fetch may then report a failure. Returning here
        // keeps that from being offered and clearing the sky.
        if (ctx.Cancelled()) return;
        EnvironmentOutcome outcome;
        outcome.ok = result.ok;
        outcome.error = result.error;
        outcome.skyKeyframes = std::move(result.skyKeyframes);
        outcome.dayLength = result.dayLength;
        slot->Offer(generation, std::move(outcome));
    });
    if (!posted) std::cout << "[Environment] fetch not started: task queue full\n";
}

// The one place where task outcomes reach the session state. Each Take yields at most one outcome
// and nothing while a load is still running, so calling this often is cheap and it never waits for
// a task.
void DrainSessionResults(SessionState& state) {
    if (std::optional<DetailTexturesOutcome> textures = state.detailTextureResult->Take()) {
        ApplyDetailTextures(state, *textures);
    }
    if (std::optional<EnvironmentOutcome> environment = state.environmentResult->Take()) {
        ApplyEnvironment(state, *environment);
    }
    if (std::optional<SeedOutcome> seed = state.seedResult->Take()) {
        ApplySeedCapabilities(state, *seed);
    }
    // Called without a Take of its own, since the probe keeps its result in a separate hand-over
    // and checks there whether anything is waiting.
    TakeParcelMediaProbe(state);
}

}  // namespace kt::session
