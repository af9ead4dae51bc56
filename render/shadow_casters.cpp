/*
 * Flattens a frame's draw items into plain records of what the shadow pass draws, so that two
 * frames can be compared cheaply. GatherShadowCasters clears the output, notes the generation,
 * then adds terrain, static meshes, avatars and rigged faces in that order. Avatars and rigged
 * faces append their palettes to one shared joints vector and refer to them by index. The
 * generation counter is shared by the whole process and stands for changes the records cannot
 * show, such as new contents behind an unchanged buffer handle.
 */
#include "render/shadow_casters.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "render/renderer.h"

namespace kt::render {

namespace {

std::atomic<uint64_t> shadowInputsGeneration{0};

template <typename Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    // Compares raw bytes, so a Record must have no padding, whose bytes could differ between equal
    // records. The sizes are compared first to keep memcmp within both vectors, and empty vectors
    // skip it because their data() may be null.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

// Copies a palette (the bind pose when the item brings none, at most the ring's palette size)
// to the end of `joints` and gives its first index and count.
void CopyPalette(const glm::mat4* palette, uint32_t count, std::vector<glm::mat4>& joints,
                 uint32_t& first, uint32_t& copied) {
    // Taken before the append, so it is the index of the palette's first matrix: with 300 joints
    // stored, a palette of 40 gets first 300 and fills 300 to 339.
    first = static_cast<uint32_t>(joints.size());
    if (palette == nullptr || count == 0) {
        // No usable count says which joints the mesh refers to, so a full palette of identity
        // matrices is stored.
        copied = kMaxBoneMatrices;
        joints.resize(joints.size() + kMaxBoneMatrices, glm::mat4(1.0f));
        return;
    }
    copied = std::min(count, kMaxBoneMatrices);
    joints.insert(joints.end(), palette, palette + copied);
}

// One bit for each hidden part, in part slot order: hiding head and hair gives 1 + 8 = 9.
uint32_t HiddenMask(const AvatarDrawItem& item) {
    return (item.hideHead ? 1u : 0u) | (item.hideUpperBody ? 2u : 0u) |
           (item.hideLowerBody ? 4u : 0u) | (item.hideHair ? 8u : 0u) | (item.hideEyes ? 16u : 0u);
}

bool Drawable(VkBuffer vertices, VkBuffer indices, uint32_t indexCount) {
    return indexCount > 0 && vertices != VK_NULL_HANDLE && indices != VK_NULL_HANDLE;
}

// Whether `next` draws the indices right after `previous`'s with the same everything else.
bool ContinuesRange(const ShadowCasters::Mesh& previous, const ShadowCasters::Mesh& next) {
    // The sum is widened to 64 bits so it cannot wrap: 4294967290 + 6 would be 0 in 32 bits and
    // falsely match a range starting at 0.
    return previous.set == next.set && previous.vertices == next.vertices &&
           previous.indices == next.indices &&
           uint64_t{previous.firstIndex} + previous.indexCount == next.firstIndex &&
           previous.lightMvp == next.lightMvp && previous.uvTransform == next.uvTransform;
}

}  // namespace

uint64_t ShadowInputsGeneration() { return shadowInputsGeneration.load(); }

// The count is only compared for equality, so what matters is that it moves, not by how much.
void NoteShadowInputsChanged() { shadowInputsGeneration.fetch_add(1); }

void ShadowCasters::Clear() {
    lightViewProj = glm::mat4(1.0f);
    generation = 0;
    avatarVertices = VK_NULL_HANDLE;
    avatarIndices = VK_NULL_HANDLE;
    avatarIndexCount = 0;
    terrain = false;
    // Clearing a vector keeps its capacity, so an object reused from frame to frame seldom has to
    // allocate.
    terrainRuns.clear();
    meshes.clear();
    avatars.clear();
    rigged.clear();
    joints.clear();
}

bool ShadowCasters::operator==(const ShadowCasters& other) const {
    // The small fields come first: a moved light or a new generation ends the comparison before
    // any vector is read.
    return lightViewProj == other.lightViewProj && generation == other.generation &&
           avatarVertices == other.avatarVertices && avatarIndices == other.avatarIndices &&
           avatarIndexCount == other.avatarIndexCount && terrain == other.terrain &&
           SameRecords(terrainRuns, other.terrainRuns) && SameRecords(meshes, other.meshes) &&
           SameRecords(avatars, other.avatars) && SameRecords(rigged, other.rigged) &&
           SameRecords(joints, other.joints);
}

void GatherShadowCasters(const ShadowScene& scene, const std::vector<AvatarDrawItem>& avatars,
                         const std::vector<MeshDrawItem>& meshes,
                         const std::vector<RiggedDrawItem>& riggedItems, ShadowCasters& out) {
    out.Clear();
    out.lightViewProj = scene.lightViewProj;
    // Read before the items are gathered: a change noted meanwhile leaves the older count here, so
    // the next frame compares unequal and is drawn again. Reading it last could hide that change.
    out.generation = ShadowInputsGeneration();

    // Terrain is drawn with the neutral set, so without that set it is left out.
    if (scene.terrainIndexCount > 0 && scene.neutral != VK_NULL_HANDLE) {
        ShadowCasters::Mesh m;
        m.lightMvp = scene.lightViewProj;
        m.set = scene.neutral;
        m.vertices = scene.terrainVertices;
        m.indices = scene.terrainIndices;
        m.indexCount = scene.terrainIndexCount;
        // Goes in before any static mesh, because `terrain` promises that meshes[0] is the
        // terrain.
        out.meshes.push_back(m);
        out.terrain = true;
        if (scene.terrainChunks == nullptr || scene.terrainChunks->empty()) {
            out.terrainRuns.push_back({0, scene.terrainIndexCount});
        } else {
            // When no chunk is in view the callback does not run: the terrain record stays in
            // meshes but has no runs to draw.
            ForEachChunkRunInView(*scene.terrainChunks, scene.lightViewProj,
                                  [&](uint32_t first, uint32_t count) {
                                      out.terrainRuns.push_back({first, count});
                                  });
        }
    }
    for (const MeshDrawItem& item : meshes) {
        if (!Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) continue;
        if (!WithinShadowRange(item.model, scene.focus)) continue;
        const VkDescriptorSet set = item.textureSet ? item.textureSet : scene.neutral;
        if (set == VK_NULL_HANDLE) continue;
        ShadowCasters::Mesh m;
        // The light is multiplied in here, so a moved item or a moved light both change the
        // record.
        m.lightMvp = scene.lightViewProj * item.model;
        m.uvTransform = item.uvTransform;
        m.set = set;
        m.vertices = item.vertexBuffer;
        m.indices = item.indexBuffer;
        m.firstIndex = item.firstIndex;
        m.indexCount = item.indexCount;
        // Keeps a static mesh from merging into the terrain record. Terrain is drawn from
        // terrainRuns, so indices added to its record would not be drawn.
        const size_t firstStatic = out.terrain ? 1 : 0;
        if (out.meshes.size() > firstStatic && ContinuesRange(out.meshes.back(), m)) {
            // A record of 60 indices from 300 followed by 90 from 360 becomes 150 from 300, and
            // the next item is then tested against 450. Only the last record is tried, which
            // preserves the drawing order.
            out.meshes.back().indexCount += m.indexCount;
        } else {
            out.meshes.push_back(m);
        }
    }

    if (scene.skinnedPipeline && scene.avatarIndexCount > 0 && scene.neutral != VK_NULL_HANDLE) {
        out.avatarVertices = scene.avatarVertices;
        out.avatarIndices = scene.avatarIndices;
        out.avatarIndexCount = scene.avatarIndexCount;
        for (const AvatarDrawItem& avatar : avatars) {
            // An avatar without a texture set is skipped, with no fall back to the neutral set as
            // for meshes.
            if (avatar.textureSet == VK_NULL_HANDLE || !AvatarCastsShadow(avatar)) continue;
            ShadowCasters::Avatar a;
            a.lightMvp = scene.lightViewProj * avatar.model;
            a.hidden = HiddenMask(avatar);
            CopyPalette(avatar.joints, avatar.jointCount, out.joints, a.firstJoint, a.jointCount);
            out.avatars.push_back(a);
        }
    }

    if (scene.riggedPipeline) {
        const glm::mat4* last = nullptr;
        // Tells "no palette stored yet" from "the last palette was the bind pose", since `last` is
        // null in both cases.
        bool uploaded = false;
        for (const RiggedDrawItem& item : riggedItems) {
            if (!Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) continue;
            const VkDescriptorSet set = item.textureSet ? item.textureSet : scene.neutral;
            if (set == VK_NULL_HANDLE) continue;
            ShadowCasters::Rigged r;
            // The model matrix is kept without the light's; a moved light still shows in the
            // comparison through out.lightViewProj.
            r.model = item.model;
            r.set = set;
            r.vertices = item.vertexBuffer;
            r.indices = item.indexBuffer;
            r.indexCount = item.indexCount;
            // Null joints all share the one bind-pose palette.
            const glm::mat4* joints =
                item.joints != nullptr && item.jointCount > 0 ? item.joints : nullptr;
            // Palettes are matched by pointer and only with the face just before: faces using A,
            // A, B, A store A, B and A again. An equal pointer is taken to mean the same matrices
            // and count, so the previous face's range is reused. No earlier face means `uploaded`
            // is false, which keeps back() off an empty vector.
            if (uploaded && joints == last) {
                const ShadowCasters::Rigged& previous = out.rigged.back();
                r.firstJoint = previous.firstJoint;
                r.jointCount = previous.jointCount;
                r.sharesPalette = 1;
            } else {
                CopyPalette(item.joints, item.jointCount, out.joints, r.firstJoint, r.jointCount);
                // Holds the normalised pointer, so a face with joints but a zero count matches a
                // later face with null joints.
                last = joints;
                uploaded = true;
            }
            out.rigged.push_back(r);
        }
    }
}

}  // namespace kt::render
