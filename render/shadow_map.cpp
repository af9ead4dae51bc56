/*
 * Builds a sampled depth image and everything needed to draw into it and read it back. Create must
 * run first, because CreatePipelines builds against its render pass and BeginPass records with its
 * framebuffer. A frame then calls BeginPass, draws with the pipelines and calls EndPass, which
 * hands the image to fragment shaders through descriptorSet. The image rests in the shader-read
 * layout between passes, and the render pass itself does the layout changes. When a step of Create
 * or CreatePipelines returns false, the handles made so far stay in the members, and Destroy
 * releases whichever are not null.
 */
#include "render/shadow_map.h"

#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/mesh_pipelines.h"
#include "render/pipeline_builder.h"
#include "render/scene_lighting.h"
#include "render/shader_module.h"
#include "render/skinned_pipelines.h"
#include "render/texture.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// The image, its view and the render pass attachment all take this format and have to agree. It
// has no stencil part, so views, clears and barriers name the depth aspect alone.
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;

// Returns false so that a failing step can print and leave in one statement.
bool Fail(const char* line) {
    std::printf("%s", line);
    return false;
}

// Describes a pass with one depth attachment and no colour. Returns a null handle on failure,
// which Create tests.
VkRenderPass CreateDepthPass(VkDevice device) {
    VkAttachmentDescription depth{};
    depth.format = kDepthFormat;
    depth.samples = VK_SAMPLE_COUNT_1_BIT;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // UNDEFINED lets the driver drop the old contents, which is fine because loadOp clears the
    // whole map anyway. A pass that had to keep earlier depth would need the real previous layout
    // here.
    depth.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass ends by moving the map to the layout that descriptorSet is sampled in, so no
    // separate barrier follows EndPass. STORE above keeps the depth for that later sampling.
    depth.finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.pDepthStencilAttachment = &ref;
    VkSubpassDependency deps[2]{};
    // First dependency: fragment shaders from earlier work, such as the previous frame's lit
    // draws, must finish reading the map before this pass starts to overwrite it.
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    deps[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    deps[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    deps[0].dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    // Second dependency: depth written by the late tests becomes visible to fragment shaders that
    // sample the map after the pass. Without it a lit draw could read depth that is not yet
    // finished.
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    deps[1].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    deps[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    deps[1].dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &depth;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = deps;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Clears the new map to the far depth and moves it to the layout the lit pipelines sample.
void ClearToFar(VkCommandBuffer cmd, VkImage image) {
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = range;
    // A new image holds nothing worth keeping, so the first barrier starts from UNDEFINED and has
    // no source access to wait for. The clear command needs the transfer destination layout.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &b);
    const VkClearDepthStencilValue far{1.0f, 0};
    vkCmdClearDepthStencilImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &far, 1, &range);
    // The same barrier struct is reused, so both layouts and both access masks are set again; the
    // image, range and queue fields carry over. Source access is now the clear's write, which has
    // to be visible before a fragment shader reads.
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Makes the objects in dependency order: image, view, sampler, render pass, framebuffer, then the
// descriptor set that refers to the sampler and view. It overwrites the members without releasing
// them, so call Destroy before calling it again.
bool ShadowMap::Create(VulkanContext& ctx) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = kDepthFormat;
    info.extent = {kSize, kSize, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Attachment use is for the shadow pass, sampled use for the lit draws, and transfer
    // destination for the clear in ClearToFar.
    info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Memory comes only from a type the image allows; when none fits, creation fails.
    if (!ctx.allocator || ctx.allocator->CreateImage(info, MemoryUsage::GpuOnly, "ShadowMap",
                                                     &image, &allocation) != VK_SUCCESS) {
        return Fail("ShadowMap: failed to create depth image\n");
    }
    // The clear goes through its own submission here, so the map already has the sampled layout
    // even if no shadow pass has been drawn yet. A cleared texel of 1.0 passes the comparison for
    // a reference depth up to 1.0, so an empty map casts no shadow.
    if (!ctx.ImmediateSubmit([&](VkCommandBuffer cmd) { ClearToFar(cmd, image); })) {
        return Fail("ShadowMap: failed to clear depth image\n");
    }
    view = CreateImageView2D(ctx.device, image, kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT, 1);
    if (view == VK_NULL_HANDLE) return Fail("ShadowMap: failed to create depth image view\n");

    VkSamplerCreateInfo s{};
    s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    s.magFilter = VK_FILTER_LINEAR;
    s.minFilter = VK_FILTER_LINEAR;
    s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    s.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    s.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    s.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    // Sampling returns the result of a comparison instead of the depth: reference <= stored gives
    // 1. With 0.5 stored, a reference of 0.4 gives 1 (lit) and 0.6 gives 0 (shadowed). The white
    // border acts as a stored 1.0. Shaders have to read this through a shadow sampler type.
    s.compareEnable = VK_TRUE;
    s.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    s.minLod = 0.0f;
    s.maxLod = 1.0f;
    if (vkCreateSampler(ctx.device, &s, nullptr, &sampler) != VK_SUCCESS) {
        // Set back to null so that Destroy does not act on a value left by the failed call.
        sampler = VK_NULL_HANDLE;
        return Fail("ShadowMap: failed to create shadow sampler\n");
    }
    renderPass = CreateDepthPass(ctx.device);
    if (renderPass == VK_NULL_HANDLE)
        return Fail("ShadowMap: failed to create shadow render pass\n");

    // The framebuffer ties the view to attachment 0 of the pass. Its size has to match the image
    // and the render area in BeginPass, so all three use kSize.
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = renderPass;
    fb.attachmentCount = 1;
    fb.pAttachments = &view;
    fb.width = kSize;
    fb.height = kSize;
    fb.layers = 1;
    if (vkCreateFramebuffer(ctx.device, &fb, nullptr, &framebuffer) != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        return Fail("ShadowMap: failed to create shadow framebuffer\n");
    }
    setLayout = CreateSetLayout(ctx.device, {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}});
    if (setLayout == VK_NULL_HANDLE) {
        return Fail("ShadowMap: failed to create descriptor set layout\n");
    }
    // Room for exactly one set with one image descriptor, which is all that is allocated from this
    // pool.
    descriptorPool = CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}});
    if (descriptorPool == VK_NULL_HANDLE)
        return Fail("ShadowMap: failed to create descriptor pool\n");
    descriptorSet = AllocateSet(ctx.device, descriptorPool, setLayout);
    if (descriptorSet == VK_NULL_HANDLE) {
        return Fail("ShadowMap: failed to allocate descriptor set\n");
    }
    // Written once, since the view and sampler stay the same until Destroy. Recreating either one
    // means writing the set again.
    WriteImage(ctx.device, descriptorSet, 0, sampler, view);
    return true;
}

