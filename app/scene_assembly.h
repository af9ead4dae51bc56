#pragma once

// Scene assembly: once per main-loop iteration, after the worker results are uploaded, the
// scene becomes the draw lists of one frame. World objects become cached GPU meshes and
// textured items (culled by distance, frustum and size, sorted for transparency), avatars
// become skinned items with their attachments, and the overlays (name tags, voice orbs, hover
// texts, the heads-up display, edit handles and hit boxes) are built. Main thread only.
//
// The stage works over an explicit context so the main loop, tests and benchmarks run it alike:
// the session state, the GPU caches the upload stage fills, what persists between frames, the
// renderer objects, the drawable size and the seams to services built elsewhere.

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/uuid.h"
#include "msg/texture_entry.h"
#include "render/billboard.h"
#include "render/draw_items.h"
#include "render/texture.h"
#include "services/object_media.h"
#include "session/hit_boxes.h"
#include "session/object_gpu_caches.h"
#include "world/mesh_asset.h"
#include "world/scene.h"

namespace kt {
struct InputState;
}

namespace kt::render {
struct VulkanContext;
struct Swapchain;
struct Renderer;
struct Pipeline;
struct AvatarPipeline;
struct SkinnedAvatarPipeline;
struct RiggedAttachmentPipeline;
struct SkyPipeline;
struct WaterPipeline;
struct ShadowMap;
struct SceneEnvironment;
struct SelectionHighlightPipeline;
struct GizmoPipeline;
struct TextPipeline;
struct VoiceOrbPipeline;
struct FontAtlas;
class Window;
}  // namespace kt::render

namespace kt::session {
struct SessionState;
}

namespace kt::app {

struct Graphics;
struct PrimMediaState;
struct WorldMemory;
struct MoapClick;

// ---- GPU caches the upload stage fills and assembly reads, keyed by asset id.

// An uploaded texture and the set whose 11 bindings all show it.
struct TextureCacheEntry {
    render::Texture texture;
    VkDescriptorSet textureSet = VK_NULL_HANDLE;
    bool hasAlpha = false;  // some pixel has alpha below 250
};

// A rigged vertex's skinning, kept on the CPU.
struct SkinInfluenceRecord {
    float position[3] = {0, 0, 0};
    int32_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {0, 0, 0, 0};
};

struct RiggedGpuFace {
    render::Buffer vertexBuffer;  // RiggedMeshVertex, 64 bytes each
    render::Buffer indexBuffer;   // uint32
    uint32_t indexCount = 0;
    int32_t face = -1;
    bool highU = false;  // the face's first vertex has a texture u above 2
    std::vector<SkinInfluenceRecord> influences;
};

// Where a skin joint of a rigged mesh lands on the skeleton.
struct JointSlot {
    int32_t bone = 0;     // 0..132 (a bone outside is stored as 6)
    int32_t volume = -1;  // collision-volume row 0..25, -1 when the joint is no volume
};

struct RiggedGpuMesh {
    std::vector<RiggedGpuFace> faces;
    std::vector<JointSlot> jointSlots;           // one per skin joint
    std::vector<glm::mat4> inverseBindMatrices;  // one per skin joint
    std::vector<std::string> jointNames;
};

struct SceneGpuCaches {
    std::map<Uuid, TextureCacheEntry> textureCache;
    std::map<Uuid, session::GpuMeshEntry> staticMeshCache;
    std::map<Uuid, RiggedGpuMesh> riggedMeshCache;
    std::map<Uuid, avatar::DecodedMesh> decodedMeshes;  // static and rigged meshes as decoded

