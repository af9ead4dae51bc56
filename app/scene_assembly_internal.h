#pragma once

// What the parts of scene assembly share among themselves.

#include <cstdint>
#include <vector>

#include "app/scene_assembly.h"
#include "world/prim_mesher.h"

namespace kt::app {

enum class FaceUpload { Ok, Empty, Failed };

// Makes the two buffers of one face. Empty geometry makes nothing; a buffer that cannot be made
// frees the other. Without a device (headless) only the counts are filled.
FaceUpload UploadGpuFace(render::VulkanContext* vk, std::vector<MeshVertex>& vertices,
                         const std::vector<uint32_t>& indices, int32_t faceNumber,
                         session::GpuMeshFace& out);

// Bakes a face's uv transform (with the mapping byte when `mapping`) and colour into each face
// of `mesh` and uploads it. False when nothing was made because a buffer failed (try again
// later); a mesh yielding no faces gives true with an empty entry.
bool BuildPrimEntry(render::VulkanContext* vk, const PrimMesh& mesh,
                    const msg::DecodedTextureEntry& te, bool mapping, uint64_t stamp,
                    session::GpuMeshEntry& entry);

// An item drawing one cached face; everything else keeps the item's defaults.
inline render::MeshDrawItem MeshItemOf(const glm::mat4& model, VkDescriptorSet set,
                                       const session::GpuMeshFace& face) {
    render::MeshDrawItem item;
    item.model = model;
    item.textureSet = set;
    item.vertexBuffer = face.vertexBuffer.buffer;
    item.indexBuffer = face.indexBuffer.buffer;
    item.indexCount = face.indexCount;
    return item;
}

// Keeps an entry's buffers until the frame's one device wait.
void RetireEntry(SceneAssemblyState& persist, session::GpuMeshEntry&& entry);
// Waits for the device once and destroys what was retired this frame.
void DestroyRetired(SceneAssemblyContext& ctx);

}  // namespace kt::app