bool ShadowMap::CreatePipelines(VulkanContext& ctx, const std::string& shadowVert,
                                const std::string& shadowFrag, const std::string& riggedVert,
                                VkDescriptorSetLayout riggedBoneLayout,
                                const std::string& skinnedVert,
                                VkDescriptorSetLayout skinnedBoneLayout,
                                VkDescriptorSetLayout textureSetLayout,
                                VkDescriptorSetLayout uniformRingLayout) {
    // Call after Create, because the pipelines are built against renderPass. The first three
    // shaders are required; a skinned shader that fails to load stays null and leaves that
    // pipeline out, just as an empty path does.
    VkShaderModule vert = LoadShaderModule(ctx.device, shadowVert);
    VkShaderModule frag = LoadShaderModule(ctx.device, shadowFrag);
    VkShaderModule rigged = LoadShaderModule(ctx.device, riggedVert);
    VkShaderModule skinned =
        skinnedVert.empty() ? VK_NULL_HANDLE : LoadShaderModule(ctx.device, skinnedVert);
    // Modules are needed only while pipelines are being built, so each way out calls this. Null
    // entries are skipped, which lets it run after a partial load.
    auto release = [&]() {
        for (VkShaderModule m : {vert, frag, rigged, skinned}) {
            if (m != VK_NULL_HANDLE) vkDestroyShaderModule(ctx.device, m, nullptr);
        }
    };
    if (!vert || !frag || !rigged) {
        release();
        return false;
    }

    // Shared state: no colour output, depth test and write with LESS_OR_EQUAL, depth bias.
    auto build = [&](VkShaderModule stage, std::vector<VkVertexInputBindingDescription> bindings,
                     std::vector<VkVertexInputAttributeDescription> attributes,
                     VkPipelineLayout layout, VkPipeline* out) {
        // The three pipelines share the fragment shader and differ in vertex stage, vertex input
        // and layout. The vectors are taken by value so that they can be moved into the
        // description.
        PipelineDesc desc;
        desc.vertexShader = stage;
        desc.fragmentShader = frag;
        desc.bindings = std::move(bindings);
        desc.attributes = std::move(attributes);
        desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
        desc.depthBias = true;
        desc.colorAttachment = false;
        desc.layout = layout;
        desc.renderPass = renderPass;
        BuildGraphicsPipeline(ctx.device, desc, out);
    };

    if (BuildPipelineLayout(ctx.device, {textureSetLayout}, 0, 0, &staticLayout) != VK_SUCCESS) {
        release();
        return false;
    }
    // The light matrix and uv transform (ShadowPushConstants, five vec4s) from the ring.
    PipelineDesc instanced;
    instanced.bindings = MeshVertexBindings();
    instanced.attributes = MeshVertexAttributes();
    // A vertex attribute holds at most one vec4 of 16 bytes, so the 80-byte block is split into 80
    // / 16 = 5 attributes. If the struct grows, the vertex shader's inputs have to grow with it.
    AddRingInstanceInput(ctx, instanced, sizeof(ShadowPushConstants) / 16);
    build(vert, instanced.bindings, instanced.attributes, staticLayout, &staticPipeline);

    // The position in this list is the set number the shader uses: 0 textures, 1 bones, 2 uniform
    // ring. Reordering it breaks the shader's bindings and the draw code's.
    if (BuildPipelineLayout(ctx.device, {textureSetLayout, riggedBoneLayout, uniformRingLayout}, 0,
                            0, &riggedLayout) == VK_SUCCESS) {
        build(rigged, RiggedVertexBindings(), RiggedVertexAttributes(), riggedLayout,
              &riggedPipeline);
    }

    // Unlike the other two, this layout has a push constant range, visible to the vertex stage and
    // as large as ShadowPushConstants. The draw code has to push with that same stage and size.
    if (skinned != VK_NULL_HANDLE && skinnedBoneLayout != VK_NULL_HANDLE &&
        BuildPipelineLayout(ctx.device, {textureSetLayout, skinnedBoneLayout},
                            VK_SHADER_STAGE_VERTEX_BIT, sizeof(ShadowPushConstants),
                            &skinnedLayout) == VK_SUCCESS) {
        build(skinned, AvatarVertexBindings(), AvatarVertexAttributes(), skinnedLayout,
              &skinnedPipeline);
    }
    release();
    return true;
}