    // Destroys every buffer and texture (not the sets: their pool goes with the pipeline). The
    // caller has waited for the device.
    void DestroyAll(render::VulkanContext& vk);
};

// ---- Per-frame records.

// 160 joint matrices an item points at; entries without a joint are the identity.
using JointPalette = std::array<glm::mat4, 160>;

// Text floating over an object or attachment.
struct FloatingText {
    glm::vec3 anchor{0.0f};
    std::string text;
    glm::vec4 color{1.0f};
};

// A face with web media near the camera, as a candidate for a media surface.
struct MediaFaceCandidate {
    Uuid objectId;  // full id: surfaces are keyed by it (teleports reuse local ids)
    uint32_t localId = 0;
    int32_t face = 0;
    float distance = 0.0f;  // metres from the camera to the object
    std::string url;
    int32_t width = 0;
    int32_t height = 0;
};

// The lists one frame draws. Emptied at the start of assembly and after the frame is submitted;
// items point into the palettes and into the caches, so nothing here outlives the frame. The mesh
// items alone are set aside rather than dropped: the next assembly edits them where objects
// changed instead of copying every world item again.
struct FrameLists {
    std::vector<render::AvatarDrawItem> avatarItems;
    std::vector<render::MeshDrawItem> meshItems;
    // The previous frame's mesh items, and the mark assembly gave them; only assembly reads them.
    std::vector<render::MeshDrawItem> keptMeshItems;
    uint64_t keptMark = 0;
    std::vector<render::MeshDrawItem> selectionItems;
    std::vector<render::RiggedDrawItem> riggedItems;
    std::vector<render::MeshDrawItem> hudItems;
    std::vector<render::GizmoDrawItem> gizmoItems;
    std::vector<render::TerrainDrawItem> terrainItems;
    // Reserved to the avatar count before the avatar loop: an item keeps a palette's address.
    std::vector<JointPalette> jointPalettes;
    // Blocks of a deque never move when one is appended.
    std::deque<JointPalette> riggedPalettes;
    std::vector<MediaFaceCandidate> mediaCandidates;
    std::vector<FloatingText> hoverTexts;
    // This frame's view-projection (prim media places its bar with it).
    glm::mat4 viewProjection{1.0f};

    void Clear();
};

// ---- What assembly keeps between frames (process-wide in effect; owned by main).
struct SceneAssemblyState {
    SceneAssemblyState();
    ~SceneAssemblyState();
    SceneAssemblyState(const SceneAssemblyState&) = delete;
    SceneAssemblyState& operator=(const SceneAssemblyState&) = delete;

    // Lines written once per key for the whole run.
    bool grassTextureRequested = false;
    std::set<std::pair<uint32_t, int32_t>> texFallbackLogged;
    std::set<std::pair<uint32_t, int32_t>> parcelMediaLogged;
    std::set<Uuid> pathDiagNotLoaded;
    std::set<Uuid> pathDiagRigid;
    // Objects whose media was asked for (by full id).
    std::set<Uuid> objectMediaRequested;

    // Edit handles and hit boxes, built on first use.
    bool gizmoBuffersBuilt = false;
    std::vector<session::GizmoGpuMesh> moveHandles;
    std::vector<session::GizmoGpuMesh> rotateHandles;
    std::vector<session::GizmoGpuMesh> axisGuides;
    session::HitBoxMesh hitBox;

    // Name-tag and orb vertices; their capacity is kept between frames.
    std::vector<render::BillboardVertex> textVertices;
    std::vector<render::BillboardVertex> orbVertices;

    // Prim media surfaces.
    std::unique_ptr<PrimMediaState> primMedia;

    // What the world-object pass assembled per object, reused while nothing it depends on
    // changed.
    std::unique_ptr<WorldMemory> world;

    // Geometry of cache entries replaced this frame, let go after the frame's one device wait.
    std::vector<std::shared_ptr<session::GpuGeometry>> retiredGeometry;

    // Throttles of the chat overlay and the nearby-people list (0.5 s each).
    double chatOverlayStamp = -1.0;
    double peopleStamp = -1.0;

    // Destroys the GPU objects kept here. The caller has waited for the device.
    void Destroy(render::VulkanContext& vk);
};

// The renderer objects a frame uses; optional pipelines are null when unavailable.
struct FrameRenderer {
    render::VulkanContext* vulkan = nullptr;
    render::Swapchain* swapchain = nullptr;
    render::Window* window = nullptr;
    render::Renderer* renderer = nullptr;
    render::Pipeline* terrain = nullptr;
    render::AvatarPipeline* objects = nullptr;
    render::AvatarPipeline* hud = nullptr;
    render::SkinnedAvatarPipeline* skinned = nullptr;
    render::RiggedAttachmentPipeline* rigged = nullptr;
    render::SkyPipeline* sky = nullptr;
    render::WaterPipeline* water = nullptr;
    render::ShadowMap* shadowMap = nullptr;
    render::SceneEnvironment* environment = nullptr;
    render::SelectionHighlightPipeline* selection = nullptr;  // null when its creation failed
    render::GizmoPipeline* gizmo = nullptr;                   // always passed
    bool gizmoAvailable = false;
    render::TextPipeline* text = nullptr;  // null when name tags are unavailable
    render::FontAtlas* font = nullptr;
    render::VoiceOrbPipeline* voiceOrbs = nullptr;  // null when voice orbs are unavailable
};

// The renderer objects start-up made.
FrameRenderer FrameRendererOf(Graphics& graphics);

// A voice participant's speaking state.
struct SpeakingLevel {
    float level = 0.0f;
    bool speaking = false;
};

// A display name as the name service last gave it.
struct DisplayNameInfo {
    std::string displayName;
    bool isDefault = true;
};

// Per-frame work of windows not in the session's window set; empty slots are skipped.
struct InterfaceHooks {
    std::function<void()> inventoryPollRefresh;
    std::function<void()> chatOverlay;   // drops old overlay lines and renders the rest
    std::function<void()> pumpProfiles;  // profile pictures into the interface
    std::function<void()> updateUi;      // the interface context's Update
    std::function<void(int width, int height)> resizeUi;  // after a swapchain rebuild
};

struct SceneAssemblyContext {
    SceneAssemblyContext(session::SessionState& s, SceneGpuCaches& c, SceneAssemblyState& p)
        : state(s), caches(c), persist(p) {}

