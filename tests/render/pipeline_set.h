#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/buffer.h"
#include "render/font_atlas.h"
#include "render/mesh_pipelines.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/skinned_pipelines.h"
#include "render/sky_pipeline.h"
#include "render/text_pipeline.h"
#include "render/texture.h"
#include "render/voice_orb_pipeline.h"
#include "world/avatar/avatar_mesh.h"
#include "world/mesh_types.h"

namespace kt::render::testing {

// Every pipeline a frame draws with, made the way the viewer's start-up makes them, in its order,
// from the files in the working directory's Shaders folder ("Shaders/terrain.vert.spv", ...):
// the shadow map, the scene environment, the terrain pipeline with the main render pass, the
// sky, object and heads-up-display pipelines, the skinned and rigged pipelines, the shadow
// pipelines (with both bone layouts), the font atlas ("UI/Fonts/DejaVuSans.ttf") with the text
// pipeline, the edit-handle, voice-orb, water and selection-outline pipelines, and a flat
// water normal map written into the water set. Destroy releases them in reverse order.
//
// The uniform ring is not part of the set: the caller owns it (the renderer's, or one of its
// own) and passes its set layout to Create; the ring must outlive the set's pipelines.
//
// Unlike start-up, which carries on without the optional pipelines, Create fails at the first
// piece that cannot be made (each piece logs its own line); what was made stays for Destroy.
struct PipelineSet {
    ShadowMap shadowMap;
    SceneEnvironment environment;
    Pipeline terrain;  // owns the main render pass
    SkyPipeline sky;
    AvatarPipeline objects;
    AvatarPipeline hud;
    SkinnedAvatarPipeline skinned;
    RiggedAttachmentPipeline rigged;
    FontAtlas font;
    TextPipeline text;
    GizmoPipeline gizmo;
    VoiceOrbPipeline voiceOrbs;
    WaterPipeline water;
    SelectionHighlightPipeline selection;
    Texture waterNormal;

    bool Create(VulkanContext& ctx, VkFormat colorFormat, VkFormat depthFormat,
                VkDescriptorSetLayout uniformRingLayout);
    VkRenderPass RenderPass() const { return terrain.renderPass; }
    void Destroy(VulkanContext& ctx);
};

// A quad of `proto` vertices around `centre` spanning +-halfU and +-halfV (texture coordinates 0
// to 1 along them), two triangles; works for MeshVertex, AvatarVertex and RiggedMeshVertex.
template <typename V>
void AppendQuad(std::vector<V>& vertices, std::vector<uint32_t>& indices, const V& proto,
                const glm::vec3& centre, const glm::vec3& halfU, const glm::vec3& halfV) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        V vertex = proto;
        vertex.position = centre + c[0] * halfU + c[1] * halfV;
        vertex.uv = {(c[0] + 1.0f) * 0.5f, (c[1] + 1.0f) * 0.5f};
        vertices.push_back(vertex);
    }
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Skinning fixtures whose result is easy to predict. An avatar vertex blended half and half
// between joints 1 and 2, with a palette moving those joints by `first` and `second`: the vertex
// moves by their mean. A rigged vertex on joints 3 to 6 weighted 0.1 to 0.4, with a palette
// moving joint 3 + k by (k + 1) x `step`: the vertex moves by 3 x `step`. Every other joint of
// the 160-matrix palettes stays in place.
kt::avatar::AvatarVertex TwoJointVertex();
std::vector<glm::mat4> TwoJointPalette(const glm::vec3& first, const glm::vec3& second);
kt::RiggedMeshVertex FourJointVertex();
std::vector<glm::mat4> FourJointPalette(const glm::vec3& step);

// Vertices and 32-bit indices in two mapped buffers, bound at binding 0.
struct GpuMesh {
    Buffer vertices;
    Buffer indices;
    uint32_t indexCount = 0;

    template <typename V>
    bool Create(VulkanContext& ctx, const std::vector<V>& v, const std::vector<uint32_t>& idx) {
        indexCount = static_cast<uint32_t>(idx.size());
        return vertices.Create(ctx, v.size() * sizeof(V), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) &&
               indices.Create(ctx, idx.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT) &&
               vertices.Upload(v.data(), v.size() * sizeof(V), 0) == VK_SUCCESS &&
               indices.Upload(idx.data(), idx.size() * 4, 0) == VK_SUCCESS;
    }
    void Bind(VkCommandBuffer cmd) const;
    void Destroy(VulkanContext& ctx);
};

}  // namespace kt::render::testing
