#pragma once

// What the parts of scene assembly share among themselves.

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "app/scene_assembly.h"
#include "render/buffer.h"
#include "world/prim_mesher.h"

namespace kt::app {

enum class FaceUpload { Ok, Empty, Failed };

// Makes and fills the vertex and index buffers of one mesh; false (nothing kept) when either is
// empty or cannot be made.
template <typename Vertex>
bool UploadBufferPair(render::VulkanContext& ctx, const std::vector<Vertex>& vertices,
                      const std::vector<uint32_t>& indices, render::Buffer& vb,
                      render::Buffer& ib) {
    if (vertices.empty() || indices.empty()) return false;
    const VkDeviceSize vbytes = vertices.size() * sizeof(Vertex);
    const VkDeviceSize ibytes = indices.size() * sizeof(uint32_t);
    if (!vb.Create(ctx, vbytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) return false;
    if (!ib.Create(ctx, ibytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
        vb.Destroy(ctx);
        return false;
    }
    vb.Upload(vertices.data(), vbytes, 0);
    ib.Upload(indices.data(), ibytes, 0);
    return true;
}

// Makes an entry's geometry from `faces`: their vertices in one buffer, their indices (counted
// from the start of it) in another, each face with vertices and indices one range. Faces without
// either are left out; with none left the entry is empty and nothing is made; a buffer that
// cannot be made frees the other and leaves the entry empty. Without a device (headless) only the
// faces' ranges are filled.
FaceUpload UploadMeshEntry(render::VulkanContext* vk, const std::vector<MeshFace>& faces,
                           session::GpuMeshEntry& entry);

// Bakes a face's uv transform (with the mapping byte when `mapping`) and colour into each face
// of `mesh` and uploads them as one entry. False when nothing was made because a buffer failed
// (try again later); a mesh yielding no faces gives true with an empty entry.
bool BuildPrimEntry(render::VulkanContext* vk, const PrimMesh& mesh,
                    const msg::DecodedTextureEntry& te, bool mapping, uint64_t stamp,
                    session::GpuMeshEntry& entry);

// An item drawing one face of a cached entry; everything else keeps the item's defaults.
inline render::MeshDrawItem MeshItemOf(const glm::mat4& model, VkDescriptorSet set,
                                       const session::GpuMeshEntry& entry,
                                       const session::GpuMeshFace& face) {
    render::MeshDrawItem item;
    item.model = model;
    item.textureSet = set;
    if (entry.geometry) {
        item.vertexBuffer = entry.geometry->vertexBuffer.buffer;
        item.indexBuffer = entry.geometry->indexBuffer.buffer;
    }
    item.firstIndex = face.firstIndex;
    item.indexCount = face.indexCount;
    return item;
}

// What the world-object pass remembers of one listed object between frames.
struct WorldMemo {
    enum class Kind : uint8_t {
        Culled,  // not finite or culled when last assembled: assembled again when the camera moves
        Fixed,   // `items` are what assembling it gives while nothing it depends on changes
        Redo,    // assembled every frame it is in view (animated, media, hover text, waiting)
    };
    ObjectKey key = 0;
    uint64_t revision = 0;  // of the render item last assembled; 0: assemble it again
    Kind kind = Kind::Redo;
    bool waits = false;  // Fixed with a face whose texture was missing: again when one arrives
    bool awaitsBudget = false;  // Redo only because its prim waits for build budget
    bool outlined = false;
    bool culled = false;  // Fixed: culled from the current camera
    glm::vec3 position{0.0f};
    float radius = 0.0f;  // culling radius
    uint64_t frame = 0;   // the last frame that listed it
    // What it draws while shown (not culled): every face's item, in face order.
    std::vector<render::MeshDrawItem> items;
    // The hash of the baked texture-entry values, and the entry it was taken from (held, so it is
    // never changed in place).
    SharedTextureEntry hashedEntry;
    uint64_t teHash = 0;
    bool hashed = false;
};

// What every remembered object was assembled under besides the camera; any change and the pass
// starts afresh.
struct WorldInputs {
    const SceneGpuCaches* caches = nullptr;
    const render::VulkanContext* vulkan = nullptr;
    VkDescriptorSet neutral = VK_NULL_HANDLE;
    uint32_t pieTarget = 0;
    uint32_t outlineRoot = 0;
    uint64_t objectCacheChanges = 0;  // destroyed or rekeyed entries (removals, teleports)
    size_t objectCacheEntries = 0;    // as this pass left them
    const void* objectMedia = nullptr;
    size_t objectMediaCount = 0;
    bool mediaRequests = false;
    Uuid parcelMediaId;
    bool hoverTexts = false;
    bool materials = false;
    bool operator==(const WorldInputs&) const = default;
};

struct WorldMemory {
    std::unordered_map<ObjectKey, WorldMemo> memos;
    std::vector<WorldMemo*> aligned;  // by position in the render list as last assembled
    bool listed = false;              // a frame was assembled
    uint64_t replacements = 0;
    // The Scene's layout of the list as last assembled and how much of its change log was read;
    // a list assigned from outside has no layout (0).
    uint64_t layout = 0;
    size_t logRead = 0;
    uint64_t foreignLayout = 0;  // the Scene's layout when a list was last assigned from outside
    bool duplicates = false;     // a key is listed twice: its places share one memo
    WorldInputs inputs;
    glm::mat4 viewProjection{1.0f};
    glm::vec3 camera{0.0f};
    float radius2 = 0.0f;
    size_t textureCount = 0;
    uint64_t frame = 0;
    uint64_t changedOnlyFrames = 0;  // frames that looked only at what changed

    // Positions of the list, ascending, by what the memo there is: assembled every frame; waiting
    // for build budget; fixed with a face waiting for its texture; shown with transparent items;
    // outlined and shown.
    std::vector<uint32_t> redo;
    std::vector<uint32_t> pending;
    std::vector<uint32_t> waiting;
    std::vector<uint32_t> transparentShown;
    std::vector<uint32_t> outlinedShown;
    std::vector<uint32_t> scratch;

    // What changed since the mesh list was last ordered: the positions assembled again, or
    // everything.
    std::vector<uint32_t> assembled;
    bool reorder = true;
    // The mesh list as last ordered: its mark (also in FrameLists::keptMark), its items, the
    // items made before the world's at its front, and the world's opaque items after them.
    uint64_t mark = 0;
    const render::MeshDrawItem* orderedData = nullptr;
    size_t orderedSize = 0;
    size_t front = 0;
    size_t worldOpaque = 0;
    // The positions of the objects whose opaque items it holds, ascending, and where each one's
    // start among the world's (as the list was last ordered, not as the objects are now).
    std::vector<uint32_t> opaqueShown;
    std::vector<uint32_t> opaqueStart;
    // Scratch of the editing.
    std::vector<render::MeshDrawItem> oldItems;
    std::vector<uint32_t> oldStart;
    // How many mesh items the frame held when the world pass began (those made before it).
    size_t itemsBefore = 0;
    std::vector<render::MeshDrawItem> transparent;  // scratch of the ordering
};

// Keeps an entry's hold on its geometry until the frame's one device wait.
void RetireEntry(SceneAssemblyState& persist, session::GpuMeshEntry&& entry);

// The entry `cache` holds for `key` when it was built from the inputs `stamp` hashes; one built
// from others is retired and erased, and end() is returned as when there is none.
inline std::map<ObjectKey, session::GpuMeshEntry>::iterator CurrentEntry(
    SceneAssemblyState& persist, std::map<ObjectKey, session::GpuMeshEntry>& cache, ObjectKey key,
    uint64_t stamp) {
    auto found = cache.find(key);
    if (found == cache.end() || found->second.stamp == stamp) return found;
    RetireEntry(persist, std::move(found->second));
    cache.erase(found);
    return cache.end();
}
// Waits for the device once and destroys what was retired this frame.
void DestroyRetired(SceneAssemblyContext& ctx);

}  // namespace kt::app