    session::SessionState& state;
    SceneGpuCaches& caches;
    SceneAssemblyState& persist;
    FrameRenderer gpu;

    // The window's drawable size in pixels; 0 in either means minimised. The caller reads it
    // before assembly (tests set it).
    uint32_t drawableWidth = 0;
    uint32_t drawableHeight = 0;
    float sessionSeconds = 0.0f;  // seconds since the session started
    const InputState* input = nullptr;
    bool hitBoxesVisible = false;
    const MoapClick* lastMoapClick = nullptr;
    // The loaded base mesh's joint bind positions (attachments sit on them); null: the
    // skeleton's own.
    const std::array<glm::vec3, 133>* bindPositions = nullptr;

    // The parcel's media surface (the loop owns it): its set and whether it has a frame.
    VkDescriptorSet parcelMediaSet = VK_NULL_HANDLE;
    bool parcelMediaHasFrame = false;

    // Object media by full object id, as the media results left it; null: none.
    const std::map<Uuid, std::vector<MediaEntry>>* objectMedia = nullptr;
    // Asks for an object's media once (full id, and the local id its reply logs); false when the
    // request was refused (asked again later).
    std::function<bool(const Uuid& objectId, uint32_t localId)> requestObjectMedia;
    // Fills an item's material parameters for face `face` of the linkset item it was made from.
    std::function<void(render::MeshDrawItem& item, const RenderItem& object, int face)>
        bindFaceMaterials;
    // The speaking state of an agent; false when it is no voice participant.
    std::function<bool(const Uuid& agentId, SpeakingLevel& out)> speaking;

    InterfaceHooks ui;
};

// The whole stage: avatars, world objects, edit handles, prim media, hit boxes and, when the
// drawable size is not zero, the per-frame interface work, the ordering of the mesh items, name
// tags, orbs, hover texts and the HUD. Frame submission (app/frame_submission.h) follows.
void AssembleScene(SceneAssemblyContext& ctx, FrameLists& lists);

// ---- The parts of the stage, in the order AssembleScene runs them.
void AssembleAvatars(SceneAssemblyContext& ctx, FrameLists& lists);
// Brings the world objects' items up to date (kept per object between frames); their hover
// texts and media candidates go to the frame's lists. OrderMeshItems puts the items into the
// mesh list.
void AssembleWorldObjects(SceneAssemblyContext& ctx, FrameLists& lists);
void AssembleEditHandles(SceneAssemblyContext& ctx, FrameLists& lists);
void AssembleHitBoxes(SceneAssemblyContext& ctx, FrameLists& lists);
void RunFrameInterfaceWork(SceneAssemblyContext& ctx);
// Opaque items first in list order, then transparent ones farthest first (stable).
void SortMeshItems(std::vector<render::MeshDrawItem>& items, const glm::vec3& cameraPosition);
// The frame's mesh and selection lists: the items made this frame before the world objects
// (attachments), the world objects' items in render-list order, then the items made after them
// (hit boxes); sorted by SortMeshItems when `sorted`. Only what changed since the last frame is
// written again.
void OrderMeshItems(SceneAssemblyContext& ctx, FrameLists& lists, bool sorted);
void AssembleNameTags(SceneAssemblyContext& ctx, FrameLists& lists);
void AssembleHud(SceneAssemblyContext& ctx, FrameLists& lists);

// The label of a name tag: the legacy name, or "display (first.last)" lower-cased when a
// display name other than the legacy name is known.
std::string NameTagLabel(const std::string& firstName, const std::string& lastName,
                         const DisplayNameInfo* displayName);
// Name fade of a tag `dist` metres away: 1 up to 36 m, to 0 at 48 m.
float NameTagFade(float dist);
// Half size and colour of a voice orb (alpha before the fade).
void VoiceOrbLook(const SpeakingLevel& state, float fade, float& half, glm::vec4& color);
// HUD-space offset (y, z) of an attachment point.
glm::vec2 HudPointOffset(uint8_t attachmentPoint);

}  // namespace kt::app
