// Renderer::DrawFrame: waits for a frame slot, acquires an image, renders the shadow map and the
// main pass in their fixed order, submits and presents.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include <glm/geometric.hpp>

#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/scene_environment.h"
#include "render/shadow_casters.h"
#include "render/shadow_map.h"
#include "render/sky_pipeline.h"
#include "render/swapchain.h"
#include "render/text_pipeline.h"
#include "render/voice_orb_pipeline.h"
#include "render/vulkan_context.h"
#include "world/camera.h"

namespace kt::render {

namespace {

// Stages of the sky, water and gizmo push constants. Vulkan requires the stages of a push to match
// the range declared in the pipeline layout, so a change here must be made in those layouts too.
constexpr VkShaderStageFlags kVertexFragment =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr float kShadowFocusAhead = 8.0f;  // metres in front of the camera
constexpr float kShadowHalfSize = 40.0f;
constexpr uint64_t kTimingLogEvery = Renderer::kFrameLogEvery;

// Where the environment set goes in each pipeline layout: after the pipeline's own sets and
// the uniform ring.
constexpr uint32_t kMeshEnvironmentSet = 2;     // terrain and object pipelines
// These layouts hold textures in set 0, bones in set 1 and the uniform ring in set 2. The mesh
// layouts have no bone set, so their environment set comes one earlier.
constexpr uint32_t kSkinnedEnvironmentSet = 3;  // skinned and rigged pipelines

// For skinned and rigged draws that bring no joints of their own: the bind pose.
const glm::mat4* IdentityPalette() {
    // Built at the first call and kept for the program's life. The address stays the same, which
    // lets RiggedBones treat consecutive items without joints as sharing one palette.
    static const std::array<glm::mat4, kMaxBoneMatrices> palette = [] {
        std::array<glm::mat4, kMaxBoneMatrices> p;
        p.fill(glm::mat4(1.0f));
        return p;
    }();
    return palette.data();
}

// A view of matrices owned by the draw item or by IdentityPalette; it copies nothing.
struct Palette {
    const glm::mat4* joints;
    uint32_t count;
};

// Turns an item's joints into something that can be uploaded: the pointer is not null and the
// count lies between 1 and kMaxBoneMatrices. A null pointer or a zero count selects the full
// identity palette, and joints beyond the maximum are cut off.
Palette PaletteOf(const glm::mat4* joints, uint32_t count) {
    if (joints == nullptr || count == 0) return {IdentityPalette(), kMaxBoneMatrices};
    return {joints, std::min(count, kMaxBoneMatrices)};
}

// Takes the earlier point first; swapped arguments give a negative time.
double MillisecondsBetween(std::chrono::steady_clock::time_point a,
                           std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void DrawAll(VkCommandBuffer cmd, uint32_t indexCount) {
    vkCmdDrawIndexed(cmd, indexCount, 1, 0, 0, 0);
}

// Binds the vertex and index buffers of consecutive items only when they change.
struct GeometryBinds {
    // What this object last bound, null at the start so that the first real buffer is bound. It
    // does not see binds made elsewhere, so use a new one after other code has bound geometry on
    // the same command buffer.
    VkBuffer vertices = VK_NULL_HANDLE;
    VkBuffer indices = VK_NULL_HANDLE;

    void Bind(VkCommandBuffer cmd, VkBuffer v, VkBuffer i) {
        if (v != vertices) {
            const VkDeviceSize zero = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &v, &zero);
            vertices = v;
        }
        if (i != indices) {
            // The meshes hold 32-bit indices; ReplaceGeometry sizes its index buffers the same
            // way.
            vkCmdBindIndexBuffer(cmd, i, 0, VK_INDEX_TYPE_UINT32);
            indices = i;
        }
    }
};

// The buffers of one mesh drawn on its own.
void BindGeometry(VkCommandBuffer cmd, VkBuffer vertices, VkBuffer indices) {
    // A temporary starts with nothing remembered, so both buffers are bound whatever was bound
    // before.
    GeometryBinds().Bind(cmd, vertices, indices);
}

// Binds a draw's sets from `first` on, with dynamic offsets for the sets that take one.
void BindSets(VkCommandBuffer cmd, VkPipelineLayout layout, uint32_t first,
              std::initializer_list<VkDescriptorSet> sets,
              std::initializer_list<uint32_t> offsets) {
    // Vulkan hands out the dynamic offsets in set order, so {boneOffset, blockOffset} goes with
    // {bone set, ring set}. Their number must equal the dynamic descriptors in the sets given.
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, first,
                            static_cast<uint32_t>(sets.size()), sets.begin(),
                            static_cast<uint32_t>(offsets.size()), offsets.begin());
}

// Binds the uniform ring as the per-instance vertex buffer (binding 1) of the pipelines that
// read their per-draw block from it.
void BindRingInstances(VkCommandBuffer cmd, const UniformRing& ring) {
    // The whole buffer is bound from its start, and a draw picks its block through firstInstance.
    // GeometryBinds uses binding 0, so the two do not disturb each other.
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 1, 1, &ring.buffer.buffer, &zero);
}

// Records draws whose per-draw blocks sit in uniform-ring slots read as per-instance vertex
// input, the slot being the draw's first instance. Consecutive draws of the same index range of
// the same buffers with the same texture set (set 0 of `layout`), whose slots follow one
// another, become the instances of one draw: instances are drawn in order, so the picture is
// the one their separate draws make. Sets and buffers are bound only when they change; Flush
// records the run still open.
class InstancedDraws {
public:
    // Expects the pipeline to be bound already, and the ring at binding 1 before the first Flush
    // that records a draw. `calls` is raised once per recorded draw and must outlive this object.
    InstancedDraws(VkCommandBuffer cmd, VkPipelineLayout layout, uint32_t* calls)
        : cmd_(cmd), layout_(layout), calls_(calls) {}

