/*
 * Builds a full set of frame pipelines for tests, and supplies skinning data with predictable
 * results and a small mesh helper. Create runs as one dependency chain in which later pieces take
 * layouts or the render pass from earlier ones, and Destroy walks it backwards.
 */
#include "tests/render/pipeline_set.h"

#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

namespace kt::render::testing {

bool PipelineSet::Create(VulkanContext& ctx, VkFormat colorFormat, VkFormat depthFormat,
                         VkDescriptorSetLayout uniformRingLayout) {
    if (!shadowMap.Create(ctx) || !environment.Create(ctx, shadowMap)) return false;
    const VkDescriptorSetLayout env = environment.setLayout;
    if (!terrain.Create(ctx, colorFormat, depthFormat, "Shaders/terrain.vert.spv",
                        "Shaders/terrain.frag.spv", env, uniformRingLayout)) {
        return false;
    }
    // Everything below is created against this pass, which is why terrain comes before the other
    // pipelines.
    const VkRenderPass pass = terrain.renderPass;
    // The || chain stops at the first failure. Within it skinned must precede rigged, which
    // borrows its texture set layout.
    if (!sky.Create(ctx, pass, "Shaders/sky.vert.spv", "Shaders/sky.frag.spv") ||
        !objects.Create(ctx, pass, "Shaders/avatar.vert.spv", "Shaders/object.frag.spv", env,
                        uniformRingLayout) ||
        !hud.Create(ctx, pass, "Shaders/avatar.vert.spv", "Shaders/hud.frag.spv", env,
                    uniformRingLayout) ||
        !skinned.Create(ctx, pass, "Shaders/avatar_skinned.vert.spv", "Shaders/avatar.frag.spv",
                        env, uniformRingLayout) ||
        !rigged.Create(ctx, pass, skinned.textureSetLayout, "Shaders/attachment_rigged.vert.spv",
                       "Shaders/object_rigged.frag.spv", env, uniformRingLayout)) {
        return false;
    }
    // The shadow map was made first for the environment, but its pipelines need the bone layouts
    // of rigged and skinned, so they wait until here.
    if (!shadowMap.CreatePipelines(ctx, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                                   "Shaders/shadow_rigged.vert.spv", rigged.boneSetLayout,
                                   "Shaders/shadow_skinned.vert.spv", skinned.boneSetLayout,
                                   skinned.textureSetLayout, uniformRingLayout)) {
        return false;
    }
    if (!font.Bake(ctx, "UI/Fonts/DejaVuSans.ttf") ||
        !text.Create(ctx, pass, "Shaders/text.vert.spv", "Shaders/text.frag.spv") ||
        !text.BindFontAtlas(ctx, font) ||
        !gizmo.Create(ctx, pass, "Shaders/gizmo.vert.spv", "Shaders/gizmo.frag.spv") ||
        !voiceOrbs.Create(ctx, pass, "Shaders/voiceorb.vert.spv", "Shaders/voiceorb.frag.spv") ||
        !water.Create(ctx, pass, "Shaders/water.vert.spv", "Shaders/water.frag.spv") ||
        !selection.Create(ctx, pass, "Shaders/selection_outline.vert.spv",
                          "Shaders/selection_outline.frag.spv", uniformRingLayout)) {
        return false;
    }
    // A calm surface: every texel the normal (0, 0, 1).
    const uint8_t flat[3] = {128, 128, 255};
    // The texture must exist before its view and sampler can be written into the water set.
    return waterNormal.CreateFromRGB8(ctx, flat, 1, 1, "WaterNormal") &&
           water.UpdateTexture(ctx, waterNormal.view, waterNormal.sampler);
}

// Does not wait for the device, so the caller must first make sure that no submitted frame still
// uses these objects. After a failed Create it also reaches members that were never made.
void PipelineSet::Destroy(VulkanContext& ctx) {
    waterNormal.Destroy(ctx);
    selection.Destroy(ctx);
    water.Destroy(ctx);
    voiceOrbs.Destroy(ctx);
    gizmo.Destroy(ctx);
    text.Destroy(ctx);
    font.Destroy(ctx);
    rigged.Destroy(ctx);
    skinned.Destroy(ctx);
    hud.Destroy(ctx);
    objects.Destroy(ctx);
    sky.Destroy(ctx);
    terrain.Destroy(ctx);  // the main render pass last of the pipelines
    environment.Destroy(ctx);
    shadowMap.Destroy(ctx);
}

kt::avatar::AvatarVertex TwoJointVertex() {
    kt::avatar::AvatarVertex v;
    v.jointA = 1;
    v.jointB = 2;
    v.blend = 0.5f;
    return v;
}

// With first (2, 0, 0) and second (0, 4, 0), the vertex above moves by (1, 2, 0).
std::vector<glm::mat4> TwoJointPalette(const glm::vec3& first, const glm::vec3& second) {
    std::vector<glm::mat4> palette(kMaxBoneMatrices, glm::mat4(1.0f));
    palette[1] = glm::translate(glm::mat4(1.0f), first);
    palette[2] = glm::translate(glm::mat4(1.0f), second);
    return palette;
}

kt::RiggedMeshVertex FourJointVertex() {
    kt::RiggedMeshVertex v;
    v.joints = glm::ivec4(3, 4, 5, 6);
    // The weights add up to 1 and all differ, so a mix-up shows: in the right order the steps give
    // 0.1 + 0.4 + 0.9 + 1.6 = 3, in reverse order only 2.
    v.weights = glm::vec4(0.1f, 0.2f, 0.3f, 0.4f);
    return v;
}

std::vector<glm::mat4> FourJointPalette(const glm::vec3& step) {
    std::vector<glm::mat4> palette(kMaxBoneMatrices, glm::mat4(1.0f));
    for (int k = 0; k < 4; ++k) {
        palette[3 + k] = glm::translate(glm::mat4(1.0f), static_cast<float>(k + 1) * step);
    }
    return palette;
}

void GpuMesh::Bind(VkCommandBuffer cmd) const {
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &zero);
    // The index type has to match the 4-byte indices that Create uploads. No draw is recorded
    // here; the caller issues it with indexCount.
    vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT32);
}

void GpuMesh::Destroy(VulkanContext& ctx) {
    vertices.Destroy(ctx);
    indices.Destroy(ctx);
}

}  // namespace kt::render::testing
