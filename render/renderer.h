#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/billboard.h"
#include "render/buffer.h"
#include "render/draw_items.h"
#include "render/scene_lighting.h"
#include "render/shadow_casters.h"
#include "render/skinned_pipelines.h"
#include "render/terrain_chunks.h"
#include "render/texture.h"
#include "render/uniform_ring.h"
#include "world/avatar/avatar_mesh.h"
#include "world/mesh_types.h"

namespace kt {
class Camera;
}

namespace kt::render {

struct VulkanContext;
struct Swapchain;
struct Pipeline;
struct AvatarPipeline;
struct ShadowMap;
struct SceneEnvironment;
struct SkyPipeline;
struct WaterPipeline;
struct SelectionHighlightPipeline;
struct GizmoPipeline;
struct TextPipeline;
struct VoiceOrbPipeline;

// Draws the user interface inside the main pass, last of all.
using UiDrawCallback = std::function<void(VkCommandBuffer, VkExtent2D)>;

// Replaces a mesh: waits for the device to be idle (a frame in flight may read the old
// buffers), destroys both buffers and zeroes the count, then uploads the new mesh. False with
// the mesh left empty when there is nothing to upload or a buffer cannot be made.
bool UploadMeshBuffers(VulkanContext& ctx, Buffer& vertexBuffer, Buffer& indexBuffer,
                       uint32_t& indexCount, const std::vector<kt::MeshVertex>& vertices,
                       const std::vector<uint32_t>& indices);

// Averages of the fence wait and the image acquisition, logged every 120 frames.
struct FrameTimingStats {
    static constexpr uint32_t kWindow = 120;
    double fenceWaitMs = 0.0;
    double acquireMs = 0.0;
    uint32_t frames = 0;

    // Counts a frame; at the 120th returns true with the "[GpuWait] ..." line in `line` and
    // starts again.
    bool Add(double fenceWait, double acquire, std::string* line);
};

// The renderer's own resources and the frame drawing: per-frame command buffers and
// synchronisation, the region terrain's texture set, the region terrain, water plane and
// shared avatar base mesh, the default textures with their sets, and the uniform ring that
// carries every shader block larger than 128 bytes. Main thread only; one per program.
//
// Init creates the uniform ring, and every pipeline that reads a block from it is created with
// its set layout (`uniformRing.setLayout`), so the pipelines are created after Init.
struct Renderer {
    // Blocks per frame slot in the uniform ring: one per world, heads-up-display, selected or
    // rigged item, avatar and terrain drawn in a frame (rigged items take two), and one per
    // static shadow caster and the terrain in a frame that draws the shadow map.
    static constexpr uint32_t kUniformSlotsPerFrame = 16384;

    EnvironmentOverride environmentOverride;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet terrainSet = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> commandBuffers;  // one per frame in flight
    std::vector<VkSemaphore> imageAvailable;      // one per frame in flight
    std::vector<VkSemaphore> renderFinished;      // one per swapchain image
    std::vector<VkFence> inFlight;                // one per frame in flight, created signalled
    uint32_t frameIndex = 0;
    Buffer terrainVertexBuffer;
    Buffer terrainIndexBuffer;
    uint32_t terrainIndexCount = 0;
    // The region terrain's index buffer by ground cells (UploadTerrainMesh); empty when the
    // buffer is not in cell order, and then each pass draws all of it.
    std::vector<TerrainChunk> terrainChunks;
    Buffer waterVertexBuffer;
    Buffer waterIndexBuffer;
    uint32_t waterIndexCount = 0;
    Buffer avatarVertexBuffer;
    Buffer avatarIndexBuffer;
    uint32_t avatarIndexCount = 0;
    std::vector<kt::avatar::AvatarMeshPart> avatarParts;
    VkDescriptorSet defaultAvatarSet = VK_NULL_HANDLE;
    Texture defaultAvatarHead;
    Texture defaultAvatarUpper;
    Texture defaultAvatarLower;
    Texture defaultAvatarHair;
    VkDescriptorSet defaultNeutralSet = VK_NULL_HANDLE;
    Texture defaultNeutral;

