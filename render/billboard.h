#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/buffer.h"
#include "render/pipeline_builder.h"

namespace kt::render {

// Frames the renderer keeps in flight; everything a frame writes for the GPU has one region
// per frame slot so a frame never overwrites what the other is still reading.
constexpr uint32_t kFramesInFlight = 2;

// The camera-facing vertex of name-tag text, plates and voice orbs (44 bytes, as the text and
// orb shaders read it).
struct BillboardVertex {
    glm::vec3 anchor{0.0f};  // world position the quad hangs from
    glm::vec2 offset{0.0f};  // metres in the view plane: x to the camera's right, y up
    glm::vec2 uv{0.0f};      // atlas coordinate; (-1, -1) marks an untextured plate vertex
    glm::vec4 color{1.0f};   // RGBA 0..1
};
static_assert(sizeof(BillboardVertex) == 44);
static_assert(offsetof(BillboardVertex, offset) == 12);
static_assert(offsetof(BillboardVertex, uv) == 20);
static_assert(offsetof(BillboardVertex, color) == 28);

// Vertex-stage push block of the text and orb pipelines (96 bytes).
struct BillboardPushConstants {
    glm::mat4 viewProj{1.0f};
    glm::vec4 cameraRight{1.0f, 0.0f, 0.0f, 0.0f};  // first row of the view matrix, w 0
    glm::vec4 cameraUp{0.0f, 1.0f, 0.0f, 0.0f};     // second row of the view matrix, w 0
};
static_assert(sizeof(BillboardPushConstants) == 96);
static_assert(offsetof(BillboardPushConstants, cameraRight) == 64);
static_assert(offsetof(BillboardPushConstants, cameraUp) == 80);

// Vertex input of BillboardVertex: binding 0, stride 44, locations 0 to 3.
std::vector<VkVertexInputBindingDescription> BillboardBindings();
std::vector<VkVertexInputAttributeDescription> BillboardAttributes();

// The state shared by the name-tag and orb pipelines: BillboardVertex input, depth tested
// (LESS_OR_EQUAL) without writes so tags show over what they hang from, alpha-blended.
PipelineDesc BillboardPipelineDesc(VkShaderModule vert, VkShaderModule frag,
                                   VkPipelineLayout layout, VkRenderPass renderPass);

// One frame slot's vertex list on the GPU: a mapped vertex buffer that grows to one and a half
// times the bytes needed when short and never shrinks.
struct BillboardVertexRegion {
    Buffer buffer;
    uint64_t capacity = 0;  // bytes
    uint32_t count = 0;     // vertices of the last upload

    // An empty list sets the count to 0 and succeeds. When the buffer cannot grow, prints
    // `failureLine`, zeroes capacity and count and returns false.
    bool Upload(VulkanContext& ctx, const std::vector<BillboardVertex>& vertices,
                const char* failureLine);
    void Destroy(VulkanContext& ctx);

    // Binds `pipeline`, the set (when not null) at set 0, the 96-byte push block and the buffer,
    // and draws every vertex of the last upload; nothing when there is nothing to draw.
    void Draw(VkCommandBuffer cmd, VkPipeline pipeline, VkPipelineLayout layout,
              VkDescriptorSet set, const void* push) const;
};

}  // namespace kt::render
