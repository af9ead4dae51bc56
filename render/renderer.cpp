/*
 * Makes, refills and releases what frame drawing uses: command buffers, semaphores, fences, the
 * terrain texture set, three meshes and the uniform ring. Init comes first, since the terrain set
 * is allocated from its pool and drawing needs its per-frame objects. Mesh uploads go through
 * ReplaceGeometry, which idles the device and leaves an index count of 0 on failure, the value
 * drawing takes as nothing to draw. SyncWithSwapchain compares the recorded swapchain and the slot
 * flags with the present state and remakes what no longer fits.
 */
#include "render/renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "render/descriptor_sets.h"
#include "render/mesh_pipelines.h"
#include "render/swapchain.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// Descriptor pool of the terrain set (and room the rest of the viewer never uses).
constexpr uint32_t kPoolSets = 257;
constexpr uint32_t kPoolSamplers = 772;
constexpr uint32_t kTerrainBindings = 5;  // four detail textures and one unused binding

bool CreateOneSemaphore(VkDevice device, VkSemaphore* semaphore) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    return vkCreateSemaphore(device, &info, nullptr, semaphore) == VK_SUCCESS;
}

// Grows the list to `count` entries; a list already that long is left alone. On failure the
// semaphores made so far stay in the list, so its size tells how far it got.
bool CreateSemaphores(VkDevice device, std::vector<VkSemaphore>& list, size_t count) {
    while (list.size() < count) {
        VkSemaphore s = VK_NULL_HANDLE;
        if (!CreateOneSemaphore(device, &s)) return false;
        list.push_back(s);
    }
    return true;
}

bool CreateSignalledFence(VkDevice device, VkFence* fence) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // A frame waits on its slot's fence before it submits anything, so a new fence must start
    // signalled or the first wait would not end.
    info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    return vkCreateFence(device, &info, nullptr, fence) == VK_SUCCESS;
}

void DestroySemaphores(VkDevice device, std::vector<VkSemaphore>& list) {
    for (VkSemaphore s : list) {
        // An entry can be null: SyncWithSwapchain clears a broken slot's handle before it makes
        // the new one.
        if (s) vkDestroySemaphore(device, s, nullptr);
    }
    list.clear();
}