    UniformRing uniformRing;
    // The swapchain the per-image semaphores were made for.
    VkSwapchainKHR syncSwapchain = VK_NULL_HANDLE;
    // A frame slot whose submission failed: its fence stays unsignalled and its acquire
    // semaphore signalled, so both are made again before the slot is used.
    bool slotBroken[kFramesInFlight] = {};
    FrameTimingStats timing;
    uint64_t presentedFrames = 0;
    // Every this many presented frames the renderer logs a "presented frame" line.
    static constexpr uint64_t kFrameLogEvery = 120;
    bool hudLogged = false;
    // The casters the shadow map shows (valid once `shadowDrawn`, for the image
    // `shadowImage`), the scratch record of the frame being drawn, and the shadow passes
    // recorded so far.
    ShadowCasters shadowCasters;
    ShadowCasters shadowNext;
    bool shadowDrawn = false;
    VkImage shadowImage = VK_NULL_HANDLE;
    uint64_t shadowPasses = 0;
    // Draw calls made for static mesh items (a run of instances is one call): world and
    // heads-up-display items in the last frame's main pass, and terrain and static casters in
    // the last shadow pass recorded.
    uint32_t meshDrawCalls = 0;
    uint32_t shadowMeshDrawCalls = 0;

    bool Init(VulkanContext& ctx, Swapchain& swapchain);
    bool CreateDefaultTextures(VulkanContext& ctx, SkinnedAvatarPipeline& skinned);
    VkDescriptorSet AllocateTextureDescriptorSet(VulkanContext& ctx, SkinnedAvatarPipeline& skinned,
                                                 const TextureBindings& bindings);
    // Gives a texture set back to the skinned pipeline's pool once no frame reads it (the
    // caller waits for the device to be idle first). A null set is ignored.
    void FreeTextureDescriptorSet(VulkanContext& ctx, SkinnedAvatarPipeline& skinned,
                                  VkDescriptorSet set);
    // Allocates the terrain set once and writes the four detail textures into bindings 0 to 3.
    // A set that already exists is rewritten only after the device is idle.
    bool SetTerrainTextures(VulkanContext& ctx, const Pipeline& terrainPipeline,
                            const std::array<VkImageView, 4>& views,
                            const std::array<VkSampler, 4>& samplers);
    bool UploadTerrainMesh(VulkanContext& ctx, const std::vector<kt::MeshVertex>& vertices,
                           const std::vector<uint32_t>& indices);
    void UploadAvatarMesh(VulkanContext& ctx, const kt::avatar::AvatarMesh& mesh);
    void BuildWaterPlane(VulkanContext& ctx, float waterHeight, float regionSize);
    void Destroy(VulkanContext& ctx);

    // Brings the per-image semaphores to a new swapchain and remakes the synchronisation objects
    // of a slot whose submission failed (after the device is idle). DrawFrame calls it first;
    // the swapchain rebuild path may call it too.
    bool SyncWithSwapchain(VulkanContext& ctx, const Swapchain& swapchain);

    // Waits until the GPU is done with frame slot `frameIndex`. Name-tag and orb vertices are
    // uploaded into the region of slot `frameIndex` before DrawFrame; waiting first keeps that
    // upload from rewriting vertices the slot's previous frame still reads.
    void WaitForFrameSlot(VulkanContext& ctx);

