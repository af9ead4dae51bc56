/*
 * Draws the interface library's geometry with one Vulkan pipeline and premultiplied blending.
 * Compiled geometry and textures live in maps under counted handles; each draw looks them up,
 * writes its matrix into a slot of a uniform ring and records into the command buffer that
 * BeginFrame was given. BeginFrame has to come before a frame's draws, since it also resets the
 * scissor, the transform and the draw count. Released objects wait in pending_ until BeginFrame
 * has counted two frames on, because recorded commands may still read them. Initialize comes
 * first, and Shutdown waits for the device before it frees everything.
 */
#include "ui/rml_render_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "render/descriptor_sets.h"
#include "render/pipeline_builder.h"
#include "render/texture.h"
#include "render/vulkan_context.h"
#include "ui/ui_image.h"
#include "ui/ui_shaders.h"

namespace kt::ui {

namespace {

// The uniform block of one draw: the matrix and the translation, as the vertex shader reads it.
struct TransformSlot {
    float transform[16];
    float translate[2];
};
// 64 bytes of matrix and 8 of translation, with no padding. The descriptor's range is this size,
// so a change here needs the same change in the vertex shader's block.
static_assert(sizeof(TransformSlot) == 72);

// The binding number is not the set index: the transform goes to set 0 at binding 1, the texture
// to set 1 at binding 2.
VkDescriptorSetLayout OneBindingLayout(VkDevice device, uint32_t binding, VkDescriptorType type,
                                       VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = binding;
    b.descriptorType = type;
    b.descriptorCount = 1;
    b.stageFlags = stages;
    return render::CreateSetLayout(device, {b});
}

// `size` counts bytes, while Vulkan reads the code as 32-bit words, so the array has to be 4-byte
// aligned. The caller destroys the module.
VkShaderModule MakeModule(VkDevice device, const unsigned char* code, std::size_t size) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = size;
    info.pCode = reinterpret_cast<const uint32_t*>(code);
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

// The clip correction times the orthographic projection of [0, w] x [h, 0]: a pixel (x, y)
// with y growing downwards lands on (2x/w - 1, 2y/h - 1, 0.5 + 0.00005 z).
glm::mat4 FrameProjection(uint32_t width, uint32_t height) {
    // A frame with a zero side counts as one pixel, which keeps the divisions below finite.
    const float w = static_cast<float>(std::max(width, 1u));
    const float h = static_cast<float>(std::max(height, 1u));
    // glm indexes by column, so ortho[3] and clip[3] hold the translations.
    glm::mat4 ortho(1.0f);
    ortho[0] = {2.0f / w, 0, 0, 0};
    ortho[1] = {0, -2.0f / h, 0, 0};
    ortho[2] = {0, 0, 0.0001f, 0};
    ortho[3] = {-1, 1, 0, 1};
    // Flips y and moves depth from -1..1 to Vulkan's 0..1. In an 800x600 frame the pixel (400,
    // 150) leaves ortho at (0, 0.5) and ends at (0, -0.5), in the upper half, since Vulkan's y
    // grows downwards.
    glm::mat4 clip(1.0f);
    clip[1] = {0, -1, 0, 0};
    clip[2] = {0, 0, 0.5f, 0};
    clip[3] = {0, 0, 0.5f, 1};
    return clip * ortho;
}

}  // namespace

// Moves each edge into the frame and then takes the differences, as Vulkan refuses a negative
// scissor offset. In a frame 100 wide, edges -10 and 50 give x 0 and width 50, and edges 120 and
// 150 give x 100 and width 0.
ScissorRect ClampScissor(int left, int top, int right, int bottom, uint32_t frameWidth,
                         uint32_t frameHeight) {
    const int64_t fw = frameWidth, fh = frameHeight;
    const int64_t l = std::clamp<int64_t>(left, 0, fw);
    const int64_t t = std::clamp<int64_t>(top, 0, fh);
    const int64_t r = std::clamp<int64_t>(right, 0, fw);
    const int64_t b = std::clamp<int64_t>(bottom, 0, fh);
    ScissorRect s;
    s.x = static_cast<int32_t>(l);
    s.y = static_cast<int32_t>(t);
    // Edges in the wrong order give an empty rectangle; without the max the negative difference
    // would become a huge unsigned size.
    s.w = static_cast<uint32_t>(std::max<int64_t>(0, r - l));
    s.h = static_cast<uint32_t>(std::max<int64_t>(0, b - t));
    return s;
}

RmlRenderInterface::RmlRenderInterface() = default;
// The GPU objects are given back by Shutdown, which takes the context for it; the destructor has
// no teardown of its own.
RmlRenderInterface::~RmlRenderInterface() = default;

// The order matters: the pipeline needs the layout from CreateLayouts, and the white texture needs
// the descriptor pool. On failure the objects already made stay in the members, where Shutdown
// finds them.
bool RmlRenderInterface::Initialize(render::VulkanContext& context, VkRenderPass renderPass) {
    context_ = &context;
    if (!CreateLayouts(context) || !CreatePipeline(context, renderPass)) return false;
    const uint8_t white[4] = {255, 255, 255, 255};
    const Rml::TextureHandle handle = CreateUiTexture(context, white, 1, 1, false);
    if (handle == 0) return false;
    // The white texture stands in for "no texture"; its handle is never given to the library.
    auto it = textures_.find(handle);
    // The copy takes over the Vulkan handles. Erasing the entry frees only the host object,
    // because the GPU side is destroyed through DestroyUiTexture alone.
    defaultTexture_ = *it->second;
    textures_.erase(it);
    return true;
}

// Makes what all draws share. The transform set is written once here and not again; a draw picks
// its slot of the ring with a dynamic offset.
bool RmlRenderInterface::CreateLayouts(render::VulkanContext& context) {
    VkDevice device = context.device;
    transformLayout_ = OneBindingLayout(device, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                        VK_SHADER_STAGE_VERTEX_BIT);
    if (!transformLayout_) {
        std::printf("RmlRenderInterface: vkCreateDescriptorSetLayout (transform) failed\n");
        return false;
    }
    textureLayout_ = OneBindingLayout(device, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                      VK_SHADER_STAGE_FRAGMENT_BIT);
    if (!textureLayout_) {
        std::printf("RmlRenderInterface: vkCreateDescriptorSetLayout (texture) failed\n");
        return false;
    }
    // One set for the transforms and kMaxTextures for textures, of which the white one takes the
    // first. The flag is needed because DestroyUiTexture frees sets one at a time.
    pool_ = render::CreatePool(device, kMaxTextures + 1,
                               {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1},
                                {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kMaxTextures}},
                               VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    if (!pool_) {
        std::printf("RmlRenderInterface: vkCreateDescriptorPool failed\n");
        return false;
    }
    // The order of this list gives the set indices that RenderGeometry binds: transform 0, texture
    // 1.
    if (render::BuildPipelineLayout(device, {transformLayout_, textureLayout_}, 0, 0,
                                    &pipelineLayout_) != VK_SUCCESS) {
        pipelineLayout_ = VK_NULL_HANDLE;
        std::printf("RmlRenderInterface: vkCreatePipelineLayout failed\n");
        return false;
    }
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(context.physicalDevice, &props);
    // A dynamic offset has to be a multiple of minUniformBufferOffsetAlignment, so slots can't
    // simply follow each other every 72 bytes. With an alignment of 64 the closest spacing that
    // fits is 128.
    slotStride_ = TransformSlotStride(props.limits.minUniformBufferOffsetAlignment);
    if (!transformRing_.Create(context, VkDeviceSize{slotStride_} * kTransformSlots,
                               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, "ui transform ring")) {
        std::printf("RmlRenderInterface: failed to create transform ring buffer\n");
        return false;
    }
    transformSet_ = render::AllocateSet(device, pool_, transformLayout_);
    if (!transformSet_) {
        std::printf("RmlRenderInterface: vkAllocateDescriptorSets (transform) failed\n");
        return false;
    }
    // The range covers one slot, not the whole ring, because the offset given at bind time shifts
    // it along the buffer.
    render::WriteBuffer(device, transformSet_, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                        transformRing_.buffer, 0, sizeof(TransformSlot));
    return true;
}

// Needs pipelineLayout_, so it runs after CreateLayouts. The shader modules matter only while the
// pipeline is built and are destroyed whether or not that succeeds.
bool RmlRenderInterface::CreatePipeline(render::VulkanContext& context, VkRenderPass renderPass) {
    VkDevice device = context.device;
    VkShaderModule vert = MakeModule(device, kUiVertexShader, kUiVertexShaderSize);
    if (!vert) {
        std::printf("RmlRenderInterface: vkCreateShaderModule (vert) failed\n");
        return false;
    }
    VkShaderModule frag = MakeModule(device, kUiFragmentShader, kUiFragmentShaderSize);
    if (!frag) {
        // This exit leaves before the common clean-up below, so the first module is destroyed
        // here.
        vkDestroyShaderModule(device, vert, nullptr);
        std::printf("RmlRenderInterface: vkCreateShaderModule (frag) failed\n");
        return false;
    }
    render::PipelineDesc desc;
    desc.vertexShader = vert;
    desc.fragmentShader = frag;
    desc.bindings = {{0, sizeof(Rml::Vertex), VK_VERTEX_INPUT_RATE_VERTEX}};
    // The offsets are written by hand and have to follow Rml::Vertex: two floats at 0, four colour
    // bytes at 8, two floats at 12.
    desc.attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                       {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 8},
                       {2, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
    // Without culling, triangles of either winding show. Without a depth test, later draws cover
    // earlier ones, so the library's call order is the stacking order.
    desc.cullMode = VK_CULL_MODE_NONE;
    desc.depthTest = false;
    desc.depthWrite = false;
    // Expects colours already multiplied by their alpha; InjectTexture does that for its pictures
    // before the upload.
    desc.blend = render::BlendPreset::Premultiplied;
    desc.layout = pipelineLayout_;
    desc.renderPass = renderPass;
    const VkResult made = render::BuildGraphicsPipeline(device, desc, &pipeline_);
    vkDestroyShaderModule(device, vert, nullptr);
    vkDestroyShaderModule(device, frag, nullptr);
    if (made != VK_SUCCESS) {
        // BeginFrame and RenderGeometry test for this null before they record anything.
        pipeline_ = VK_NULL_HANDLE;
        std::printf("RmlRenderInterface: vkCreateGraphicsPipelines failed\n");
        return false;
    }
    return true;
}

// Uploads RGBA pixels through a staging buffer, then adds view, sampler and descriptor set, and
// files the result under a new handle. Returns 0 on any failure, with everything made so far given
// back.
Rml::TextureHandle RmlRenderInterface::CreateUiTexture(render::VulkanContext& context,
                                                       std::span<const uint8_t> pixels, int width,
                                                       int height, bool srgb) {
    if (!context.allocator || !pool_) return 0;
    const std::string problem =
        UiTextureSizeProblem(width, height, pixels.size(), context.maxImageDimension2D);
    if (!problem.empty()) {
        std::printf("RmlRenderInterface: refused texture %dx%d: %s\n", width, height,
                    problem.c_str());
        return 0;
    }
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    // The first factor is widened, so the product is 64-bit: 32768 x 32768 x 4 is 2^32 and would
    // wrap to 0 in 32 bits.
    const VkDeviceSize bytes = VkDeviceSize{w} * h * 4;
    render::Buffer staging;
    if (!staging.Create(context, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, "ui texture staging")) {
        std::printf("RmlRenderInterface: failed to create texture staging buffer\n");
        return 0;
    }
    staging.Upload(pixels.data(), bytes, 0);

    auto texture = std::make_unique<UiTexture>();
    // A stored 128 is sampled as about 0.50 from UNORM and about 0.22 from SRGB, where the
    // hardware converts to linear light. Alpha is linear in both.
    const VkFormat format = srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (context.allocator->CreateImage(info, render::MemoryUsage::GpuOnly, "ui texture",
                                       &texture->image, &texture->allocation) != VK_SUCCESS) {
        texture->image = VK_NULL_HANDLE;
        texture->allocation = nullptr;
        // This exit comes before the common Destroy of the staging buffer and needs its own. The
        // texture has no GPU object yet, and its host object goes with the unique_ptr.
        staging.Destroy(context);
        std::printf("RmlRenderInterface: vmaCreateImage failed\n");
        return 0;
    }
    const VkImage image = texture->image;
    const VkBuffer src = staging.buffer;
    const bool uploaded = context.ImmediateSubmit([&](VkCommandBuffer cmd) {
        // UNDEFINED lets the driver discard the old contents, which is fine as the copy fills the
        // whole image. The second barrier makes the copied texels visible to the fragment shader.
        render::RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_UNDEFINED,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT);
        // The row length and image height stay zero, which tells Vulkan that the rows are tightly
        // packed.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {w, h, 1};
        vkCmdCopyBufferToImage(cmd, src, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        render::RecordImageBarrier(cmd, image, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT,
                                   VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
    // Relies on ImmediateSubmit having waited for the copy, which reads from this buffer.
    staging.Destroy(context);
    if (!uploaded) {
        std::printf("RmlRenderInterface: texture upload commands failed\n");
        // DestroyUiTexture deletes what it is given, so the unique_ptr has to let go first.
        // Members not made yet are null and are skipped.
        DestroyUiTexture(texture.release());
        return 0;
    }
    texture->view =
        render::CreateImageView2D(context.device, image, format, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    if (!texture->view) {
        std::printf("RmlRenderInterface: vkCreateImageView failed\n");
        DestroyUiTexture(texture.release());
        return 0;
    }
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = VK_FILTER_LINEAR;
    sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Clamping keeps linear filtering at an edge from mixing in texels of the opposite side.
    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxAnisotropy = 1.0f;
    sampler.minLod = 0.0f;
    sampler.maxLod = 0.0f;
    if (vkCreateSampler(context.device, &sampler, nullptr, &texture->sampler) != VK_SUCCESS) {
        texture->sampler = VK_NULL_HANDLE;
        std::printf("RmlRenderInterface: vkCreateSampler failed\n");
        DestroyUiTexture(texture.release());
        return 0;
    }
    // Textures waiting in pending_ still hold their sets, so they count towards the pool's
    // kMaxTextures until BeginFrame frees them.
    texture->set = render::AllocateSet(context.device, pool_, textureLayout_);
    if (!texture->set) {
        std::printf("RmlRenderInterface: vkAllocateDescriptorSets (texture) failed\n");
        DestroyUiTexture(texture.release());
        return 0;
    }
    render::WriteImage(context.device, texture->set, 2, texture->sampler, texture->view);
    // Handles are counted up and not reused, so a stale one finds nothing instead of someone
    // else's texture.
    const uint64_t handle = nextTexture_++;
    textures_[handle] = std::move(texture);
    return handle;
}

// Takes ownership and accepts null and half-built textures. The GPU must be done with the texture;
// callers ensure that through pending_ or by waiting for the device. The set goes before the
// sampler and view it refers to, and the view before its image.
void RmlRenderInterface::DestroyUiTexture(UiTexture* texture) {
    if (!texture) return;
    if (context_ && context_->device) {
        VkDevice device = context_->device;
        if (texture->set) vkFreeDescriptorSets(device, pool_, 1, &texture->set);
        if (texture->sampler) vkDestroySampler(device, texture->sampler, nullptr);
        if (texture->view) vkDestroyImageView(device, texture->view, nullptr);
        if (texture->image && context_->allocator)
            context_->allocator->DestroyImage(texture->image, texture->allocation);
    }
    delete texture;
}

// Takes ownership like DestroyUiTexture. CompileGeometry also passes geometry whose buffers were
// not both created, so Buffer::Destroy has to cope with an empty one.
void RmlRenderInterface::DestroyGeometry(UiGeometry* geometry) {
    if (!geometry) return;
    if (context_) {
        geometry->vertices.Destroy(*context_);
        geometry->indices.Destroy(*context_);
    }
    delete geometry;
}

// Runs the counters, releases and resets even without a command buffer; then nothing is recorded
// and RenderGeometry skips its draws.
void RmlRenderInterface::BeginFrame(VkCommandBuffer commandBuffer, uint32_t width,
                                    uint32_t height) {
    ++frameCounter_;
    commandBuffer_ = commandBuffer;
    // What the library released two or more frames ago is no longer read by the GPU.
    std::vector<PendingRelease> keep;
    for (PendingRelease& entry : pending_) {
        // What was released during frame 5 is kept at the start of frame 6 (6 - 5 = 1) and
        // destroyed at the start of frame 7. The GPU has to be done with frame 5 by then, so more
        // frames in flight would need a larger number here.
        if (frameCounter_ - entry.frame >= 2) {
            // An entry holds either geometry or a texture; the other pointer is null and ignored.
            DestroyGeometry(entry.geometry.release());
            DestroyUiTexture(entry.texture.release());
        } else {
            keep.push_back(std::move(entry));
        }
    }
    pending_ = std::move(keep);
    frameWidth_ = width;
    frameHeight_ = height;
    fullScissor_ = {0, 0, width, height};
    // Enabling the scissor before a region is set clips to the whole frame, not to a region left
    // from the previous one.
    customScissor_ = fullScissor_;
    scissorEnabled_ = false;
    projection_ = FrameProjection(width, height);
    transform_ = glm::mat4(1.0f);
    drawsThisFrame_ = 0;
    skipLogged_ = false;
    if (!commandBuffer_ || !pipeline_) return;
    // The height is positive because FrameProjection already settles the direction of y.
    VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    vkCmdSetViewport(commandBuffer_, 0, 1, &viewport);
    ApplyScissor();
    vkCmdBindPipeline(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
}

// Copies the mesh into GPU buffers that can be drawn in many frames until ReleaseGeometry. Empty
// input or a failed buffer gives 0.
Rml::CompiledGeometryHandle RmlRenderInterface::CompileGeometry(
    Rml::Span<const Rml::Vertex> vertices, Rml::Span<const int> indices) {
    if (vertices.empty() || indices.empty() || !context_ || !context_->allocator) return 0;
    auto geometry = std::make_unique<UiGeometry>();
    const VkDeviceSize vertexBytes = VkDeviceSize{sizeof(Rml::Vertex)} * vertices.size();
    // The int indices are uploaded unchanged and read as VK_INDEX_TYPE_UINT32, which needs a
    // 4-byte int.
    const VkDeviceSize indexBytes = VkDeviceSize{sizeof(int)} * indices.size();
    if (!geometry->vertices.Create(*context_, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                   "ui vertices") ||
        !geometry->indices.Create(*context_, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                  "ui indices")) {
        std::printf("RmlRenderInterface: CompileGeometry buffer creation failed\n");
        DestroyGeometry(geometry.release());
        return 0;
    }
    geometry->vertices.Upload(vertices.data(), vertexBytes, 0);
    geometry->indices.Upload(indices.data(), indexBytes, 0);
    geometry->indexCount = static_cast<uint32_t>(indices.size());
    const uint64_t handle = nextGeometry_++;
    geometries_[handle] = std::move(geometry);
    return handle;
}

// Records one indexed draw. An unknown geometry handle, or a frame without command buffer or
// pipeline, draws nothing and doesn't count towards the limit.
void RmlRenderInterface::RenderGeometry(Rml::CompiledGeometryHandle handle,
                                        Rml::Vector2f translation, Rml::TextureHandle texture) {
    auto it = geometries_.find(handle);
    if (it == geometries_.end() || !commandBuffer_ || !pipeline_) return;
    if (drawsThisFrame_ >= kMaxDrawsPerFrame) {
        if (!skipLogged_) {
            std::printf(
                "RmlRenderInterface: more than %u draws in one frame; the rest are "
                "skipped\n",
                kMaxDrawsPerFrame);
            skipLogged_ = true;
        }
        return;
    }
    ++drawsThisFrame_;
    // Stays in use for texture 0 and for a handle that is no longer in the map.
    VkDescriptorSet textureSet = defaultTexture_.set;
    if (texture != 0) {
        auto t = textures_.find(texture);
        if (t != textures_.end()) textureSet = t->second->set;
    }
    // The counter runs on from frame to frame, so the next frame doesn't start again on slots the
    // GPU may still read. A slot is rewritten after kTransformSlots draws, and its earlier draw
    // must have finished by then; the cap on draws per frame limits how soon the ring comes round.
    const uint32_t slot = uploadCounter_ % kTransformSlots;
    ++uploadCounter_;
    // With a stride of 256, slot 3 starts at byte 768.
    const uint32_t offset = slot * slotStride_;
    TransformSlot data;
    const glm::mat4 m = projection_ * transform_;
    // glm stores the 16 floats in one run, column by column, and they are copied in that order.
    std::memcpy(data.transform, &m[0][0], sizeof(data.transform));
    data.translate[0] = translation.x;
    data.translate[1] = translation.y;
    transformRing_.Upload(&data, sizeof(data), offset);

    const UiGeometry& g = *it->second;
    // Set 0 has one dynamic descriptor and so takes exactly one offset; set 1 has none and takes
    // no offset.
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1,
                            &transformSet_, 1, &offset);
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 1, 1,
                            &textureSet, 0, nullptr);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(commandBuffer_, 0, 1, &g.vertices.buffer, &zero);
    vkCmdBindIndexBuffer(commandBuffer_, g.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(commandBuffer_, g.indexCount, 1, 0, 0, 0);
}

// The handle stops working at once, while the buffers live on in pending_, as commands already
// recorded may use them. An unknown or already released handle is ignored.
void RmlRenderInterface::ReleaseGeometry(Rml::CompiledGeometryHandle handle) {
    auto it = geometries_.find(handle);
    if (it == geometries_.end()) return;
    pending_.push_back({std::move(it->second), nullptr, frameCounter_});
    geometries_.erase(it);
}

// Defers the destruction as ReleaseGeometry does, and also forgets the injected names that led to
// this texture.
void RmlRenderInterface::ReleaseTexture(Rml::TextureHandle handle) {
    auto it = textures_.find(handle);
    if (it == textures_.end()) return;
    pending_.push_back({nullptr, std::move(it->second), frameCounter_});
    textures_.erase(it);
    // Without this, a later LoadTexture of the name would return a handle that is no longer in
    // textures_.
    for (auto n = injected_.begin(); n != injected_.end();) {
        if (n->second == handle) {
            injectedSizes_.erase(n->first);
            n = injected_.erase(n);
        } else {
            ++n;
        }
    }
}

// Serves an injected picture by name, or else reads, decodes and uploads a file. On failure it
// returns 0 and leaves the dimensions at zero.
Rml::TextureHandle RmlRenderInterface::LoadTexture(Rml::Vector2i& dimensions,
                                                   const std::string& source) {
    dimensions = {0, 0};
    std::string name;
    if (InjectedTextureName(source, name)) {
        auto it = injected_.find(name);
        // A name not injected yet fails here; it is not looked for on disk.
        if (it == injected_.end()) return 0;
        // The entry exists, because both maps are filled together in InjectTexture and erased
        // together in ReleaseTexture.
        const auto& size = injectedSizes_[name];
        dimensions = {size.first, size.second};
        return it->second;
    }
    std::printf("RmlRenderInterface: LoadTexture src=\"%s\"\n", source.c_str());
    const std::string path = TextureFilePath(source);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("RmlRenderInterface: LoadTexture(\"%s\") failed: can't fopen\n", path.c_str());
        return 0;
    }
    std::vector<uint8_t> bytes;
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 when the length can't be told. That and an oversized file are refused before
    // the buffer is sized from the length.
    if (length < 0 || static_cast<uint64_t>(length) > kMaxUiImageFileBytes) {
        std::printf("RmlRenderInterface: LoadTexture(\"%s\") failed: file too large\n",
                    path.c_str());
        return 0;
    }
    bytes.resize(static_cast<std::size_t>(length));
    file.read(reinterpret_cast<char*>(bytes.data()), length);
    if (!context_) return 0;
    const UiImage image = DecodeUiImage(bytes, context_->maxImageDimension2D);
    if (!image.ok) {
        std::printf("RmlRenderInterface: LoadTexture(\"%s\") failed: %s\n", path.c_str(),
                    image.error.c_str());
        return 0;
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // The file's colours are treated as sRGB and converted to linear light when sampled, unlike
    // GenerateTexture's, which are sampled as stored.
    const Rml::TextureHandle handle = CreateUiTexture(*context_, image.pixels, w, h, true);
    if (handle != 0) dimensions = {w, h};
    return handle;
}

// The library's pixels are uploaded unchanged, four bytes each; CreateUiTexture is given the byte
// count to check against the dimensions.
Rml::TextureHandle RmlRenderInterface::GenerateTexture(Rml::Span<const Rml::byte> source,
                                                       Rml::Vector2i dimensions) {
    if (dimensions.x < 1 || dimensions.y < 1 || !context_) return 0;
    return CreateUiTexture(*context_, {source.data(), source.size()}, dimensions.x, dimensions.y,
                           false);
}

void RmlRenderInterface::InjectTexture(const std::string& name, std::span<const uint8_t> pixels,
                                       int width, int height) {
    if (!context_) return;
    // Premultiplied in linear light, as the blend expects; the caller's pixels stay untouched.
    const std::string problem =
        UiTextureSizeProblem(width, height, pixels.size(), context_->maxImageDimension2D);
    // Checked here as well as in CreateUiTexture, since the copy below reads width * height * 4
    // bytes from the span.
    if (!problem.empty()) {
        std::printf("RmlRenderInterface: refused injected texture \"%s\" %dx%d: %s\n", name.c_str(),
                    width, height, problem.c_str());
        return;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> premultiplied(pixels.begin(), pixels.begin() + count * 4);
    // In linear light a channel of 255 at alpha 128 becomes about 0.50, which is about 188 in
    // sRGB, not the 128 that multiplying the bytes would give.
    PremultiplySrgbPixels(premultiplied.data(), count);
    // The new texture is made first, so a failure leaves the old picture in place.
    const Rml::TextureHandle handle =
        CreateUiTexture(*context_, premultiplied, width, height, true);
    if (handle == 0) return;
    auto old = injected_.find(name);
    if (old != injected_.end()) {
        auto t = textures_.find(old->second);
        if (t != textures_.end()) {
            // The replaced texture may be in commands already recorded, so it waits like a
            // released one. Its handle stops resolving now, and a draw still using it gets the
            // white texture.
            pending_.push_back({nullptr, std::move(t->second), frameCounter_});
            textures_.erase(t);
        }
    }
    injected_[name] = handle;
    injectedSizes_[name] = {width, height};
}

// The scissor is command buffer state and holds for the draws recorded after it. Without a command
// buffer only the members change, and BeginFrame resets those.
void RmlRenderInterface::ApplyScissor() {
    if (!commandBuffer_) return;
    const ScissorRect& s = scissorEnabled_ ? customScissor_ : fullScissor_;
    VkRect2D rect{{s.x, s.y}, {s.w, s.h}};
    vkCmdSetScissor(commandBuffer_, 0, 1, &rect);
}

void RmlRenderInterface::EnableScissorRegion(bool enable) {
    scissorEnabled_ = enable;
    ApplyScissor();
}

// The region is kept even while clipping is off and takes effect once it is enabled. It is clamped
// to the size given to BeginFrame.
void RmlRenderInterface::SetScissorRegion(Rml::Rectanglei region) {
    customScissor_ = ClampScissor(region.Left(), region.Top(), region.Right(), region.Bottom(),
                                  frameWidth_, frameHeight_);
    if (scissorEnabled_) ApplyScissor();
}

// Null means no transform. A matrix stays in force for later draws until it is replaced or the
// next BeginFrame.
void RmlRenderInterface::SetTransform(const Rml::Matrix4f* transform) {
    if (!transform) {
        transform_ = glm::mat4(1.0f);
        return;
    }
    // Copied without transposing, so the library's matrix has to be column-major like glm's.
    std::memcpy(&transform_[0][0], transform->data, sizeof(float) * 16);
}

// Also cleans up after an Initialize that failed halfway, as handles that were never made are null
// and skipped.
void RmlRenderInterface::Shutdown(render::VulkanContext& context) {
    context_ = &context;
    // Everything below is destroyed at once, without the two-frame delay, so the GPU has to be
    // idle first.
    if (context.device) vkDeviceWaitIdle(context.device);
    for (PendingRelease& entry : pending_) {
        DestroyGeometry(entry.geometry.release());
        DestroyUiTexture(entry.texture.release());
    }
    pending_.clear();
    for (auto& [handle, texture] : textures_) DestroyUiTexture(texture.release());
    textures_.clear();
    injected_.clear();
    injectedSizes_.clear();
    if (defaultTexture_.image || defaultTexture_.set) {
        // DestroyUiTexture deletes its argument, so the member held by value is passed as a heap
        // copy. Clearing the member afterwards keeps a second call from freeing the same handles.
        DestroyUiTexture(new UiTexture(defaultTexture_));
        defaultTexture_ = UiTexture{};
    }
    for (auto& [handle, geometry] : geometries_) DestroyGeometry(geometry.release());
    geometries_.clear();
    transformRing_.Destroy(context);
    VkDevice device = context.device;
    if (device) {
        if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
        if (pipelineLayout_) vkDestroyPipelineLayout(device, pipelineLayout_, nullptr);
        // Takes transformSet_ with it, which is why that set is not freed by itself. The textures'
        // sets were freed one by one above, while the pool still existed.
        if (pool_) vkDestroyDescriptorPool(device, pool_, nullptr);
        if (transformLayout_) vkDestroyDescriptorSetLayout(device, transformLayout_, nullptr);
        if (textureLayout_) vkDestroyDescriptorSetLayout(device, textureLayout_, nullptr);
    }
    // With these null, a second Shutdown destroys nothing twice, BeginFrame and RenderGeometry
    // record nothing, and CreateUiTexture returns 0 for want of a pool.
    pipeline_ = VK_NULL_HANDLE;
    pipelineLayout_ = VK_NULL_HANDLE;
    pool_ = VK_NULL_HANDLE;
    transformLayout_ = VK_NULL_HANDLE;
    textureLayout_ = VK_NULL_HANDLE;
    transformSet_ = VK_NULL_HANDLE;
    commandBuffer_ = VK_NULL_HANDLE;
}

}  // namespace kt::ui