    void Add(VkDescriptorSet set, VkBuffer vertices, VkBuffer indices, uint32_t firstIndex,
             uint32_t indexCount, uint32_t instance) {
        // Three equal draws in slots 40, 41 and 42 become one draw with first instance 40 and
        // count 3. An equal draw in slot 44 does not continue it, since 40 + 3 is 43, and opens a
        // new run. The sum is 64 bits wide so that it cannot wrap.
        if (count_ > 0 && set == set_ && vertices == vertices_ && indices == indices_ &&
            firstIndex == firstIndex_ && indexCount == indexCount_ &&
            uint64_t{firstInstance_} + count_ == instance) {
            ++count_;
            return;
        }
        Flush();
        set_ = set;
        vertices_ = vertices;
        indices_ = indices;
        firstIndex_ = firstIndex;
        indexCount_ = indexCount;
        firstInstance_ = instance;
        count_ = 1;
    }

    // Must be called after the last Add, because no destructor does it and the open run would be
    // lost. Calling it with no open run does nothing.
    void Flush() {
        if (count_ == 0) return;
        if (set_ != boundSet_) {
            BindSets(cmd_, layout_, 0, {set_}, {});
            boundSet_ = set_;
        }
        geometry_.Bind(cmd_, vertices_, indices_);
        // The vertex offset is 0, so indices count from the start of the vertex buffer.
        vkCmdDrawIndexed(cmd_, indexCount_, count_, firstIndex_, 0, firstInstance_);
        ++*calls_;
        count_ = 0;
    }

private:
    VkCommandBuffer cmd_;
    VkPipelineLayout layout_;
    uint32_t* calls_;
    // The set the command buffer holds, kept apart from `set_`, which the open run wants but Flush
    // has yet to bind.
    VkDescriptorSet boundSet_ = VK_NULL_HANDLE;
    GeometryBinds geometry_;
    // The open run.
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkBuffer vertices_ = VK_NULL_HANDLE;
    VkBuffer indices_ = VK_NULL_HANDLE;
    uint32_t firstIndex_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t firstInstance_ = 0;
    // Zero means that no run is open; the fields above are then leftovers, and Add does not
    // compare them.
    uint32_t count_ = 0;
};

// The draw loops ask this before they write to the ring or upload bones, so an item that cannot be
// drawn uses up no room there.
bool Drawable(VkBuffer vertices, VkBuffer indices, uint32_t indexCount) {
    return indexCount > 0 && vertices != VK_NULL_HANDLE && indices != VK_NULL_HANDLE;
}

// What every step of one frame's recording shares.
struct Frame {
    // The references point at DrawFrame's arguments and at the renderer, so a Frame must not
    // outlive that call.
    VulkanContext& ctx;
    Renderer& renderer;
    VkCommandBuffer cmd;
    // Picks this frame's region of the uniform ring and the bone rings; DrawFrame has waited for
    // the slot's fence before anything is written there.
    uint32_t slot;
    VkExtent2D extent;
    glm::mat4 viewProj;
    glm::mat4 lightViewProj;
    VkDescriptorSet environmentSet;  // null without an environment

    // The viewport is dynamic state and keeps its last value, so steps that follow a change to it
    // set the full one again.
    void FullViewport() const {
        const VkViewport viewport{
            0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
            0.0f, 1.0f};
        vkCmdSetViewport(cmd, 0, 1, &viewport);
    }
    void BindEnvironment(VkPipelineLayout layout, uint32_t set) const {
        // Layouts place this set at different numbers, so the caller passes the one that fits its
        // pipeline.
        if (environmentSet != VK_NULL_HANDLE) BindSets(cmd, layout, set, {environmentSet}, {});
    }
    // Copies a block into this frame's ring region; false (the draw is skipped) when full.
    template <typename Block>
    bool RingWrite(const Block& block, uint32_t bytes, uint32_t* offset) {
        // The size is an argument because DrawRigged writes kRiggedPushBytes instead of the size
        // of its type. The offset returned is later used as the ring set's dynamic offset.
        return renderer.uniformRing.Write(slot, &block, bytes, offset);
    }
};

// Bone uploads of one pass over the rigged items: consecutive items with the same joints share
// one slot.
struct RiggedBones {
    // Compared by address, not by content. Null matches no palette, since PaletteOf does not
    // return a null pointer, so the first item uploads.
    const glm::mat4* last = nullptr;
    uint32_t offset = 0;

    bool Upload(RiggedAttachmentPipeline& rigged, uint32_t slot, const RiggedDrawItem& item,
                uint32_t* out) {
        const Palette p = PaletteOf(item.joints, item.jointCount);
        if (p.joints != last) {
            if (!rigged.UploadBones(slot, p.joints, p.count, &offset)) return false;
            // Set only after a successful upload, so a palette that found no room is tried again
            // by the next item that uses it.
            last = p.joints;
        }
        *out = offset;
        return true;
    }
};

