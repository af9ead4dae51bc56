/*
 * Rebuilds the terrain meshes of regions marked dirty and lists the neighbours' for drawing.
 * RunTerrainStage takes the root first, then walks the neighbours; a mesh is built from the
 * region's own heights and joined to the land east, north and north-east of it. Because a seam
 * uses another region's heights, a rebuild marks the regions to the west, south and south-west
 * dirty, and they follow once their own interval has passed.
 */
#include "app/terrain_stage.h"

#include <vulkan/vulkan.h>

#include <iostream>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "render/renderer.h"
#include "render/vulkan_context.h"
#include "session/session_state.h"
#include "world/terrain_mesh.h"

namespace kt::app {

namespace {

// The land of the region whose south-west corner lies at (x, y) metres from the root's: the root
// itself or a neighbour with some land received; null when none is known there.
const Heightmap* LandAt(const session::SessionState& s, float x, float y) {
    // The root is returned even before any patch has arrived, while a neighbour without patches
    // counts as unknown. Offsets are compared exactly, so they must equal the floats that adding
    // the region size gives.
    if (x == 0.0f && y == 0.0f) return &s.rootHeightmap;
    for (const auto& [handle, region] : s.neighbors) {
        if (region && region->offsetX == x && region->offsetY == y &&
            region->heightmap.patchesApplied > 0)
            return &region->heightmap;
    }
    return nullptr;
}

// The region at (x, y) meets its east and north neighbours' land without a gap.
TerrainMesh BuildStitchedMesh(const session::SessionState& s, const Heightmap& land,
                              const TerrainParams& params, float x, float y) {
    TerrainMesh mesh = BuildTerrainMesh(land, params);
    const float size = float(kRegionGridSize);
    // Any neighbour's land may be null here while it is unknown; when that land arrives and is
    // built, MarkSeamsDirty has this mesh built again with the seam.
    AppendTerrainSeams(
        mesh, {LandAt(s, x + size, y), LandAt(s, x, y + size), LandAt(s, x + size, y + size)});
    return mesh;
}

// A rebuilt region changes the seams of the regions west, south and south-west of it.
void MarkSeamsDirty(session::SessionState& s, float x, float y) {
    const float size = float(kRegionGridSize);
    // For a region at (size, size) the last pair reaches the root at (0, 0). Marks only go west
    // and south, so a chain of rebuilds ends and two regions cannot keep marking each other.
    for (const auto& [dx, dy] : {std::pair{-size, 0.0f}, {0.0f, -size}, {-size, -size}}) {
        if (x + dx == 0.0f && y + dy == 0.0f) s.terrainDirty.store(true);
        for (auto& [handle, region] : s.neighbors) {
            if (region && region->offsetX == x + dx && region->offsetY == y + dy)
                region->terrainDirty = true;
        }
    }
}

void RebuildRoot(LoopState& loop) {
    session::SessionState& s = loop.session;
    const TerrainMesh mesh = BuildStitchedMesh(s, s.rootHeightmap, s.terrainParams, 0.0f, 0.0f);
    if (s.renderer && s.vulkan)
        s.renderer->UploadTerrainMesh(*s.vulkan, mesh.vertices, mesh.indices);
    s.terrainDirty.store(false);
    MarkSeamsDirty(s, 0.0f, 0.0f);
    std::cout << "Terrain mesh rebuilt (" << s.rootHeightmap.patchesApplied
              << " patches received so far)\n";
    loop.lastRootTerrainBuild = loop.frameTime;
}

void RebuildNeighbor(LoopState& loop, session::NeighborRegion& region) {
    render::VulkanContext* ctx = loop.session.vulkan;
    TerrainParams params;
    params.startHeights = region.startHeights;
    params.heightRanges = region.heightRanges;
    const TerrainMesh mesh =
        BuildStitchedMesh(loop.session, region.heightmap, params, region.offsetX, region.offsetY);
    if (!mesh.vertices.empty() && !mesh.indices.empty() && ctx) {
        // Frames in flight may still read the old buffers, and Vulkan forbids destroying a buffer
        // in use.
        vkDeviceWaitIdle(ctx->device);
        region.terrainVertexBuffer.Destroy(*ctx);
        region.terrainIndexBuffer.Destroy(*ctx);
        // Stays zero until both uploads are done, so after a failed creation RunTerrainStage does
        // not list the region.
        region.terrainIndexCount = 0;
        const VkDeviceSize vertexBytes = mesh.vertices.size() * sizeof(MeshVertex);
        const VkDeviceSize indexBytes = mesh.indices.size() * sizeof(uint32_t);
        if (region.terrainVertexBuffer.Create(*ctx, vertexBytes,
                                              VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) &&
            region.terrainIndexBuffer.Create(*ctx, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
            region.terrainVertexBuffer.Upload(mesh.vertices.data(), vertexBytes, 0);
            region.terrainIndexBuffer.Upload(mesh.indices.data(), indexBytes, 0);
            region.terrainIndexCount = static_cast<uint32_t>(mesh.indices.size());
            std::cout << "[Neighbor " << region.index << "] Terrain mesh rebuilt ("
                      << region.heightmap.patchesApplied << " patches, " << region.terrainIndexCount
                      << " indices)\n";
        }
    }
    region.terrainDirty = false;
    region.lastTerrainBuild = loop.frameTime;
    MarkSeamsDirty(loop.session, region.offsetX, region.offsetY);
}

}  // namespace

void RunTerrainStage(LoopState& loop) {
    session::SessionState& s = loop.session;
    // A region marked again too soon keeps its flag: one rebuilt 0.2 s ago waits another 0.3 s,
    // then takes all the patches received by then in one build.
    if (s.terrainDirty.load() &&
        loop.frameTime - loop.lastRootTerrainBuild > kTerrainRebuildIntervalNs) {
        RebuildRoot(loop);
    }
    loop.terrainItems.clear();
    for (auto& [handle, region] : s.neighbors) {
        if (!region) continue;
        if (region->terrainDirty &&
            loop.frameTime - region->lastTerrainBuild > kTerrainRebuildIntervalNs) {
            RebuildNeighbor(loop, *region);
        }
        if (region->terrainIndexCount != 0 && region->terrainVertexBuffer.buffer &&
            region->terrainIndexBuffer.buffer) {
            render::TerrainDrawItem item;
            // The mesh is built without the region's offset, so the model matrix puts it in its
            // place beside the root.
            item.model =
                glm::translate(glm::mat4(1.0f), glm::vec3(region->offsetX, region->offsetY, 0.0f));
            item.vertexBuffer = region->terrainVertexBuffer.buffer;
            item.indexBuffer = region->terrainIndexBuffer.buffer;
            item.indexCount = region->terrainIndexCount;
            item.textureSet = VK_NULL_HANDLE;
            loop.terrainItems.push_back(item);
        }
    }
}

}  // namespace kt::app
