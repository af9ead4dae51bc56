#pragma once

// The session's shared state: one record that `main` owns for the whole session and hands to
// every handler by reference. Everything here is read and written on the main thread unless the
// member's comment says otherwise; what other threads touch sits behind its own mutex or is
// atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/task_runner.h"
#include "msg/circuit.h"
#include "msg/object_messages.h"
#include "render/texture.h"
#include "services/environment.h"
#include "services/event_queue.h"
#include "services/login.h"
#include "session/avatar_records.h"
#include "session/capability_urls.h"
#include "session/neighbor_region.h"
#include "session/object_gpu_caches.h"
#include "session/parcel_media_info.h"
#include "session/selection_state.h"
#include "session/time_of_day.h"
#include "world/camera.h"
#include "world/heightmap.h"
#include "world/scene.h"

namespace Rml {
class ElementDocument;
}

namespace kt::render {
struct VulkanContext;
struct Renderer;
struct Pipeline;
}  // namespace kt::render

namespace kt::session {

// Set by the quit button of a quit-only dialog and by the console-control handler (another
// thread, by exchange); the main loop ends at its next iteration.
extern std::atomic<bool> quitRequested;

// What a finished environment request hands back to the main thread.
struct EnvironmentOutcome {
    bool ok = false;
    std::string error;
    std::vector<SkyKeyframe> skyKeyframes;
    double dayLength = 0.0;
};

// What a finished detail-texture load hands back: the decoded image of one slot, or why not.
struct DetailTextureOutcome {
    int slot = 0;
    Uuid textureId;
    bool ok = false;
    std::vector<std::string> logLines;  // the slot's progress lines, in order
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// What the crossing or teleport seed request hands back.
struct SeedOutcome {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> capabilities;
};

struct SessionState {
    SessionState();
    ~SessionState();
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    // ---- Objects `main` owns that handlers reach. Null while absent (headless tests); a
    // handler skips the step that needs one.
    render::VulkanContext* vulkan = nullptr;
    render::Renderer* renderer = nullptr;
    const render::Pipeline* terrainPipeline = nullptr;
    // Loads a document into the user interface's context ("main"); null on failure.
    std::function<Rml::ElementDocument*(const std::string& path)> loadDocument;
    Rml::ElementDocument* loadingDocument = nullptr;  // UI/loading.rml
    Rml::ElementDocument* modalDocument = nullptr;    // UI/modal.rml, hidden after load
    Rml::ElementDocument* hudDocument = nullptr;      // UI/hud.rml; null until the first arrival

    // ---- The session.
    Scene scene;
    msg::Circuit rootCircuit;  // the keep-alive thread calls SendPacketAck on it
    LoginResponse loginResponse;
    EventQueue eventQueue;

    std::string regionName;
    uint64_t rootRegionHandle = 0;  // 0 until the first AgentMovementComplete
    std::map<uint64_t, std::unique_ptr<NeighborRegion>> neighbors;
    int32_t nextNeighborIndex = 1;

    Heightmap rootHeightmap;
    TerrainParams terrainParams;
    std::atomic<bool> terrainDirty{false};
    std::array<render::Texture, 4> terrainDetailTextures;
    // Detail texture ids of the handshake whose loads are in flight.
    std::array<Uuid, 4> pendingDetailTextureIds{};

    float agentHeading = 0.0f;  // degrees
    Camera camera;
    bool arrived = false;
    bool useLoginLookAtOnce = true;
    std::string simulatorVersion;

    TimeOfDayClock timeOfDay;
    std::string extEnvironmentUrl;
    // Guards skyKeyframes; the main thread applies environment results under it and the
    // renderer's environment override reads it.
    std::mutex environmentMutex;
    std::vector<SkyKeyframe> skyKeyframes;  // empty = the default sky

    // Capability URLs of the region the user is in.
    std::string getTextureUrl;
    std::string viewerAssetUrl;
    std::string fetchInventoryUrl;
    std::string updateAvatarAppearanceUrl;
    std::string updateScriptAgentUrl;
    std::string updateScriptTaskUrl;
    std::string objectMediaUrl;
    AssetCapabilityUrls assetUrls;  // read by the asset workers
    VoiceCapabilityUrls voiceUrls;  // read by the voice request tasks

    // Parcel.
    std::string parcelMusicUrl;
    bool mediaEnabled = true;
    int32_t currentParcelLocalId = -1;  // -1: no parcel heard of in this region
    ParcelMediaInfo parcelMedia;

    std::filesystem::path assetCacheDir;
    std::filesystem::path appDataDir;
    std::filesystem::path userDataDir;
    settings::AppSettings settings;

    SelectionState selection;
    int32_t moneyBalance = 0;
    bool moneyBalanceKnown = false;
    uint8_t godLevel = 0;  // 200 or more: administrator
    std::map<Uuid, msg::ObjectPropertiesMsg> objectPropertiesCache;

    // Object-keyed GPU data and per-avatar records: a crossing re-keys them, a teleport empties.
    ObjectGpuCaches objectCaches;
    AvatarMaps avatarMaps;

    // ---- One-shot work and its results. Tasks hold these slots by shared pointer, never the
    // state itself.
    std::shared_ptr<LatestResult<EnvironmentOutcome>> environmentResult =
        std::make_shared<LatestResult<EnvironmentOutcome>>();
    std::shared_ptr<ResultQueue<DetailTextureOutcome>> detailTextureResults =
        std::make_shared<ResultQueue<DetailTextureOutcome>>(16);
    uint64_t detailTextureGeneration = 0;
    std::shared_ptr<LatestResult<SeedOutcome>> seedResult =
        std::make_shared<LatestResult<SeedOutcome>>();
    // Declared last so it is stopped and joined first, before anything a task reports into.
    TaskRunner tasks{2, 64};
};

}  // namespace kt::session