// Records the shadow pass that draws `casters`. False when a caster was left out for want of
// room in the uniform ring or a bone ring: the map then does not show `casters`.
bool ShadowPass(Frame& f, const ShadowMap& shadow, SkinnedAvatarPipeline& skinned,
                RiggedAttachmentPipeline* rigged, const ShadowCasters& casters) {
    Renderer& r = f.renderer;
    VkCommandBuffer cmd = f.cmd;
    shadow.BeginPass(cmd);
    // Cleared per recorded pass, not per frame, so frames that keep the old shadow map leave the
    // count as it was.
    r.shadowMeshDrawCalls = 0;
    bool complete = true;

    // Terrain and static meshes take their light matrix and uv transform from the uniform ring
    // as per-instance input; the region terrain draws its cell runs as instances of its slot.
    if (!casters.meshes.empty()) {
        // This block, the avatars and the rigged items each bind their own pipeline, sets and
        // geometry, so none relies on what the one before left bound.
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shadow.staticPipeline);
        BindRingInstances(cmd, r.uniformRing);
        InstancedDraws draws(cmd, shadow.staticLayout, &r.shadowMeshDrawCalls);
        for (size_t i = 0; i < casters.meshes.size(); ++i) {
            const ShadowCasters::Mesh& m = casters.meshes[i];
            ShadowPushConstants block;
            block.lightMvp = m.lightMvp;
            block.uvTransform = m.uvTransform;
            uint32_t instance = 0;
            // Returns an instance number instead of a byte offset, the form that InstancedDraws
            // takes. A full ring leaves this caster out, but the loop goes on with the others.
            if (!r.uniformRing.WriteInstance(f.slot, &block, sizeof block, &instance)) {
                complete = false;
                continue;
            }
            // The flag says that the first mesh is the region terrain. Its runs share one block:
            // with slot 40 and three separate index ranges, three draws are recorded, all with
            // first instance 40.
            if (i == 0 && casters.terrain) {
                for (const ShadowCasters::Run& run : casters.terrainRuns) {
                    draws.Add(m.set, m.vertices, m.indices, run.firstIndex, run.indexCount,
                              instance);
                }
                continue;
            }
            draws.Add(m.set, m.vertices, m.indices, m.firstIndex, m.indexCount, instance);
        }
        // Needed before the next pipeline is bound, since the last run would otherwise be recorded
        // with the wrong one or not at all.
        draws.Flush();
    }

    if (!casters.avatars.empty()) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shadow.skinnedPipeline);
        BindGeometry(cmd, casters.avatarVertices, casters.avatarIndices);
        // One neutral texture set serves the avatars in this pass, so their own texture sets play
        // no part in the shadow.
        BindSets(cmd, shadow.skinnedLayout, 0, {r.defaultNeutralSet}, {});
        for (const ShadowCasters::Avatar& a : casters.avatars) {
            uint32_t boneOffset = 0;
            // The casters keep their joints in one flat array, and each avatar names its part by
            // first index and count.
            if (!skinned.UploadBones(f.slot, casters.joints.data() + a.firstJoint, a.jointCount,
                                     &boneOffset)) {
                complete = false;
                continue;
            }
            // Set 0 and the geometry stay bound between avatars; just the bone set is bound again,
            // to move its dynamic offset.
            BindSets(cmd, shadow.skinnedLayout, 1, {skinned.boneSet}, {boneOffset});
            ShadowPushConstants block;
            block.lightMvp = a.lightMvp;
            vkCmdPushConstants(cmd, shadow.skinnedLayout, VK_SHADER_STAGE_VERTEX_BIT, 0,
                               sizeof block, &block);
            // Unpacks the hide bits into a draw item so that the part choice is made by the same
            // function as in the main pass. A value of 9 is 1 + 8 and hides head and hair; 31
            // hides the five parts that have a flag.
            AvatarDrawItem parts;
            parts.hideHead = (a.hidden & 1u) != 0;
            parts.hideUpperBody = (a.hidden & 2u) != 0;
            parts.hideLowerBody = (a.hidden & 4u) != 0;
            parts.hideHair = (a.hidden & 8u) != 0;
            parts.hideEyes = (a.hidden & 16u) != 0;
            // The slot is ignored because one pipeline draws all visible parts here; hair gets no
            // variant of its own as it does in DrawAvatars.
            ForEachAvatarPartDraw(r.avatarParts, casters.avatarIndexCount, parts,
                                  [&](uint32_t firstIndex, uint32_t count, int32_t) {
                                      vkCmdDrawIndexed(cmd, count, 1, firstIndex, 0, 0);
                                  });
        }
    }

    if (rigged != nullptr && !casters.rigged.empty()) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, shadow.riggedPipeline);
        VkDescriptorSet boundSet = VK_NULL_HANDLE;
        GeometryBinds geometry;
        uint32_t boneOffset = 0;
        bool bonesValid = false;
        for (const ShadowCasters::Rigged& item : casters.rigged) {
            // An item that shares its palette reuses the last bone offset. If that upload failed
            // there is no offset to reuse, so it uploads for itself. Three items of which the last
            // two share need one upload when there is room.
            if (!item.sharesPalette || !bonesValid) {
                bonesValid = rigged->UploadBones(f.slot, casters.joints.data() + item.firstJoint,
                                                 item.jointCount, &boneOffset);
            }
            uint32_t blockOffset = 0;
            RiggedShadowPushConstants block;
            block.model = item.model;
            block.lightViewProj = casters.lightViewProj;
            // The bones are tested first, so an item without them takes no space in the uniform
            // ring.
            if (!bonesValid || !f.RingWrite(block, sizeof block, &blockOffset)) {
                complete = false;
                continue;
            }
            // The texture set changes less often than the offsets, so it is bound apart from sets
            // 1 and 2, which are bound for each item drawn.
            if (item.set != boundSet) {
                BindSets(cmd, shadow.riggedLayout, 0, {item.set}, {});
                boundSet = item.set;
            }
            BindSets(cmd, shadow.riggedLayout, 1, {rigged->boneSet, r.uniformRing.descriptorSet},
                     {boneOffset, blockOffset});
            geometry.Bind(cmd, item.vertices, item.indices);
            DrawAll(cmd, item.indexCount);
        }
    }

    shadow.EndPass(cmd);
    // DrawFrame stores this as shadowDrawn, so false makes the next frame record the pass again.
    return complete;
}

