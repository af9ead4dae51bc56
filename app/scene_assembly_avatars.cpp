// Avatars and their attachments: one skinned base-mesh item per avatar, posed by its animation,
// and each mesh attachment as rigid mesh items or rigged items skinned to the avatar's joints.

#include <iostream>

#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "app/scene_routines.h"
#include "msg/texture_ids.h"
#include "render/renderer.h"
#include "session/asset_workers.h"
#include "session/hit_boxes.h"
#include "session/session_state.h"
#include "world/avatar/avatar_mesh.h"

namespace kt::app {

namespace {

// RiggedAttachment makes no item for a face carrying either of these ids, just as for a
// transparent texture id or a nearly clear face.
constexpr Uuid kHiddenFaceTextureA = msg::UuidLiteral("b4fbb78a-35d5-4114-ab6f-7c93dc6158e0");
constexpr Uuid kHiddenFaceTextureB = msg::UuidLiteral("5748decc-f629-461c-9a36-a35a221fe21f");

// Computed on the first call and shared from then on, so callers may hold the reference across
// frames. AssembleAvatars poses attachment joints from these positions even when a base mesh
// supplied its own.
const avatar::JointPositions& SkeletonDefaultPositions() {
    static const avatar::JointPositions positions = [] {
        avatar::JointPositions p{};
        avatar::ComputeSkeletonJointPositions(p);
        return p;
    }();
    return positions;
}

// The joint bind positions of the loaded base mesh; the skeleton's own when none was loaded.
const avatar::JointPositions& BindPositions(const SceneAssemblyContext& ctx) {
    return ctx.bindPositions != nullptr ? *ctx.bindPositions : SkeletonDefaultPositions();
}

// Stands in for an avatar with no entry in avatarShapes, so the pose functions receive deltas in
// every case. Being static, it outlives the reference handed out.
const avatar::JointShapeDeltas& DefaultShapeDeltas() {
    static const avatar::JointShapeDeltas zero{};
    return zero;
}

// Lets AssembleAvatars compute joint matrices for an avatar without a playable animation through
// the same call as for an animated one, at time 0.
const avatar::DecodedAnimation& EmptyAnimation() {
    static const avatar::DecodedAnimation empty{};
    return empty;
}

// The lookup inserts nothing, so a texture that is not uploaded yet yields a null set on each
// frame until the upload stage adds it. Callers choose their own fallback: skip the face, use the
// neutral set or keep the attachment's set.
VkDescriptorSet CachedSet(const SceneGpuCaches& caches, const Uuid& id) {
    const auto found = caches.textureCache.find(id);
    return found == caches.textureCache.end() ? VK_NULL_HANDLE : found->second.textureSet;
}

// The flags only accumulate, so one matching texture on one rigged attachment is enough.
// AssembleAvatars reads slot 0 as head, 1 as upper body, 2 as lower body and 3 as eyes; a channel
// outside 0..3, such as 11, sets nothing.
void MarkBakedSlots(const Uuid& id, bool (&flags)[4]) {
    const int channel = msg::BakedChannelForTexture(id);
    if (channel >= 0 && channel < 4) flags[channel] = true;
}

// The animation state of one avatar, created from the pending list or promoted; the animation
// to pose it with, or null for the bind pose.
const avatar::DecodedAnimation* AnimationOf(SceneAssemblyContext& ctx, ObjectKey key,
                                            const SceneObject& o, float& t) {
    // The function writes t only when it returns an animation, so the caller has to initialise it.
    session::SessionState& state = ctx.state;
    auto& playing = state.avatarMaps.playingAnimations;
    const auto& decoded = state.avatarHandlers.decodedAnimations;
    auto found = playing.find(key);
    // Pending animations are keyed by full id while playing ones use the object key, so an object
    // without a full id cannot be matched. Once a record exists, this branch is not entered again
    // for it.
    if (found == playing.end() && !o.fullId.IsNull()) {
        const auto pending = state.avatarHandlers.pendingAnimations.find(o.fullId);
        if (pending != state.avatarHandlers.pendingAnimations.end() &&
            !pending->second.animations.empty()) {
            const auto& list = pending->second.animations;
            const msg::AnimationEntry* chosen = &list[0];
            for (const msg::AnimationEntry& entry : list) {
                // The highest sequence number wins, and the strict comparison keeps the earlier
                // entry on a tie: of 5, 9, 9 the first 9 is chosen.
                if (entry.sequenceId > chosen->sequenceId) chosen = &entry;
            }
            session::PlayingAnimation record;
            record.current = chosen->animId;
            // The clock starts here even if the asset is not decoded yet. A record made at 10 s
            // whose animation arrives at 12 s therefore begins playing at t = 2.
            record.startTime = ctx.sessionSeconds;
            found = playing.emplace(key, record).first;
            if (!state.viewerAssetUrl.empty()) {
                // Every undecoded entry is requested, not just the chosen one; without an asset
                // URL nothing is queued.
                for (const msg::AnimationEntry& entry : list) {
                    if (decoded.count(entry.animId)) continue;
                    if (!state.assetWorkers.QueueAnimation(entry.animId)) continue;
                    std::cout << "Queued pending animation asset " << entry.animId.ToString()
                              << " (seq=" << entry.sequenceId << ") for localId=" << o.localId
                              << "\n";
                }
            }
        }
    }
    if (found == playing.end()) return nullptr;
    session::PlayingAnimation& record = found->second;
    // The current animation keeps playing until its successor is decoded, so a switch does not
    // drop to the bind pose while loading. Clearing next matters: left set, it would reset
    // startTime each frame and hold t at 0.
    if (!record.next.IsNull() && decoded.count(record.next)) {
        record.current = record.next;
        record.startTime = ctx.sessionSeconds;
        record.next = Uuid();
    }
    // Null here means the record exists but its asset is not decoded; the avatar stays in the bind
    // pose and the lookup is repeated next frame.
    const auto animation = decoded.find(record.current);
    if (animation == decoded.end()) return nullptr;
    t = ctx.sessionSeconds - record.startTime;
    return &animation->second;
}

// Skins one rigged mesh to the avatar's joints: fills a palette shared by all its faces, then adds
// one item per visible face. c0 is the channel of the attachment's default texture, or -1 when
// that was 11.
void RiggedAttachment(SceneAssemblyContext& ctx, FrameLists& lists, const AttachmentRenderItem& a,
                      const RiggedGpuMesh& mesh, const glm::mat4& world,
                      const avatar::JointMatrices& joints, VkDescriptorSet avatarSet, int c0) {
    // The volume matrices do not depend on the avatar, so they are built once and reused by every
    // rigged attachment.
    static const auto volumes = [] {
        std::array<glm::mat4, avatar::kCollisionVolumeCount> m{};
        glm::mat4 raw[avatar::kCollisionVolumeCount];
        session::BuildCollisionVolumeMatrices(raw);
        for (int i = 0; i < avatar::kCollisionVolumeCount; ++i) m[i] = raw[i];
        return m;
    }();
    JointPalette& palette = lists.riggedPalettes.emplace_back();
    palette.fill(glm::mat4(1.0f));
    // Bounds the loop by the shortest of the three. A mesh with 110 joint slots but 108 inverse
    // bind matrices gets 108 computed entries, and the rest stay identity.
    const size_t n =
        std::min({palette.size(), mesh.inverseBindMatrices.size(), mesh.jointSlots.size()});
    for (size_t k = 0; k < n; ++k) {
        const JointSlot& slot = mesh.jointSlots[k];
        glm::mat4 joint;
        if (slot.volume >= 0 && slot.volume < avatar::kCollisionVolumeCount) {
            const int parent = avatar::kCollisionVolumes[slot.volume].joint;
            // A collision volume has no animated joint of its own, so its fixed matrix is applied
            // under its parent joint and follows it.
            joint = joints[parent] * volumes[slot.volume];
        } else {
            const int bone = slot.bone >= 0 && slot.bone < avatar::kJointCount ? slot.bone : 6;
            joint = joints[bone];
        }
        // Read right to left: the inverse bind takes a vertex from the mesh's bind pose into joint
        // space, then the joint matrix places it in the posed avatar.
        palette[k] = joint * mesh.inverseBindMatrices[k];
    }

    const msg::DecodedTextureEntry& te = a.textureEntry;
    // Either the default texture or the first face's texture can mark the mesh as using the head
    // bake; that later drops its other faces on channel 0.
    const bool headBake = c0 == 0 || msg::BakedChannelForTexture(te.textureIds[0]) == 0;
    const bool firstHighU = !mesh.faces.empty() && mesh.faces[0].highU;
    for (const RiggedGpuFace& f : mesh.faces) {
        // The range check has to come before the texture entry is indexed by face number.
        if (f.indexCount == 0 || f.face < 0 || f.face >= msg::kTextureEntryFaces) continue;
        const Uuid& tex = te.textureIds[f.face];
        const float alpha = te.colors[f.face].a;
        if (msg::IsTransparentTextureId(tex) || tex == kHiddenFaceTextureA ||
            tex == kHiddenFaceTextureB || alpha < 0.01f) {
            continue;
        }
        // With five or more faces and a first face of high u, only face 2 can remain, and the next
        // test drops it too if its own u is high. With four faces, just the high-u ones go.
        if (mesh.faces.size() >= 5 && firstHighU && f.face != 2) continue;
        if (f.highU) continue;
        const int ch = msg::BakedChannelForTexture(tex);
        render::RiggedDrawItem item;
        if (ch == 11) {
            const VkDescriptorSet own = CachedSet(ctx.caches, tex);
            // A face with its own texture is left out until that texture is cached, rather than
            // drawn with the avatar's set.
            if (own == VK_NULL_HANDLE) continue;
            item.textureSet = own;
            item.faceIndex = -1.0f;
            item.tint = te.colors[f.face];
        } else {
            if (headBake && ch == 0 && f.face > 0) continue;
            item.textureSet = avatarSet;
            item.faceIndex = static_cast<float>(ch);
            // Only the alpha of the face colour is kept: (0.2, 0.4, 0.6, 0.5) becomes (1, 1, 1,
            // 0.5).
            item.tint = glm::vec4(1.0f, 1.0f, 1.0f, alpha);
        }
        // The avatar's matrix, not the attachment's placed one, because the palette already brings
        // vertices into avatar space.
        item.model = world;
        item.vertexBuffer = f.vertexBuffer.buffer;
        item.indexBuffer = f.indexBuffer.buffer;
        item.indexCount = f.indexCount;
        item.joints = palette.data();
        item.jointCount = 160;
        lists.riggedItems.push_back(item);
    }
}

}  // namespace

void AssembleAvatars(SceneAssemblyContext& ctx, FrameLists& lists) {
    session::SessionState& state = ctx.state;
    const Scene& scene = state.scene;
    const VkDescriptorSet neutral =
        ctx.gpu.renderer != nullptr ? ctx.gpu.renderer->defaultNeutralSet : VK_NULL_HANDLE;
    for (const auto& [key, o] : scene.avatars) {
        VkDescriptorSet avatarSet =
            ctx.gpu.renderer != nullptr ? ctx.gpu.renderer->defaultAvatarSet : VK_NULL_HANDLE;
        const auto body = state.avatarMaps.avatarBodyTextures.find(key);
        if (body != state.avatarMaps.avatarBodyTextures.end() &&
            body->second.descriptorSet != VK_NULL_HANDLE) {
            avatarSet = body->second.descriptorSet;
        }
        const glm::mat4 world = scene.GetAvatarWorldMatrix(key);
        const std::vector<AttachmentRenderItem> attachments =
            scene.BuildAttachmentItems(key, BindPositions(ctx));

        bool meshLoaded = false;
        bool baked[4] = {false, false, false, false};
        for (const AttachmentRenderItem& a : attachments) {
            const bool rigged = ctx.caches.riggedMeshCache.count(a.meshId) != 0;
            meshLoaded |= rigged || ctx.caches.staticMeshCache.count(a.meshId) != 0;
            // Only rigged meshes may hide parts of the base body; a rigid attachment with a baked
            // texture does not.
            if (!rigged) continue;
            MarkBakedSlots(a.defaultTexture, baked);
            for (const Uuid& id : a.textureEntry.textureIds) MarkBakedSlots(id, baked);
        }

        const auto shapeFound = state.avatarMaps.avatarShapes.find(key);
        const avatar::JointShapeDeltas& shape = shapeFound != state.avatarMaps.avatarShapes.end()
                                                    ? shapeFound->second
                                                    : DefaultShapeDeltas();
        float t = 0.0f;
        const avatar::DecodedAnimation* animation = AnimationOf(ctx, key, o, t);

        render::AvatarDrawItem item;
        item.model = world;
        item.textureSet = avatarSet;
        if (animation != nullptr) {
            const avatar::JointMatrices skin =
                avatar::ComputeSkinningMatrices(*animation, t, BindPositions(ctx), shape);
            JointPalette& palette = lists.jointPalettes.emplace_back();
            palette.fill(glm::mat4(1.0f));
            std::copy(skin.begin(), skin.end(), palette.begin());
            item.joints = palette.data();
            item.jointCount = 160;
        }
        // A head attachment hides the base head only once some attachment mesh of this avatar is
        // in a cache, so the avatar is not headless while everything is still loading. A rigged
        // mesh showing channel 0 hides it regardless.
        item.hideHead = (HasHeadAttachment(scene, key) && meshLoaded) || baked[0];
        item.hideUpperBody = baked[1];
        item.hideLowerBody = baked[2];
        item.hideHair = false;
        item.hideEyes = baked[3];
        lists.avatarItems.push_back(item);

        // Plain joint matrices, without the base mesh's inverse binds: each rigged mesh multiplies
        // in its own in RiggedAttachment.
        const avatar::JointMatrices joints = avatar::ComputeJointWorldMatrices(
            animation != nullptr ? *animation : EmptyAnimation(), animation != nullptr ? t : 0.0f,
            SkeletonDefaultPositions(), shape);

        for (const AttachmentRenderItem& a : attachments) {
            const glm::mat4 placed = world * a.modelMatrix;
            if (ctx.gpu.text != nullptr && !a.hoverText.empty() && a.hoverColor.a > 0.01f) {
                // Raises the text from the object's origin by half the length of its model z axis,
                // so an object scaled to 2 m in z has its text 1 m up.
                const glm::vec3 anchor =
                    glm::vec3(placed[3]) +
                    glm::vec3(0, 0, 0.5f * glm::length(glm::vec3(a.modelMatrix[2])));
                lists.hoverTexts.push_back({anchor, a.hoverText, a.hoverColor});
            }
            const int channel = msg::BakedChannelForTexture(a.defaultTexture);
            VkDescriptorSet attachmentSet = avatarSet;
            int c0 = channel;
            // Channel 11 means the attachment's own texture, with the neutral set until it is
            // cached; other channels keep the avatar's set.
            if (channel == 11) {
                attachmentSet = CachedSet(ctx.caches, a.defaultTexture);
                if (attachmentSet == VK_NULL_HANDLE) attachmentSet = neutral;
                c0 = -1;
            }
            // The rigged cache is asked first, so a mesh present in both caches is drawn skinned
            // and not a second time as rigid.
            const auto rigged = ctx.caches.riggedMeshCache.find(a.meshId);
            if (rigged != ctx.caches.riggedMeshCache.end()) {
                RiggedAttachment(ctx, lists, a, rigged->second, world, joints, avatarSet, c0);
                continue;
            }
            const auto rigid = ctx.caches.staticMeshCache.find(a.meshId);
            if (rigid == ctx.caches.staticMeshCache.end()) {
                // The insert succeeds once per mesh id, which keeps this from being logged every
                // frame. A null mesh id is skipped silently.
                if (!a.meshId.IsNull() && ctx.persist.pathDiagNotLoaded.insert(a.meshId).second) {
                    std::cout << "[PathDiag] mesh " << a.meshId.ToString()
                              << " NOT LOADED (neither rigged nor rigid) -- draws nothing\n";
                }
                continue;
            }
            const session::GpuMeshEntry& entry = rigid->second;
            if (ctx.persist.pathDiagRigid.insert(a.meshId).second) {
                std::cout << "[PathDiag] mesh " << a.meshId.ToString()
                          << " drawn RIGID faces=" << entry.faces.size() << " decodedAsRigged="
                          << (entry.rigged ? "YES <<< SHOULD HAVE BEEN SKINNED" : "no") << "\n";
            }
            for (const session::GpuMeshFace& face : entry.faces) {
                if (face.indexCount == 0) continue;
                // A face's own texture takes precedence once cached; until then, or when the face
                // number lies outside the texture entry, the attachment's set is used.
                VkDescriptorSet set = attachmentSet;
                if (face.face >= 0 && face.face < msg::kTextureEntryFaces) {
                    const VkDescriptorSet own =
                        CachedSet(ctx.caches, a.textureEntry.textureIds[face.face]);
                    if (own != VK_NULL_HANDLE) set = own;
                }
                lists.meshItems.push_back(MeshItemOf(placed, set, entry, face));
            }
        }
    }
}

}  // namespace kt::app
