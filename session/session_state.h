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
#include "msg/session_messages.h"
#include "render/texture.h"
#include "services/environment.h"
#include "services/event_queue.h"
#include "services/login.h"
#include "session/asset_workers.h"
#include "session/avatar_handlers.h"
#include "session/avatar_records.h"
#include "session/capability_urls.h"
#include "session/display_name_worker.h"
#include "session/materials.h"
#include "session/neighbor_region.h"
#include "session/object_gpu_caches.h"
#include "session/object_media.h"
#include "session/parcel_media_info.h"
#include "session/selection_state.h"
#include "session/session_windows.h"
#include "session/social_state.h"
#include "session/time_of_day.h"
#include "world/camera.h"
#include "world/heightmap.h"
#include "world/scene.h"

namespace Rml {
class Context;
class ElementDocument;
}  // namespace Rml

namespace kt::render {
struct VulkanContext;
struct Renderer;
struct Pipeline;
struct Swapchain;
struct SkinnedAvatarPipeline;
}  // namespace kt::render

namespace kt::audio {
class ParcelAudioPlayer;
}

namespace kt::session {

class VoiceSession;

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

// One terrain detail texture as a load task leaves it: the decoded image, or why not, and the
// slot's progress lines for the main thread to log in order.
struct DetailTextureSlot {
    Uuid textureId;
    bool ok = false;
    std::vector<std::string> logLines;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

struct DetailTexturesOutcome {
    std::array<DetailTextureSlot, 4> slots;
};

// What the crossing or teleport seed request hands back.
struct SeedOutcome {
    std::string logPrefix;  // "[CrossedRegion] " or "[Teleport] "
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> capabilities;
};

// Entry points of windows that other parts of the viewer build. Empty until those windows
// exist; a handler skips a call whose slot is empty.
struct WindowSlots {
    // The world map window.
    std::function<void(const std::string& regionName, uint32_t gridX, uint32_t gridY)>
        worldMapSetCurrentRegion;
    std::function<void(const std::string& text)> worldMapSetStatus;
    std::function<void(const msg::MapBlockReplyMsg& reply)> worldMapSetSearchResults;
    // The inventory window.
    std::function<void(const std::string& url, const Uuid& agentId)> inventorySetFetchCapability;
    // The first arrival's window creation and callback wiring for windows built elsewhere.
    std::function<void()> createWindows;
    // Attaches the shell's listeners to the heads-up display once it has loaded.
    std::function<void(Rml::ElementDocument* hud)> attachHudListeners;
    // The audio devices the settings window offers (playback, capture); empty lists without.
    std::function<std::vector<std::string>()> listPlaybackDevices;
    std::function<std::vector<std::string>()> listCaptureDevices;
    // The shell's answer to a change made in the settings window (previous, current).
    std::function<void(const settings::AppSettings& previous, const settings::AppSettings& current)>
        settingsChanged;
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
    // Owns the pool of texture sets (avatar bodies, material bindings).
    render::SkinnedAvatarPipeline* skinnedPipeline = nullptr;
    render::Swapchain* swapchain = nullptr;
    Rml::Context* uiContext = nullptr;  // the user interface's context "main"
    // Loads a document into the user interface's context ("main"); null on failure.
    std::function<Rml::ElementDocument*(const std::string& path)> loadDocument;
    Rml::ElementDocument* loadingDocument = nullptr;  // UI/loading.rml
    Rml::ElementDocument* modalDocument = nullptr;    // UI/modal.rml, hidden after load
    Rml::ElementDocument* hudDocument = nullptr;      // UI/hud.rml; null until the first arrival

    WindowSlots windows;
    // Event-queue events handled by other parts of the viewer, by message name.
    std::map<std::string, std::function<void(const LlsdValue& body)>> eventHandlers;
    // The session's windows; shutdown resets them before the user interface's context goes.
    SessionFloaters floaters;

    // ---- The session.
    Scene scene;
    msg::Circuit rootCircuit;  // the keep-alive thread calls SendPacketAck on it
    LoginResponse loginResponse;
    std::string loginUri;  // the login endpoint (the world map's tile server when none is named)
    EventQueue eventQueue;

    std::string regionName;
    uint64_t rootRegionHandle = 0;  // 0 until the first AgentMovementComplete
    std::map<uint64_t, std::unique_ptr<NeighborRegion>> neighbors;
    int32_t nextNeighborIndex = 1;
    // The clock seam every new neighbour circuit gets (tests run circuits on their own clock);
    // empty: the circuit's steady clock.
    std::function<int64_t()> circuitNow;
    std::function<void(int64_t)> circuitSleepUntil;