// Static meshes through one variant of an object or heads-up-display pipeline: the items whose
// transparency matches, with a texture set, in list order. Each item's block goes into the
// uniform ring, which the pipeline reads as per-instance vertex input at binding 1: the ring is
// bound once for the whole list, and consecutive drawn items of one index range and texture set
// are the instances of one draw.
void DrawMeshItems(Frame& f, const AvatarPipeline& pipeline, VkPipeline variant,
                   const std::vector<MeshDrawItem>& items, bool transparent,
                   const glm::mat4& viewProj, bool useTint) {
    // Without this variant the items it would draw are left out; they do not fall back to the
    // other one.
    if (items.empty() || variant == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, variant);
    // Bound once before the loop. The draws below bind set 0 through the same layout, which leaves
    // this higher set in place.
    f.BindEnvironment(pipeline.pipelineLayout, kMeshEnvironmentSet);
    UniformRing& ring = f.renderer.uniformRing;
    bool ringBound = false;
    InstancedDraws draws(cmd, pipeline.pipelineLayout, &f.renderer.meshDrawCalls);
    for (const MeshDrawItem& item : items) {
        // The callers pass one list twice, with `transparent` false and then true, so an item is
        // taken by one of the two calls at most.
        if (item.transparent != transparent || item.textureSet == VK_NULL_HANDLE ||
            !Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) {
            continue;
        }
        MeshPushConstants block;
        // The matrix is a parameter and not the frame's own because the heads-up display has its
        // own projection.
        block.mvp = viewProj * item.model;
        block.model = item.model;
        block.uvTransform = item.uvTransform;
        // World meshes are drawn with `useTint` false and keep the block's default tint, whatever
        // their item says.
        if (useTint) block.tint = item.tint;
        uint32_t instance = 0;
        if (!ring.WriteInstance(f.slot, &block, sizeof block, &instance)) continue;
        // Waits for the first written block, so a list with nothing to draw binds no ring. It
        // comes before Add because a later Add may already record a draw.
        if (!ringBound) {
            BindRingInstances(cmd, ring);
            ringBound = true;
        }
        draws.Add(item.textureSet, item.vertexBuffer, item.indexBuffer, item.firstIndex,
                  item.indexCount, instance);
    }
    draws.Flush();
}

// One terrain mesh through the terrain pipeline (already bound): the cells of `chunks` that
// reach into the view, or the whole mesh without them.
void DrawTerrain(Frame& f, const Pipeline& terrain, VkDescriptorSet set, const glm::mat4& model,
                 VkBuffer vertices, VkBuffer indices, uint32_t indexCount,
                 const std::vector<TerrainChunk>* chunks = nullptr) {
    // The terrain reads its block through the ring's descriptor set and a dynamic offset, not as
    // instance input, so each terrain mesh binds its sets anew.
    MeshPushConstants block;
    block.mvp = f.viewProj * model;
    block.model = model;
    uint32_t offset = 0;
    if (!f.RingWrite(block, sizeof block, &offset)) return;
    BindSets(f.cmd, terrain.pipelineLayout, 0, {set, f.renderer.uniformRing.descriptorSet},
             {offset});
    f.BindEnvironment(terrain.pipelineLayout, kMeshEnvironmentSet);
    BindGeometry(f.cmd, vertices, indices);
    if (chunks == nullptr || chunks->empty()) {
        DrawAll(f.cmd, indexCount);
        return;
    }
    // The chunks are tested with the same matrix the vertices are drawn with, so the model
    // transform is part of the test.
    ForEachChunkRunInView(*chunks, block.mvp, [&](uint32_t first, uint32_t count) {
        vkCmdDrawIndexed(f.cmd, count, 1, first, 0, 0);
    });
}

void DrawTerrains(Frame& f, const Pipeline& terrain,
                  const std::vector<TerrainDrawItem>& neighbours) {
    Renderer& r = f.renderer;
    // The pipeline is bound at the first terrain that will be drawn; with no region terrain and no
    // usable neighbour nothing is bound.
    bool bound = false;
    auto bind = [&] {
        if (!bound) vkCmdBindPipeline(f.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, terrain.pipeline);
        bound = true;
    };
    if (r.terrainIndexCount > 0 && r.terrainSet != VK_NULL_HANDLE) {
        bind();
        // The identity matrix means that the region terrain's vertices are used where they are,
        // while neighbours are moved by their model matrix.
        DrawTerrain(f, terrain, r.terrainSet, glm::mat4(1.0f), r.terrainVertexBuffer.buffer,
                    r.terrainIndexBuffer.buffer, r.terrainIndexCount, &r.terrainChunks);
    }
    for (const TerrainDrawItem& item : neighbours) {
        if (!Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) continue;
        // A neighbour without textures of its own borrows the region's set. If that is missing
        // too, it is skipped.
        const VkDescriptorSet set = item.textureSet ? item.textureSet : r.terrainSet;
        if (set == VK_NULL_HANDLE) continue;
        bind();
        // No chunk list is passed, so a neighbour is drawn whole even when part of it lies outside
        // the view.
        DrawTerrain(f, terrain, set, item.model, item.vertexBuffer, item.indexBuffer,
                    item.indexCount);
    }
}