// Waits for the device, then replaces a vertex and index buffer pair with `vertexBytes` of
// vertices and the indices; the count stays 0 unless both buffers were made and filled.
bool ReplaceGeometry(VulkanContext& ctx, Buffer& vertexBuffer, Buffer& indexBuffer,
                     uint32_t& indexCount, const void* vertices, VkDeviceSize vertexBytes,
                     const std::vector<uint32_t>& indices) {
    vkDeviceWaitIdle(ctx.device);
    vertexBuffer.Destroy(ctx);
    indexBuffer.Destroy(ctx);
    // Zeroed before the first return below, so a failed or empty replacement leaves a count that
    // draws nothing instead of the old count with destroyed buffers.
    indexCount = 0;
    if (vertexBytes == 0 || indices.empty()) return false;
    // Four bytes per index: the water plane's 98,304 indices take 393,216 bytes.
    const VkDeviceSize indexBytes = indices.size() * sizeof(uint32_t);
    if (!vertexBuffer.Create(ctx, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !indexBuffer.Create(ctx, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
        return false;
    }
    if (vertexBuffer.Upload(vertices, vertexBytes, 0) != VK_SUCCESS ||
        indexBuffer.Upload(indices.data(), indexBytes, 0) != VK_SUCCESS) {
        return false;
    }
    indexCount = static_cast<uint32_t>(indices.size());
    return true;
}

}  // namespace

bool UploadMeshBuffers(VulkanContext& ctx, Buffer& vertexBuffer, Buffer& indexBuffer,
                       uint32_t& indexCount, const std::vector<kt::MeshVertex>& vertices,
                       const std::vector<uint32_t>& indices) {
    return ReplaceGeometry(ctx, vertexBuffer, indexBuffer, indexCount, vertices.data(),
                           vertices.size() * sizeof(kt::MeshVertex), indices);
}

// Works through the objects in order of dependency and stops at the first failure. What was made
// by then stays in the members, where Destroy finds it.
bool Renderer::Init(VulkanContext& ctx, Swapchain& swapchain) {
    descriptorPool = CreatePool(ctx.device, kPoolSets,
                                {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kPoolSamplers}},
                                VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    if (descriptorPool == VK_NULL_HANDLE) {
        std::printf("Renderer: vkCreateDescriptorPool failed\n");
        return false;
    }

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // DrawFrame resets one slot's command buffer at a time, which Vulkan allows only for pools
    // made with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = ctx.graphicsFamily;
    if (vkCreateCommandPool(ctx.device, &poolInfo, nullptr, &commandPool) != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        std::printf("Renderer: vkCreateCommandPool failed\n");
        return false;
    }

    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = commandPool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = kFramesInFlight;
    commandBuffers.assign(kFramesInFlight, VK_NULL_HANDLE);
    if (vkAllocateCommandBuffers(ctx.device, &alloc, commandBuffers.data()) != VK_SUCCESS) {
        // An empty list makes DrawFrame return at its size check instead of recording into null
        // command buffers.
        commandBuffers.clear();
        std::printf("Renderer: vkAllocateCommandBuffers failed\n");
        return false;
    }

    bool synced = CreateSemaphores(ctx.device, imageAvailable, kFramesInFlight);
    while (synced && inFlight.size() < kFramesInFlight) {
        VkFence fence = VK_NULL_HANDLE;
        synced = CreateSignalledFence(ctx.device, &fence);
        if (synced) inFlight.push_back(fence);
    }
    // Counted by swapchain images, not frame slots, because presentation waits on the semaphore
    // that belongs to the image being shown.
    synced = synced && CreateSemaphores(ctx.device, renderFinished, swapchain.images.size());
    if (!synced) {
        std::printf("Renderer: sync object creation failed\n");
        return false;
    }
    syncSwapchain = swapchain.swapchain;

    // The largest block that travels through the ring is the 240-byte mesh block.
    return uniformRing.Create(ctx, kUniformSlotsPerFrame, sizeof(MeshPushConstants));
}

// Needs the pool from Init. The set is allocated at the first call and keeps its handle
// afterwards, so a texture change rewrites the same set.
bool Renderer::SetTerrainTextures(VulkanContext& ctx, const Pipeline& terrainPipeline,
                                  const std::array<VkImageView, 4>& views,
                                  const std::array<VkSampler, 4>& samplers) {
    if (terrainSet == VK_NULL_HANDLE) {
        terrainSet = AllocateSet(ctx.device, descriptorPool, terrainPipeline.textureSetLayout);
        if (terrainSet == VK_NULL_HANDLE) {
            std::printf("Renderer: vkAllocateDescriptorSets (terrain) failed\n");
            return false;
        }
    } else {
        // A frame in flight may still read the set; it is rewritten once nothing does.
        vkDeviceWaitIdle(ctx.device);
    }
    // Binding 4 is declared by the layout but read by no shader; it gets the fourth texture
    // too, since a driver may touch every descriptor of a bound set and an unwritten one is
    // garbage to it.
    std::array<std::pair<VkImageView, VkSampler>, kTerrainBindings> images;
    for (uint32_t i = 0; i < kTerrainBindings; ++i) {
        // Texture indices run 0, 1, 2, 3, 3 for the five bindings.
        const uint32_t texture = std::min(i, 3u);
        images[i] = {views[texture], samplers[texture]};
    }
    WriteImages(ctx.device, terrainSet, images);
    return true;
}

bool Renderer::UploadTerrainMesh(VulkanContext& ctx, const std::vector<kt::MeshVertex>& vertices,
                                 const std::vector<uint32_t>& indices) {
    // Chunking works on a copy because the caller's list is const; the chunk list describes ranges
    // of that copy, so the copy is what must be uploaded.
    std::vector<uint32_t> chunked = indices;
    ChunkTerrainIndices(vertices, chunked, terrainChunks);
    if (!UploadMeshBuffers(ctx, terrainVertexBuffer, terrainIndexBuffer, terrainIndexCount,
                           vertices, chunked)) {
        // The ranges would otherwise point into an index buffer that was not filled.
        terrainChunks.clear();
        return false;
    }
    return true;
}

// The vertex type differs from MeshVertex, so this calls ReplaceGeometry directly. The result is
// dropped: after a failure avatarIndexCount is 0 and DrawAvatars returns early, whatever the part
// list holds.
void Renderer::UploadAvatarMesh(VulkanContext& ctx, const kt::avatar::AvatarMesh& mesh) {
    avatarParts = mesh.parts;
    ReplaceGeometry(ctx, avatarVertexBuffer, avatarIndexBuffer, avatarIndexCount,
                    mesh.vertices.data(), mesh.vertices.size() * sizeof(kt::avatar::AvatarVertex),
                    mesh.indices);
}

// A failed upload is not reported; it shows as waterIndexCount 0, at which DrawWater draws
// nothing.
void Renderer::BuildWaterPlane(VulkanContext& ctx, float waterHeight, float regionSize) {
    std::vector<kt::MeshVertex> vertices;
    std::vector<uint32_t> indices;
    BuildWaterPlaneMesh(waterHeight, regionSize, vertices, indices);
    UploadMeshBuffers(ctx, waterVertexBuffer, waterIndexBuffer, waterIndexCount, vertices, indices);
}

bool Renderer::SyncWithSwapchain(VulkanContext& ctx, const Swapchain& swapchain) {
    // The size test also catches a list left short by an earlier failure: with three images and
    // two semaphores the next call tries again although the swapchain handle matches.
    const bool newSwapchain =
        swapchain.swapchain != syncSwapchain || renderFinished.size() != swapchain.images.size();
    bool broken = false;
    for (bool b : slotBroken) broken = broken || b;
    if (!newSwapchain && !broken) return true;

    // Nothing may still wait on or signal the objects replaced below.
    vkDeviceWaitIdle(ctx.device);
    bool ok = true;
    if (newSwapchain) {
        DestroySemaphores(ctx.device, renderFinished);
        ok = CreateSemaphores(ctx.device, renderFinished, swapchain.images.size());
        syncSwapchain = swapchain.swapchain;
    }
    for (uint32_t f = 0; f < kFramesInFlight && f < inFlight.size() && f < imageAvailable.size();
         ++f) {
        if (!slotBroken[f]) continue;
        vkDestroyFence(ctx.device, inFlight[f], nullptr);
        vkDestroySemaphore(ctx.device, imageAvailable[f], nullptr);
        inFlight[f] = VK_NULL_HANDLE;
        imageAvailable[f] = VK_NULL_HANDLE;
        const bool made = CreateSignalledFence(ctx.device, &inFlight[f]) &&
                          CreateOneSemaphore(ctx.device, &imageAvailable[f]);
        ok = ok && made;
        // The slot stays marked until both objects exist, so a failed attempt is repeated at the
        // next call.
        slotBroken[f] = !made;
    }
    if (!ok) std::printf("Renderer: sync object creation failed\n");
    return ok;
}

void Renderer::WaitForFrameSlot(VulkanContext& ctx) {
    // A broken slot's fence may have no submission left to signal it, and this wait has no time
    // limit. The fence is not reset here, so DrawFrame's own wait on it passes at once.
    if (frameIndex < inFlight.size() && inFlight[frameIndex] != VK_NULL_HANDLE &&
        !slotBroken[frameIndex]) {
        vkWaitForFences(ctx.device, 1, &inFlight[frameIndex], VK_TRUE, UINT64_MAX);
    }
}

void Renderer::Destroy(VulkanContext& ctx) {
    if (ctx.device == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(ctx.device);
    for (Buffer* b : {&terrainVertexBuffer, &terrainIndexBuffer, &waterVertexBuffer,
                      &waterIndexBuffer, &avatarVertexBuffer, &avatarIndexBuffer}) {
        b->Destroy(ctx);
    }
    terrainIndexCount = 0;
    terrainChunks.clear();
    waterIndexCount = 0;
    avatarIndexCount = 0;
    DestroySemaphores(ctx.device, imageAvailable);
    DestroySemaphores(ctx.device, renderFinished);
    for (VkFence f : inFlight) {
        if (f) vkDestroyFence(ctx.device, f, nullptr);
    }
    inFlight.clear();
    for (bool& b : slotBroken) b = false;
    syncSwapchain = VK_NULL_HANDLE;
    for (Texture* t : {&defaultAvatarHead, &defaultAvatarUpper, &defaultAvatarLower,
                       &defaultAvatarHair, &defaultNeutral}) {
        t->Destroy(ctx);
    }
    // The set handles are forgotten without a free call; terrainSet below goes with the descriptor
    // pool, as the command buffers go with theirs.
    defaultAvatarSet = VK_NULL_HANDLE;
    defaultNeutralSet = VK_NULL_HANDLE;
    if (commandPool) vkDestroyCommandPool(ctx.device, commandPool, nullptr);
    commandPool = VK_NULL_HANDLE;
    commandBuffers.clear();
    if (descriptorPool) vkDestroyDescriptorPool(ctx.device, descriptorPool, nullptr);
    descriptorPool = VK_NULL_HANDLE;
    terrainSet = VK_NULL_HANDLE;
    uniformRing.Destroy(ctx);
}

}  // namespace kt::render