    Heightmap rootHeightmap;
    TerrainParams terrainParams;
    std::atomic<bool> terrainDirty{false};
    std::array<render::Texture, 4> terrainDetailTextures;
    // The texture id each of terrainDetailTextures holds (null: none yet), and the id each
    // terrain slot shows after the fallbacks of the last handshake.
    std::array<Uuid, 4> terrainDetailTextureIds{};
    std::array<Uuid, 4> terrainSlotIds{};
    float waterHeight = 0.0f;            // of the last water plane built
    uint32_t terrainTextureUpdates = 0;  // handshakes whose detail textures have been applied

    float agentHeading = 0.0f;  // degrees
    Camera camera;
    bool arrived = false;
    bool arrivedOnce = false;  // the first arrival's one-time steps have run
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
    // The parcel music player `main` owns; null where there is none (a handler skips it).
    audio::ParcelAudioPlayer* parcelAudio = nullptr;
    // Closes the media surface at once and forgets its texture binding (the main loop's); empty:
    // the main loop closes it at its next frame.
    std::function<void()> closeMediaSurface;
    // The parcel under the avatar changed (its new local id): the voice session starts over.
    std::function<void(int32_t localId)> parcelChanged;
    std::string lastProbedMediaUrl;
    std::shared_ptr<ParcelMediaProbe> mediaProbe = std::make_shared<ParcelMediaProbe>();

    std::filesystem::path assetCacheDir;
    std::filesystem::path appDataDir;
    std::filesystem::path userDataDir;
    settings::AppSettings settings;
    std::string settingsFolder;  // where settings.json lives; empty until the first arrival
    std::string presetsPath = "UI/graphics_presets.json";

    SelectionState selection;
    int32_t moneyBalance = 0;
    bool moneyBalanceKnown = false;
    uint8_t godLevel = 0;  // 200 or more: administrator
    // By object id, as the simulator sends them; capped, and cleared with the objects.
    static constexpr size_t kMaxObjectProperties = 8192;
    BoundedMap<Uuid, msg::ObjectPropertiesMsg, kMaxObjectProperties> objectPropertiesCache{
        "cached object properties"};

    // Object-keyed GPU data and per-avatar records: a crossing re-keys them, a teleport empties.
    ObjectGpuCaches objectCaches;
    AvatarMaps avatarMaps;
    // The mesh and animation workers with their queues and results. After assetUrls, which the
    // workers read, so it is stopped before the URLs go.
    AssetWorkers assetWorkers;
    // Appearances, animation lists and decoded animations by avatar id, for the avatar handlers.
    AvatarHandlerState avatarHandlers;
    // The region's render materials; a fetch task holds it by this pointer.
    std::shared_ptr<MaterialCache> materials = std::make_shared<MaterialCache>();
    // The ObjectMedia requests of objects with a media face, and their replies.
    ObjectMediaWorker objectMedia;

    // Display names from GetDisplayNames: started with the capability's URL after the seed
    // capabilities; the windows' look-ups and the name tags ask it.
    DisplayNameWorker displayNames;
    // Chat overlay, name tables, the social and script windows' hooks and the script tasks'
    // results.
    SocialState social;

    // ---- One-shot work and its results. Tasks hold these slots by shared pointer, never the
    // state itself.
    std::shared_ptr<LatestResult<EnvironmentOutcome>> environmentResult =
        std::make_shared<LatestResult<EnvironmentOutcome>>();
    std::shared_ptr<LatestResult<DetailTexturesOutcome>> detailTextureResult =
        std::make_shared<LatestResult<DetailTexturesOutcome>>();
    std::shared_ptr<LatestResult<SeedOutcome>> seedResult =
        std::make_shared<LatestResult<SeedOutcome>>();
    // Set while an appearance request runs; the task clears it when it ends or is dropped.
    std::shared_ptr<std::atomic<bool>> appearanceRequestInFlight =
        std::make_shared<std::atomic<bool>>(false);
    // The parcel's voice session (session/voice_session.h); null until StartVoice. Its request
    // tasks hold only its hand-over, so the runner below may outlive it or be joined first.
    std::unique_ptr<VoiceSession> voice;
    // Declared last so it is stopped and joined first, before anything a task reports into.
    TaskRunner tasks{2, 64};
};

}  // namespace kt::session