void DrawAvatars(Frame& f, SkinnedAvatarPipeline& skinned,
                 const std::vector<AvatarDrawItem>& avatars) {
    Renderer& r = f.renderer;
    if (r.avatarIndexCount == 0 || avatars.empty() || skinned.pipeline == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    // Remembers the bound variant across parts and avatars. With parts in slots 0 to 4 the
    // pipeline changes at hair (3) and back at eyes (4), so the next avatar starts without a bind.
    VkPipeline bound = skinned.pipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, bound);
    f.BindEnvironment(skinned.pipelineLayout, kSkinnedEnvironmentSet);
    BindGeometry(cmd, r.avatarVertexBuffer.buffer, r.avatarIndexBuffer.buffer);
    for (const AvatarDrawItem& avatar : avatars) {
        if (avatar.textureSet == VK_NULL_HANDLE) continue;
        const Palette p = PaletteOf(avatar.joints, avatar.jointCount);
        MeshPushConstants block;
        block.mvp = f.viewProj * avatar.model;
        block.model = avatar.model;
        uint32_t boneOffset = 0;
        uint32_t blockOffset = 0;
        // Both pieces must fit, or the avatar is left out for this frame. The bones are tried
        // first, so a full bone ring costs no uniform slot.
        if (!skinned.UploadBones(f.slot, p.joints, p.count, &boneOffset) ||
            !f.RingWrite(block, sizeof block, &blockOffset)) {
            continue;
        }
        // Bound once per avatar; the parts below differ just in index range and pipeline variant.
        BindSets(cmd, skinned.pipelineLayout, 0,
                 {avatar.textureSet, skinned.boneSet, r.uniformRing.descriptorSet},
                 {boneOffset, blockOffset});
        ForEachAvatarPartDraw(r.avatarParts, r.avatarIndexCount, avatar,
                              [&](uint32_t first, uint32_t count, int32_t slot) {
                                  const VkPipeline want = AvatarPartWritesDepth(slot)
                                                              ? skinned.pipeline
                                                              : skinned.noDepthWritePipeline;
                                  // Without the variant that skips depth writes hair is not drawn,
                                  // while the other parts still are.
                                  if (want == VK_NULL_HANDLE) return;
                                  if (want != bound) {
                                      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, want);
                                      bound = want;
                                  }
                                  vkCmdDrawIndexed(cmd, count, 1, first, 0, 0);
                              });
    }
}

// Draws the items in list order. Bones, textures and geometry are carried over from one item to
// the next where they match, so a list grouped by avatar and texture needs fewer uploads and
// binds.
void DrawRigged(Frame& f, RiggedAttachmentPipeline& rigged,
                const std::vector<RiggedDrawItem>& items) {
    if (items.empty() || rigged.pipeline == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, rigged.pipeline);
    f.BindEnvironment(rigged.pipelineLayout, kSkinnedEnvironmentSet);
    const VkDescriptorSet ring = f.renderer.uniformRing.descriptorSet;
    VkDescriptorSet boundSet = VK_NULL_HANDLE;
    GeometryBinds geometry;
    RiggedBones bones;
    for (const RiggedDrawItem& item : items) {
        if (item.textureSet == VK_NULL_HANDLE ||
            !Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) {
            continue;
        }
        RiggedPushConstants block;
        block.mvp = f.viewProj * item.model;
        block.model = item.model;
        block.tint = item.tint;
        block.uvTransform = item.uvTransform;
        block.faceIndex = item.faceIndex;
        uint32_t boneOffset = 0;
        uint32_t blockOffset = 0;
        // The bone upload may hand back the offset of the item before, but the block is written
        // per item, as it holds the item's matrix, tint and face index.
        if (!bones.Upload(rigged, f.slot, item, &boneOffset) ||
            !f.RingWrite(block, kRiggedPushBytes, &blockOffset)) {
            continue;
        }
        if (item.textureSet != boundSet) {
            // `boundSet` starts null, so the first item drawn comes through here and binds sets 0
            // to 2 together. Items that follow with the same textures bind from set 1, where the
            // offsets change.
            BindSets(cmd, rigged.pipelineLayout, 0, {item.textureSet, rigged.boneSet, ring},
                     {boneOffset, blockOffset});
            boundSet = item.textureSet;
        } else {
            BindSets(cmd, rigged.pipelineLayout, 1, {rigged.boneSet, ring},
                     {boneOffset, blockOffset});
        }
        geometry.Bind(cmd, item.vertexBuffer, item.indexBuffer);
        DrawAll(cmd, item.indexCount);
    }
}

void DrawWater(Frame& f, const WaterPipeline& water, const kt::Camera& camera, const glm::vec3& sun,
               float time, const Lighting& lighting) {
    Renderer& r = f.renderer;
    // The count is 0 until BuildWaterPlane succeeds, so water needs no other flag.
    if (r.waterIndexCount == 0 || water.pipeline == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, water.pipeline);
    if (water.descriptorSet != VK_NULL_HANDLE) {
        BindSets(cmd, water.pipelineLayout, 0, {water.descriptorSet}, {});
    }
    WaterPushConstants push;
    push.viewProj = f.viewProj;
    // Time travels in the fourth component, next to the eye position.
    push.eyeAndTime = glm::vec4(camera.position, time);
    push.sun = glm::vec4(sun, 0.0f);
    // The colour is already multiplied by the scale, which also goes along by itself: fog 0.5 with
    // scale 0.4 gives 0.2 in that channel and 0.4 in the fourth component.
    push.fog = glm::vec4(lighting.fogScale * lighting.fog, lighting.fogScale);
    vkCmdPushConstants(cmd, water.pipelineLayout, kVertexFragment, 0, sizeof push, &push);
    BindGeometry(cmd, r.waterVertexBuffer.buffer, r.waterIndexBuffer.buffer);
    DrawAll(cmd, r.waterIndexCount);
}

