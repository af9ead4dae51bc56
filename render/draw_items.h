#pragma once

// The per-frame draw lists that scene assembly hands to the frame drawing, and the byte layout
// of every block the frame drawing writes for the shaders. Matrices are column-major, vectors
// glm floats; every block is tightly packed with vec4 members on 16-byte boundaries, exactly as
// the shaders declare them.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace kt::render {

// A static mesh face (or run of faces) in the world, a heads-up-display item or an object to
// outline. The item draws `indexCount` indices of `indexBuffer` from `firstIndex` on; the
// indices are absolute within `vertexBuffer` (vertex offset 0), so the faces of one object may
// share one buffer pair, each face a range of its index buffer.
struct MeshDrawItem {
    glm::mat4 model{1.0f};
    VkDescriptorSet textureSet = VK_NULL_HANDLE;  // null: not drawn in the main pass
    VkBuffer vertexBuffer = VK_NULL_HANDLE;       // MeshVertex, stride 52
    VkBuffer indexBuffer = VK_NULL_HANDLE;        // uint32
    uint32_t firstIndex = 0;                      // first index of the item's range
    uint32_t indexCount = 0;
    bool transparent = false;
    glm::vec4 tint{1.0f};                           // heads-up-display items only
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};  // offset u, v, scale u, v
    glm::vec4 materialParams[5] = {
        {0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
    };
};

// One avatar drawn with the shared base mesh.
struct AvatarDrawItem {
    glm::mat4 model{1.0f};
    VkDescriptorSet textureSet = VK_NULL_HANDLE;
    const glm::mat4* joints = nullptr;  // at most 160; null or 0 count: the bind pose
    uint32_t jointCount = 0;
    bool hideHead = false;
    bool hideUpperBody = false;
    bool hideLowerBody = false;
    bool hideHair = false;
    bool hideEyes = false;
};

// One face of a rigged mesh attachment.
struct RiggedDrawItem {
    glm::mat4 model{1.0f};
    VkDescriptorSet textureSet = VK_NULL_HANDLE;
    VkBuffer vertexBuffer = VK_NULL_HANDLE;  // RiggedMeshVertex, stride 64
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
    const glm::mat4* joints = nullptr;
    uint32_t jointCount = 0;
    float faceIndex = 0.0f;  // -1: own texture; 0..10: that bake channel of the wearer's set
    glm::vec4 tint{1.0f};
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
};

// The terrain of one neighbour region.
struct TerrainDrawItem {
    glm::mat4 model{1.0f};
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
    VkDescriptorSet textureSet = VK_NULL_HANDLE;  // null: the root region's terrain set
};

// One edit-handle mesh.
struct GizmoDrawItem {
    glm::mat4 model{1.0f};
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
};

// Terrain, neighbour terrains, world meshes, heads-up-display items and skinned avatars.
struct MeshPushConstants {
    glm::mat4 mvp{1.0f};
    glm::mat4 model{1.0f};
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
    glm::vec4 tint{1.0f};
    glm::vec4 material[5] = {
        {0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1},
    };
};
static_assert(sizeof(MeshPushConstants) == 240);
static_assert(offsetof(MeshPushConstants, model) == 64);
static_assert(offsetof(MeshPushConstants, uvTransform) == 128);
static_assert(offsetof(MeshPushConstants, tint) == 144);
static_assert(offsetof(MeshPushConstants, material) == 160);

struct SkyPushConstants {
    glm::vec4 forward{0.0f};  // w: tan(fov / 2)
    glm::vec4 right{0.0f};    // right x tan x aspect; w: aspect
    glm::vec4 up{0.0f};       // up x tan; w 0
    glm::vec4 sun{0.0f};      // w: time
    glm::vec4 sunColor{0.0f};
    glm::vec4 fog{0.0f};          // w 0.5
    glm::vec4 blueDensity{0.0f};  // with the environment override, else 0
    glm::vec4 scaledFog{0.0f};    // with the environment override, else 0
};
static_assert(sizeof(SkyPushConstants) == 128);
static_assert(offsetof(SkyPushConstants, sun) == 48);
static_assert(offsetof(SkyPushConstants, scaledFog) == 112);

// Terrain and static meshes in the shadow pass (each draw's block in a uniform-ring slot, read
// as per-instance vertex input) and avatars (pushed).
struct ShadowPushConstants {
    glm::mat4 lightMvp{1.0f};
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
};
static_assert(sizeof(ShadowPushConstants) == 80);
static_assert(offsetof(ShadowPushConstants, uvTransform) == 64);

struct RiggedShadowPushConstants {
    glm::mat4 model{1.0f};
    glm::mat4 lightViewProj{1.0f};
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
};
static_assert(sizeof(RiggedShadowPushConstants) == 144);
static_assert(offsetof(RiggedShadowPushConstants, lightViewProj) == 64);
static_assert(offsetof(RiggedShadowPushConstants, uvTransform) == 128);

// 164 bytes as the shaders read them; sizeof rounds the struct up to its alignment.
struct RiggedPushConstants {
    glm::mat4 mvp{1.0f};
    glm::mat4 model{1.0f};
    glm::vec4 tint{1.0f};
    glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
    float faceIndex = 0.0f;
};
inline constexpr uint32_t kRiggedPushBytes = 164;
static_assert(offsetof(RiggedPushConstants, tint) == 128);
static_assert(offsetof(RiggedPushConstants, uvTransform) == 144);
static_assert(offsetof(RiggedPushConstants, faceIndex) == 160);
static_assert(offsetof(RiggedPushConstants, faceIndex) + sizeof(float) == kRiggedPushBytes);

struct WaterPushConstants {
    glm::mat4 viewProj{1.0f};
    glm::vec4 eyeAndTime{0.0f};
    glm::vec4 sun{0.0f};
    glm::vec4 fog{0.0f};  // k x fog colour, w: k
};
static_assert(sizeof(WaterPushConstants) == 112);
static_assert(offsetof(WaterPushConstants, eyeAndTime) == 64);
static_assert(offsetof(WaterPushConstants, fog) == 96);

struct SelectionPushConstants {
    glm::mat4 mvp{1.0f};
    glm::mat4 model{1.0f};
    glm::vec4 color{1.0f, 0.72f, 0.22f, 0.70f};
    glm::vec4 params{0.022f, 0.0f, 0.0f, 0.0f};  // outline width, time
};
static_assert(sizeof(SelectionPushConstants) == 160);
static_assert(offsetof(SelectionPushConstants, color) == 128);
static_assert(offsetof(SelectionPushConstants, params) == 144);

struct GizmoPushConstants {
    glm::mat4 mvp{1.0f};
    glm::vec4 color{1.0f};
};
static_assert(sizeof(GizmoPushConstants) == 80);
static_assert(offsetof(GizmoPushConstants, color) == 64);

// Blocks larger than this travel through the per-frame uniform ring instead of push constants:
// 128 bytes is all that many devices guarantee.
inline constexpr uint32_t kMaxPushConstantBytes = 128;

}  // namespace kt::render