    // Records, submits and presents one frame. False when the swapchain is out of date or
    // suboptimal or acquisition, submission or presentation failed: the caller waits for the
    // device and rebuilds the swapchain and its framebuffers. Items are only read; the memory
    // their pointers name must stay valid until it returns.
    bool DrawFrame(VulkanContext& ctx, Swapchain& swapchain, Pipeline& terrainPipeline,
                   AvatarPipeline& objectPipeline, SkinnedAvatarPipeline& skinnedPipeline,
                   const kt::Camera& camera, const std::vector<AvatarDrawItem>& avatars,
                   const std::vector<MeshDrawItem>& meshes, WaterPipeline* waterPipeline,
                   float time, const UiDrawCallback& drawUi,
                   RiggedAttachmentPipeline* riggedPipeline,
                   const std::vector<RiggedDrawItem>& riggedItems, SkyPipeline* skyPipeline,
                   ShadowMap* shadowMap, SceneEnvironment* environment,
                   const glm::vec3& sunDirection, SelectionHighlightPipeline* selectionPipeline,
                   const std::vector<MeshDrawItem>& selectedItems,
                   const std::vector<MeshDrawItem>& hudItems, AvatarPipeline* hudPipeline,
                   VkRect2D hudViewport, TextPipeline* textPipeline, GizmoPipeline* gizmoPipeline,
                   const std::vector<GizmoDrawItem>& gizmoItems, VoiceOrbPipeline* voiceOrbPipeline,
                   const std::vector<TerrainDrawItem>& neighbourTerrains);
};

// The water plane: 129 x 129 vertices at `height` reaching 512 m beyond a region of
// `regionSize` metres on every side, uv = position / 16, and two counter-clockwise triangles
// per quad (98,304 indices).
void BuildWaterPlaneMesh(float height, float regionSize, std::vector<kt::MeshVertex>& vertices,
                         std::vector<uint32_t>& indices);

// Whether the base-mesh part of `slot` is drawn for `item`: slots 0 to 4 (head, upper body,
// lower body, hair, eyes) follow the hide flags, any other slot is always drawn.
bool AvatarPartVisible(const AvatarDrawItem& item, int32_t slot);

// An avatar casts a shadow when at least one of its hide flags is clear.
bool AvatarCastsShadow(const AvatarDrawItem& item);

// Hair (slot 3) is drawn without depth writes; every other part with them.
inline bool AvatarPartWritesDepth(int32_t slot) { return slot != 3; }

// Calls draw(firstIndex, indexCount, slot) for every range of the avatar base mesh to draw for
// `item`: the whole mesh (slot 0) when there is no part list, else each visible part in order.
template <typename Draw>
void ForEachAvatarPartDraw(const std::vector<kt::avatar::AvatarMeshPart>& parts,
                           uint32_t indexCount, const AvatarDrawItem& item, const Draw& draw) {
    if (parts.empty()) {
        if (indexCount > 0) draw(0u, indexCount, 0);
        return;
    }
    for (const kt::avatar::AvatarMeshPart& part : parts) {
        if (part.indexCount <= 0 || part.firstIndex < 0 || !AvatarPartVisible(item, part.slot)) {
            continue;
        }
        draw(static_cast<uint32_t>(part.firstIndex), static_cast<uint32_t>(part.indexCount),
             part.slot);
    }
}

// Casters farther than 45 m from the shadow focus are left out of the shadow pass.
bool WithinShadowRange(const glm::mat4& model, const glm::vec3& focus);

// Width over height of the extent; 1 when the height is 0.
float FrameAspect(VkExtent2D extent);

// The heads-up display's viewport and aspect: the given rectangle when its width and height
// are both at least 1, else the frame's own.
struct HudView {
    bool ownViewport = false;
    VkViewport viewport{};
    float aspect = 1.0f;
};
HudView ChooseHudView(VkRect2D hudViewport, float frameAspect);

// One unit tall orthographic view of HUD space, looking along +X from (-5, 0, 0) with Z up.
glm::mat4 HudViewProjection(float aspect);

// The sky block for a camera basis, the frame's aspect and lighting.
SkyPushConstants MakeSkyPushConstants(const kt::Camera& camera, float aspect, const glm::vec3& sun,
                                      float time, const Lighting& lighting,
                                      const EnvironmentOverride& environment);

}  // namespace kt::render