// Opens the pass on cmd with the whole map cleared to the far depth. Shadow draws go between this
// and EndPass, and cmd must not already be inside a render pass.
void ShadowMap::BeginPass(VkCommandBuffer cmd) const {
    VkClearValue clear{};
    clear.depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = renderPass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {kSize, kSize}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Covers the full map with depth range 0 to 1. Viewport and scissor remain set on cmd after
    // the pass, so a later pass of another size has to set its own.
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(kSize), static_cast<float>(kSize),
                              0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {kSize, kSize}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

// Ending the pass also carries out the move to the shader-read layout and the second dependency,
// so sampling the map has to be recorded after this.
void ShadowMap::EndPass(VkCommandBuffer cmd) const { vkCmdEndRenderPass(cmd); }

// The GPU must have finished with these objects before this is called. Handles are tested before
// release and nulled afterwards, so it works after a partly failed Create, and a second call does
// nothing.
void ShadowMap::Destroy(VulkanContext& ctx) {
    auto pipe = [&](VkPipeline& p, VkPipelineLayout& l) {
        if (p) vkDestroyPipeline(ctx.device, p, nullptr);
        if (l) vkDestroyPipelineLayout(ctx.device, l, nullptr);
        p = VK_NULL_HANDLE;
        l = VK_NULL_HANDLE;
    };
    pipe(staticPipeline, staticLayout);
    pipe(riggedPipeline, riggedLayout);
    pipe(skinnedPipeline, skinnedLayout);
    // Destroying the pool frees descriptorSet with it, which is why the set is nulled below
    // without a call of its own.
    if (descriptorPool) vkDestroyDescriptorPool(ctx.device, descriptorPool, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(ctx.device, setLayout, nullptr);
    // Users go before what they use: the framebuffer before its view, and the view before its
    // image.
    if (framebuffer) vkDestroyFramebuffer(ctx.device, framebuffer, nullptr);
    if (renderPass) vkDestroyRenderPass(ctx.device, renderPass, nullptr);
    if (sampler) vkDestroySampler(ctx.device, sampler, nullptr);
    if (view) vkDestroyImageView(ctx.device, view, nullptr);
    if (image && ctx.allocator) ctx.allocator->DestroyImage(image, allocation);
    descriptorPool = VK_NULL_HANDLE;
    descriptorSet = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    framebuffer = VK_NULL_HANDLE;
    renderPass = VK_NULL_HANDLE;
    sampler = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    allocation = nullptr;
}

glm::mat4 ShadowMap::ComputeLightMatrix(const glm::vec3& sunDirection, const glm::vec3& focus,
                                        float halfSize) {
    // The full qualification is needed. Inside this member the bare name would find the member
    // itself, and the call would recurse without end.
    return kt::render::ComputeLightMatrix(sunDirection, focus, halfSize);
}

}  // namespace kt::render