// Draws the selected items again through the highlight pipeline. Transparency and textures are not
// looked at, so an item without a texture set is outlined too.
void DrawSelection(Frame& f, const SelectionHighlightPipeline& selection,
                   const std::vector<MeshDrawItem>& items, float time) {
    if (items.empty() || selection.pipeline == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, selection.pipeline);
    GeometryBinds geometry;
    for (const MeshDrawItem& item : items) {
        if (!Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) continue;
        SelectionPushConstants block;
        block.mvp = f.viewProj * item.model;
        block.model = item.model;
        // Time is the one parameter set here; the others keep the block's defaults.
        block.params.y = time;
        uint32_t offset = 0;
        if (!f.RingWrite(block, sizeof block, &offset)) continue;
        BindSets(cmd, selection.pipelineLayout, 0, {f.renderer.uniformRing.descriptorSet},
                 {offset});
        geometry.Bind(cmd, item.vertexBuffer, item.indexBuffer);
        // Starts at the item's first index, so a selection that is part of a shared index buffer
        // outlines just that part.
        vkCmdDrawIndexed(cmd, item.indexCount, 1, item.firstIndex, 0, 0);
    }
}

void DrawHud(Frame& f, const AvatarPipeline& pipeline, const std::vector<MeshDrawItem>& items,
             VkRect2D hudViewport, float frameAspect) {
    Renderer& r = f.renderer;
    // Logged once until the flag is cleared, since this runs in each frame that has
    // heads-up-display items.
    if (!r.hudLogged) {
        std::printf("[HUD] Submitting %zu HUD draw item(s) to render pass\n", items.size());
        r.hudLogged = true;
    }
    // Resets depth to the far value over the whole frame, so world geometry cannot hide the
    // display while its items can still be tested against each other. What is drawn after this no
    // longer meets the world's depth either.
    VkClearAttachment depth{};
    depth.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    depth.clearValue.depthStencil = {1.0f, 0};
    VkClearRect rect{};
    rect.rect = {{0, 0}, f.extent};
    rect.layerCount = 1;
    vkCmdClearAttachments(f.cmd, 1, &depth, 1, &rect);

    const HudView view = ChooseHudView(hudViewport, frameAspect);
    // Just the viewport changes; the scissor stays at the full frame. DrawGizmos and the user
    // interface step set the full viewport again afterwards.
    if (view.ownViewport) vkCmdSetViewport(f.cmd, 0, 1, &view.viewport);
    const glm::mat4 hudViewProj = HudViewProjection(view.aspect);
    // Opaque items come first so that the transparent ones blend over them.
    DrawMeshItems(f, pipeline, pipeline.opaquePipeline, items, false, hudViewProj, true);
    DrawMeshItems(f, pipeline, pipeline.transparentPipeline, items, true, hudViewProj, true);
}

void DrawGizmos(Frame& f, const GizmoPipeline& gizmo, const std::vector<GizmoDrawItem>& items) {
    if (items.empty() || gizmo.pipeline == VK_NULL_HANDLE) return;
    VkCommandBuffer cmd = f.cmd;
    // The heads-up display may have left its own smaller viewport, and the handles must line up
    // with the world.
    f.FullViewport();
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, gizmo.pipeline);
    for (const GizmoDrawItem& item : items) {
        if (!Drawable(item.vertexBuffer, item.indexBuffer, item.indexCount)) continue;
        GizmoPushConstants push;
        push.mvp = f.viewProj * item.model;
        // The block is small enough for push constants, so the handles use no room in the uniform
        // ring.
        vkCmdPushConstants(cmd, gizmo.pipelineLayout, kVertexFragment, 0, sizeof push, &push);
        BindGeometry(cmd, item.vertexBuffer, item.indexBuffer);
        DrawAll(cmd, item.indexCount);
    }
}

}  // namespace

