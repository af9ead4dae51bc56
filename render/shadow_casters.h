#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/draw_items.h"
#include "render/terrain_chunks.h"

namespace kt::render {

// Counts changes to what a shadow caster's draw reads besides its draw item: geometry buffers
// made, destroyed or given new indices, texture sets written, and media textures repainted.
// A shadow map drawn at one count shows the casters of a later frame only while the count is
// unchanged. Any thread may note a change.
uint64_t ShadowInputsGeneration();
void NoteShadowInputsChanged();

// Everything one frame's shadow pass draws, in drawing order, with the matrices it writes and
// copies of the joint palettes it uploads. Two frames whose casters compare equal draw the same
// shadow map, so the second may keep the first one's.
struct ShadowCasters {
    // A static mesh or the region terrain through the static shadow pipeline.
    struct Mesh {
        glm::mat4 lightMvp{1.0f};
        glm::vec4 uvTransform{0.0f, 0.0f, 1.0f, 1.0f};
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkBuffer vertices = VK_NULL_HANDLE;
        VkBuffer indices = VK_NULL_HANDLE;
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;  // with firstIndex, no padding: records compare by bytes
    };
    // An avatar of the shared base mesh; its palette is joints[firstJoint, +jointCount).
    struct Avatar {
        glm::mat4 lightMvp{1.0f};
        uint32_t firstJoint = 0;
        uint32_t jointCount = 0;
        uint32_t hidden = 0;  // bit i: part slot i (0..4) hidden
        uint32_t unused = 0;
    };
    // A rigged attachment face; `sharesPalette` when its joints are the previous face's.
    struct Rigged {
        glm::mat4 model{1.0f};
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkBuffer vertices = VK_NULL_HANDLE;
        VkBuffer indices = VK_NULL_HANDLE;
        uint32_t indexCount = 0;
        uint32_t firstJoint = 0;
        uint32_t jointCount = 0;
        uint32_t sharesPalette = 0;
    };

    glm::mat4 lightViewProj{1.0f};
    uint64_t generation = 0;
    // The avatar base mesh (the same for every avatar).
    VkBuffer avatarVertices = VK_NULL_HANDLE;
    VkBuffer avatarIndices = VK_NULL_HANDLE;
    uint32_t avatarIndexCount = 0;
    bool terrain = false;  // meshes[0] is the region terrain, drawn as `terrainRuns`
    struct Run {
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;
    };
    std::vector<Run> terrainRuns;
    std::vector<Mesh> meshes;
    std::vector<Avatar> avatars;
    std::vector<Rigged> rigged;
    std::vector<glm::mat4> joints;

    void Clear();
    bool operator==(const ShadowCasters& other) const;
};

// The inputs of one shadow pass: the items of the frame and the renderer's own geometry.
struct ShadowScene {
    glm::mat4 lightViewProj{1.0f};
    glm::vec3 focus{0.0f};
    VkDescriptorSet neutral = VK_NULL_HANDLE;  // for casters without a texture set of their own
    VkBuffer terrainVertices = VK_NULL_HANDLE;
    VkBuffer terrainIndices = VK_NULL_HANDLE;
    uint32_t terrainIndexCount = 0;
    // The terrain's cells; null or empty: the whole index buffer is one run.
    const std::vector<TerrainChunk>* terrainChunks = nullptr;
    VkBuffer avatarVertices = VK_NULL_HANDLE;
    VkBuffer avatarIndices = VK_NULL_HANDLE;
    uint32_t avatarIndexCount = 0;
    bool skinnedPipeline = false;  // the skinned shadow pipeline exists
    bool riggedPipeline = false;   // a rigged pipeline is given and its shadow pipeline exists
};

// Fills `out` with what the shadow pass draws for these items: the terrain's cells within the
// light's box, the static meshes within shadow range of the focus, the avatars that cast
// shadows and the rigged faces, each with what the pass would push and upload for it. A static
// mesh whose index range continues the previous one's, with everything else the same (buffers,
// set, matrix, uv transform), joins that record: the pass draws both ranges at once.
void GatherShadowCasters(const ShadowScene& scene, const std::vector<AvatarDrawItem>& avatars,
                         const std::vector<MeshDrawItem>& meshes,
                         const std::vector<RiggedDrawItem>& riggedItems, ShadowCasters& out);

}  // namespace kt::render