// Runs the frame from fence wait to presentation. Returns up to the acquisition keep frameIndex
// and do not reset the fence, so the next call uses the same slot; once a submission succeeds the
// slot moves on, even if presenting fails.
bool Renderer::DrawFrame(
    VulkanContext& ctx, Swapchain& swapchain, Pipeline& terrainPipeline,
    AvatarPipeline& objectPipeline, SkinnedAvatarPipeline& skinnedPipeline,
    const kt::Camera& camera, const std::vector<AvatarDrawItem>& avatars,
    const std::vector<MeshDrawItem>& meshes, WaterPipeline* waterPipeline, float time,
    const UiDrawCallback& drawUi, RiggedAttachmentPipeline* riggedPipeline,
    const std::vector<RiggedDrawItem>& riggedItems, SkyPipeline* skyPipeline, ShadowMap* shadowMap,
    SceneEnvironment* environment, const glm::vec3& sunDirection,
    SelectionHighlightPipeline* selectionPipeline, const std::vector<MeshDrawItem>& selectedItems,
    const std::vector<MeshDrawItem>& hudItems, AvatarPipeline* hudPipeline, VkRect2D hudViewport,
    TextPipeline* textPipeline, GizmoPipeline* gizmoPipeline,
    const std::vector<GizmoDrawItem>& gizmoItems, VoiceOrbPipeline* voiceOrbPipeline,
    const std::vector<TerrainDrawItem>& neighbourTerrains) {
    if (commandBuffers.size() < kFramesInFlight || !SyncWithSwapchain(ctx, swapchain)) {
        return false;
    }
    const uint32_t slot = frameIndex;

    // 1. Frame slot and image.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point beforeWait = Clock::now();
    // Until this passes the GPU may still read the slot's command buffer, ring regions and scene
    // block, so nothing of the slot is written earlier.
    vkWaitForFences(ctx.device, 1, &inFlight[slot], VK_TRUE, UINT64_MAX);
    const Clock::time_point afterWait = Clock::now();
    uint32_t imageIndex = 0;
    const VkResult acquired =
        vkAcquireNextImageKHR(ctx.device, swapchain.swapchain, UINT64_MAX, imageAvailable[slot],
                              VK_NULL_HANDLE, &imageIndex);
    const Clock::time_point afterAcquire = Clock::now();
    std::string timingLine;
    // Added before the result is checked, so failed acquisitions count in the averages too.
    if (timing.Add(MillisecondsBetween(beforeWait, afterWait),
                   MillisecondsBetween(afterWait, afterAcquire), &timingLine)) {
        std::fputs(timingLine.c_str(), stdout);
    }
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        std::printf("Renderer: acquire out of date, requesting swapchain recreate\n");
        return false;
    }
    // A suboptimal image has still been acquired and its semaphore will be signalled. The frame
    // therefore goes on, and the submission uses that signal up; returning here would leave it
    // pending.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
        std::printf("Renderer: vkAcquireNextImageKHR failed (%d)\n", acquired);
        return false;
    }

    // 2. Recording set-up. The fence waited above covers everything this slot wrote last time,
    // so its regions of the uniform ring, the bone rings and the scene block are free again.
    uniformRing.Reset(slot);
    meshDrawCalls = 0;
    skinnedPipeline.BeginFrame(slot);
    if (riggedPipeline) riggedPipeline->BeginFrame(slot);
    VkCommandBuffer cmd = commandBuffers[slot];
    vkResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cmd, &begin);

    // 3. View.
    const VkExtent2D extent = swapchain.extent;
    const float aspect = FrameAspect(extent);
    const glm::mat4 view = camera.GetView();
    const glm::mat4 viewProj = camera.GetProjection(aspect) * view;
    const float sunLength = glm::length(sunDirection);
    // A zero vector cannot be normalised and becomes straight up. (0, 3, 4) has length 5 and
    // becomes (0, 0.6, 0.8).
    const glm::vec3 sun = sunLength > 0.0f ? sunDirection / sunLength : glm::vec3(0.0f, 0.0f, 1.0f);
    // With the camera at the origin facing +X the focus is (8, 0, 0), which puts the shadowed area
    // around what is in view and not around the camera.
    const glm::vec3 focus = camera.position + kShadowFocusAhead * camera.GetForward();
    const glm::mat4 lightViewProj =
        shadowMap ? ShadowMap::ComputeLightMatrix(sun, focus, kShadowHalfSize) : glm::mat4(1.0f);

    // 4. Lighting.
    const Lighting lighting = ComputeLighting(sun, environmentOverride);
    if (environment) {
        // Writes this slot's copy alone, since the other slot's may still be in use by the frame
        // before. The matching descriptor set is picked by the same index below.
        environment->Update(
            ctx, MakeSceneUniforms(lightViewProj, sun, lighting, camera.position, time), slot);
    }
    const VkDescriptorSet environmentSet =
        environment ? environment->descriptorSets[slot] : VK_NULL_HANDLE;
    Frame f{ctx, *this, cmd, slot, extent, viewProj, lightViewProj, environmentSet};

    // 5. Shadow pass. The shadow map keeps what it shows while the sun, the casters and what
    // they read stay as they were when it was drawn: those frames record no shadow pass.
    if (shadowMap && shadowMap->staticPipeline != VK_NULL_HANDLE) {
        ShadowScene shadowScene;
        shadowScene.lightViewProj = lightViewProj;
        shadowScene.focus = focus;
        shadowScene.neutral = defaultNeutralSet;
        shadowScene.terrainVertices = terrainVertexBuffer.buffer;
        shadowScene.terrainIndices = terrainIndexBuffer.buffer;
        shadowScene.terrainIndexCount = terrainIndexCount;
        shadowScene.terrainChunks = &terrainChunks;
        shadowScene.avatarVertices = avatarVertexBuffer.buffer;
        shadowScene.avatarIndices = avatarIndexBuffer.buffer;
        shadowScene.avatarIndexCount = avatarIndexCount;
        shadowScene.skinnedPipeline = shadowMap->skinnedPipeline != VK_NULL_HANDLE;
        // Needs both the caller's pipeline, which holds the bones, and the shadow map's variant;
        // without either the gathering is told that rigged items cannot be drawn.
        shadowScene.riggedPipeline =
            riggedPipeline != nullptr && shadowMap->riggedPipeline != VK_NULL_HANDLE;
        // Fills the scratch record, which is then compared with the one last drawn. Both are
        // needed, because the old record must last until the comparison is done.
        GatherShadowCasters(shadowScene, avatars, meshes, riggedItems, shadowNext);
        // Draws when no complete pass exists, when the map has a different image, whose contents
        // were not drawn by us, or when the casters differ.
        if (!shadowDrawn || shadowMap->image != shadowImage || !(shadowNext == shadowCasters)) {
            // A pass that left casters out is drawn again next frame.
            shadowDrawn = ShadowPass(f, *shadowMap, skinnedPipeline, riggedPipeline, shadowNext);
            // Makes the record just drawn the current one and keeps the other's storage for the
            // next gathering. It happens for an incomplete pass too, where shadowDrawn forces the
            // redraw.
            std::swap(shadowCasters, shadowNext);
            shadowImage = shadowMap->image;
            ++shadowPasses;
        }
    }

    // 6. Main pass.
    VkClearValue clears[2]{};
    // Cleared to the fog colour, so pixels that no draw covers match the distance haze.
    clears[0].color = {{lighting.fog.r, lighting.fog.g, lighting.fog.b, 1.0f}};
    clears[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    // Taken from the terrain pipeline; the other main-pass pipelines and the framebuffers must be
    // compatible with it.
    pass.renderPass = terrainPipeline.renderPass;
    pass.framebuffer = swapchain.framebuffers[imageIndex];
    pass.renderArea = {{0, 0}, extent};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    f.FullViewport();
    const VkRect2D scissor{{0, 0}, extent};
    // Set once for the whole pass. The drawing steps above change the viewport but rely on this
    // scissor.
    vkCmdSetScissor(cmd, 0, 1, &scissor);

    // 7. Sky.
    if (skyPipeline && skyPipeline->pipeline != VK_NULL_HANDLE) {
        const SkyPushConstants push =
            MakeSkyPushConstants(camera, aspect, sun, time, lighting, environmentOverride);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, skyPipeline->pipeline);
        vkCmdPushConstants(cmd, skyPipeline->pipelineLayout, kVertexFragment, 0, sizeof push,
                           &push);
        // Three vertices and no vertex buffer: the vertex shader has to make the triangle's
        // corners from the vertex index.
        vkCmdDraw(cmd, 3, 1, 0, 0);
    }

    // 8-9. Region terrain and neighbour terrains.
    DrawTerrains(f, terrainPipeline, neighbourTerrains);
    // 10. Avatars.
    DrawAvatars(f, skinnedPipeline, avatars);
    // 11. Opaque world meshes.
    DrawMeshItems(f, objectPipeline, objectPipeline.opaquePipeline, meshes, false, viewProj, false);
    // 12. Rigged attachments.
    if (riggedPipeline) DrawRigged(f, *riggedPipeline, riggedItems);
    // 13. Water.
    if (waterPipeline) DrawWater(f, *waterPipeline, camera, sun, time, lighting);
    // 14. Transparent world meshes, in list order.
    DrawMeshItems(f, objectPipeline, objectPipeline.transparentPipeline, meshes, true, viewProj,
                  false);
    // 15. Selection outlines.
    if (selectionPipeline) DrawSelection(f, *selectionPipeline, selectedItems, time);

    // 16-17. Name tags and voice orbs.
    BillboardPushConstants billboard;
    billboard.viewProj = viewProj;
    // The camera's right and up axes are the first two rows of the view rotation. glm indexes by
    // column first, so a row is read across the columns; an identity view gives (1, 0, 0) and (0,
    // 1, 0).
    billboard.cameraRight = glm::vec4(view[0][0], view[1][0], view[2][0], 0.0f);
    billboard.cameraUp = glm::vec4(view[0][1], view[1][1], view[2][1], 0.0f);
    // The count belongs to this slot's region, so tags must be uploaded for the current frameIndex
    // before DrawFrame, or this frame shows what the slot held last.
    if (textPipeline && textPipeline->regions[slot].count > 0) {
        f.FullViewport();
        textPipeline->Draw(cmd, &billboard, slot);
    }
    if (voiceOrbPipeline && voiceOrbPipeline->regions[slot].count > 0) {
        f.FullViewport();
        voiceOrbPipeline->Draw(cmd, &billboard, slot);
    }

    // 18. Heads-up display.
    if (!hudItems.empty()) {
        // Without a pipeline of its own the display uses the object pipeline, with the same depth
        // clear and projection.
        DrawHud(f, hudPipeline ? *hudPipeline : objectPipeline, hudItems, hudViewport, aspect);
    }
    // 19. Edit handles.
    if (gizmoPipeline) DrawGizmos(f, *gizmoPipeline, gizmoItems);

    // 20. User interface, last.
    f.FullViewport();
    // Called inside the open render pass, so the callback can record draws but must not begin or
    // end a pass.
    if (drawUi) drawUi(cmd, extent);

    // 21. Submit. The fence is reset only now, so a frame that returned earlier leaves it
    // signalled for the next wait.
    vkCmdEndRenderPass(cmd);
    // A failure here skips the submission and is handled as a failed one, since the image was
    // acquired and nothing will wait on its semaphore.
    VkResult submitted = vkEndCommandBuffer(cmd);
    if (submitted == VK_SUCCESS) {
        // Just the colour output waits for the image, so the shadow pass and vertex work may start
        // before it is available.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &imageAvailable[slot];
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        submit.signalSemaphoreCount = 1;
        // Indexed by image, not slot: presentation may hold the semaphore until that image is
        // acquired again, which can be later than the slot's fence.
        submit.pSignalSemaphores = &renderFinished[imageIndex];
        vkResetFences(ctx.device, 1, &inFlight[slot]);
        submitted = vkQueueSubmit(ctx.graphicsQueue, 1, &submit, inFlight[slot]);
    }
    if (submitted != VK_SUCCESS) {
        // The fence may stay unsignalled and the acquire semaphore signalled: both are made
        // again before this slot is used next.
        slotBroken[slot] = true;
        shadowDrawn = false;  // the shadow pass of this frame never ran
        std::printf("Renderer: vkQueueSubmit failed\n");
        return false;
    }

    // 22. Present.
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderFinished[imageIndex];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain.swapchain;
    present.pImageIndices = &imageIndex;
    const VkResult presented = vkQueuePresentKHR(ctx.presentQueue, &present);
    // Alternates 0, 1, 0, 1 and so works for exactly two slots. It comes before the result is
    // checked because the submitted work now occupies this slot, whatever presenting returned.
    frameIndex = 1 - frameIndex;
    if (presented == VK_SUCCESS) {
        ++presentedFrames;
        // Counts successful presentations, so the line appears at 120, 240 and so on however many
        // frames failed between.
        if (presentedFrames % kTimingLogEvery == 0) {
            std::printf(
                "Renderer: presented frame #%llu (image %u, terrainIndexCount=%u, "
                "avatars=%zu)\n",
                static_cast<unsigned long long>(presentedFrames), imageIndex, terrainIndexCount,
                avatars.size());
        }
        return true;
    }
    // The frame's work was already submitted, so the caller must wait for the device before it
    // replaces the swapchain.
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
        std::printf(
            "Renderer: present out of date/suboptimal (%d), requesting swapchain "
            "recreate\n",
            presented);
        return false;
    }
    std::printf("Renderer: vkQueuePresentKHR failed (%d)\n", presented);
    return false;
}

}  // namespace kt::render
