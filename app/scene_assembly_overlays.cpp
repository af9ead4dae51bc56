// The overlay lists of a frame: edit handles, avatar hit boxes, name tags with voice orbs,
// floating hover texts and the user's heads-up-display attachments.

#include <algorithm>
#include <cctype>

#include <glm/gtc/matrix_transform.hpp>

#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "app/scene_routines.h"
#include "render/font_atlas.h"
#include "render/renderer.h"
#include "render/text_pipeline.h"
#include "render/voice_orb_pipeline.h"
#include "session/session_state.h"
#include "session/session_windows.h"
#include "ui/edit_floater.h"
#include "world/gizmo.h"
#include "world/input_state.h"

namespace kt::app {

namespace {

// Gives the null handle when there is no renderer, so item building can still run without one. The
// hit boxes use this set directly, and the heads-up display falls back to it when no texture is
// loaded.
VkDescriptorSet NeutralSet(const SceneAssemblyContext& ctx) {
    return ctx.gpu.renderer != nullptr ? ctx.gpu.renderer->defaultNeutralSet : VK_NULL_HANDLE;
}

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte characters in a
// name pass through untouched.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The own avatar's record, or null when it is not in the scene.
const SceneObject* OwnAvatar(const Scene& scene) {
    // Without this test a null agent id would match an avatar record whose own id is still null.
    if (scene.agentId.IsNull()) return nullptr;
    for (const auto& [key, o] : scene.avatars) {
        // Only a record in region 0 counts; one with the same id under another region index is
        // passed over.
        if (o.regionIndex == 0 && o.fullId == scene.agentId) return &o;
    }
    return nullptr;
}

}  // namespace

// Draws one guide mesh and one handle mesh at the edited object, whose local id is looked up in
// region 0. An id of 0 means nothing is being edited.
void AssembleEditHandles(SceneAssemblyContext& ctx, FrameLists& lists) {
    const uint32_t edit = ctx.state.selection.editLocalId;
    if (edit == 0 || ctx.gpu.vulkan == nullptr || !ctx.gpu.gizmoAvailable) return;
    SceneAssemblyState& p = ctx.persist;
    if (!p.gizmoBuffersBuilt) {
        // Set before the builds, so they are tried once and a failed one is not repeated every
        // frame. The emptiness checks below then decide what can be drawn.
        p.gizmoBuffersBuilt = true;
        session::BuildGizmoBuffers(*ctx.gpu.vulkan, Gizmo::BuildMoveHandles(), p.moveHandles,
                                   "move handles");
        session::BuildGizmoBuffers(*ctx.gpu.vulkan, Gizmo::BuildRotateHandles(), p.rotateHandles,
                                   "rotate handles");
        session::BuildGizmoBuffers(*ctx.gpu.vulkan, Gizmo::BuildAxisGuides(), p.axisGuides,
                                   "axis guides");
    }
    // The Edit window's tool picks the handles; without the window, the move handles.
    const bool rotate = ctx.state.floaters.edit && ctx.state.floaters.edit->gizmoMode == 1;
    const auto& handles = rotate ? p.rotateHandles : p.moveHandles;
    if (handles.empty() || handles[0].indexCount == 0) return;
    const glm::mat4 w = ctx.state.scene.GetObjectWorldMatrix(MakeObjectKey(0, edit));
    // Only the translation column is taken, so the handles stay aligned with the world axes
    // however the object is turned or scaled.
    const glm::vec3 pos(w[3]);
    const float s = GizmoScale(ctx.state.camera.position, pos);
    const glm::mat4 at = glm::translate(glm::mat4(1.0f), pos);
    if (!p.axisGuides.empty()) {
        const session::GizmoGpuMesh& g = p.axisGuides[0];
        // The guides use the unscaled matrix and keep the size they were built with; only the
        // handles are multiplied by `s`.
        lists.gizmoItems.push_back({at, g.vertexBuffer.buffer, g.indexBuffer.buffer, g.indexCount});
    }
    const session::GizmoGpuMesh& h = handles[0];
    lists.gizmoItems.push_back(
        {glm::scale(at, glm::vec3(s)), h.vertexBuffer.buffer, h.indexBuffer.buffer, h.indexCount});
}

// Every avatar in the scene, the own one included, gets an item that points at the same box mesh;
// only the model matrix differs between them.
void AssembleHitBoxes(SceneAssemblyContext& ctx, FrameLists& lists) {
    if (!ctx.hitBoxesVisible || ctx.gpu.vulkan == nullptr) return;
    session::BuildHitBoxMeshes(*ctx.gpu.vulkan, ctx.persist.hitBox);
    const session::HitBoxMesh& box = ctx.persist.hitBox;
    if (box.indexCount == 0) return;
    for (const auto& [key, o] : ctx.state.scene.avatars) {
        render::MeshDrawItem item;
        item.model = ctx.state.scene.GetAvatarWorldMatrix(key);
        item.textureSet = NeutralSet(ctx);
        item.vertexBuffer = box.vertexBuffer.buffer;
        item.indexBuffer = box.indexBuffer.buffer;
        item.indexCount = box.indexCount;
        item.transparent = true;
        lists.meshItems.push_back(item);
    }
}

// Shows the display name with the account name behind it, but only when it adds something: "Jo"
// "Doe" with display name "Star" gives "Star (jo.doe)", and with an empty last name "Star (jo)". A
// null, default, empty or identical display name gives plain "Jo Doe".
std::string NameTagLabel(const std::string& firstName, const std::string& lastName,
                         const DisplayNameInfo* displayName) {
    std::string legacy = firstName;
    if (!lastName.empty()) legacy += " " + lastName;
    if (displayName == nullptr || displayName->isDefault || displayName->displayName.empty() ||
        displayName->displayName == legacy) {
        return legacy;
    }
    std::string user = firstName;
    if (!lastName.empty()) user += "." + lastName;
    return displayName->displayName + " (" + LowerAscii(user) + ")";
}

// Full strength up to 36, then linear down to 0 at 48: a distance of 42 gives 0.5. Beyond 48 the
// result would be negative, so the caller drops those tags before asking.
float NameTagFade(float dist) { return dist > 36.0f ? 1.0f - (dist - 36.0f) / 12.0f : 1.0f; }

// A silent speaker gets a small pale orb of fixed size. A speaking one grows with the level and is
// green below 0.75, then turns towards red. `fade` scales the alpha alone, so the orb fades
// together with its name tag.
void VoiceOrbLook(const SpeakingLevel& state, float fade, float& half, glm::vec4& color) {
    if (!state.speaking) {
        half = 0.055f;
        color = {0.85f, 0.9f, 0.98f, 0.45f * fade};
        return;
    }
    const float level = std::clamp(state.level, 0.0f, 1.0f);
    // The half size runs from 0.075 at level 0 to 0.14 at level 1; the clamp above keeps it in
    // that range.
    half = 0.075f + 0.065f * level;
    if (level < 0.75f) {
        color = {0.15f, 1.0f, 0.25f, 0.95f * fade};
        return;
    }
    // Stretches the levels 0.75 to 1 over 0 to 1. Level 0.875 gives 0.5, an even mix of green and
    // red: (0.575, 0.575, 0.175).
    const float t = (level - 0.75f) * 4.0f;
    const glm::vec3 rgb =
        glm::vec3(0.15f, 1.0f, 0.25f) * (1.0f - t) + glm::vec3(1.0f, 0.15f, 0.1f) * t;
    color = glm::vec4(rgb, 0.98f * fade);
}

// Collects name tags and hover texts into one vertex list and the orbs into another, then uploads
// both for the current frame slot. `lists.hoverTexts` must be filled before this runs, or those
// texts are missing from the frame.
void AssembleNameTags(SceneAssemblyContext& ctx, FrameLists& lists) {
    if (ctx.gpu.text == nullptr || ctx.gpu.font == nullptr) return;
    SceneAssemblyState& p = ctx.persist;
    // The vectors persist between frames and the builders below append to them, so last frame's
    // quads have to go first.
    p.textVertices.clear();
    p.orbVertices.clear();
    const Scene& scene = ctx.state.scene;
    const glm::vec3 camera = ctx.state.camera.position;
    const bool orbiting = ctx.input != nullptr && ctx.input->orbitDrag;
    const bool ownInScene = OwnAvatar(scene) != nullptr;
    for (const auto& [key, o] : scene.avatars) {
        // The own tag is hidden while the camera is dragged around the avatar. The other tags
        // stay.
        if (orbiting && ownInScene && !o.fullId.IsNull() && o.fullId == scene.agentId) continue;
        if (o.firstName.empty() && o.lastName.empty()) continue;
        DisplayNameInfo display;
        bool known = false;
        if (!o.fullId.IsNull()) {
            if (const auto found = ctx.state.displayNames.Find(o.fullId)) {
                display = {found->displayName, found->isDefault};
                known = true;
            } else {
                ctx.state.displayNames.Request(o.fullId);  // once: pending ids are refused
            }
        }
        // Until the display name is known, null is passed and the tag shows the legacy name; a
        // later frame picks up the answer.
        const std::string label = NameTagLabel(o.firstName, o.lastName, known ? &display : nullptr);
        if (label.empty()) continue;
        const glm::vec3 anchor =
            glm::vec3(scene.GetAvatarWorldMatrix(key)[3]) + glm::vec3(0, 0, 1.9f);
        const float dist = glm::length(anchor - camera);
        // At exactly 48 the fade has reached 0, so cutting off here makes no visible jump.
        if (dist > 48.0f) continue;
        const float fade = NameTagFade(dist);
        const std::string text = o.title.empty() ? label : o.title + "\n" + label;
        ctx.gpu.font->BuildTextQuads(text, anchor, 0.28f, 0.10f, {1, 1, 1, fade}, p.textVertices,
                                     {0, 0, 0, 0.55f * fade});
        SpeakingLevel speaking;
        if (ctx.gpu.voiceOrbs != nullptr && !o.fullId.IsNull() && ctx.speaking &&
            ctx.speaking(o.fullId, speaking)) {
            float half = 0.0f;
            glm::vec4 colour(0.0f);
            VoiceOrbLook(speaking, fade, half, colour);
            // A title adds a line to the tag, so the orb is placed higher above the anchor, at
            // 0.705 instead of 0.58.
            render::VoiceOrbPipeline::AppendOrb(anchor, o.title.empty() ? 0.58f : 0.705f, half,
                                                colour, p.orbVertices);
        }
    }
    for (const FloatingText& f : lists.hoverTexts) {
        const float dist = glm::length(f.anchor - camera);
        if (dist > 32.0f) continue;
        float alpha = f.color.a;
        // Fades over the last 8 units before the cut-off at 32: at distance 28 the factor is 0.5.
        // The text's own alpha is multiplied in, so a text that is already transparent stays so.
        if (dist > 24.0f) alpha *= 1.0f - (dist - 24.0f) * 0.125f;
        if (alpha < 0.01f) continue;
        ctx.gpu.font->BuildTextQuads(f.text, f.anchor, 0.12f, 0.09f,
                                     glm::vec4(glm::vec3(f.color), alpha), p.textVertices,
                                     glm::vec4(0.0f));
    }
    if (ctx.gpu.vulkan == nullptr || ctx.gpu.renderer == nullptr) return;
    // The slot's previous frame may still read its vertex region.
    ctx.gpu.renderer->WaitForFrameSlot(*ctx.gpu.vulkan);
    const uint32_t slot = ctx.gpu.renderer->frameIndex;
    // Uploaded even when the list is empty, so that a frame without any text also reaches the
    // pipeline. The slot index is the one just waited for.
    ctx.gpu.text->UploadVertices(*ctx.gpu.vulkan, p.textVertices, slot);
    if (ctx.gpu.voiceOrbs != nullptr) {
        ctx.gpu.voiceOrbs->UploadVertices(*ctx.gpu.vulkan, p.orbVertices, slot);
    }
}

// Anchors on the edges and corners of a unit square around the centre; any point not listed sits
// at the centre. The caller puts x on the world Y axis and y on Z, so point 32 moves by (0, -0.5,
// 0.5).
glm::vec2 HudPointOffset(uint8_t point) {
    switch (point) {
        case 32:
            return {-0.5f, 0.5f};
        case 33:
            return {0.0f, 0.5f};
        case 34:
            return {0.5f, 0.5f};
        case 36:
            return {0.5f, -0.5f};
        case 37:
            return {0.0f, -0.5f};
        case 38:
            return {-0.5f, -0.5f};
        default:
            return {0.0f, 0.0f};
    }
}

// Turns each attachment of the own avatar into one item per drawable face. Mesh attachments only
// use geometry that is already cached, while prims are built here on demand and share the object
// cache's stamp check.
void AssembleHud(SceneAssemblyContext& ctx, FrameLists& lists) {
    const SceneObject* own = OwnAvatar(ctx.state.scene);
    if (own == nullptr) return;
    const SceneGpuCaches& caches = ctx.caches;
    // A texture that is not loaded yet yields the fallback and no alpha, so its face is judged by
    // colour alone until the texture arrives.
    auto faceSet = [&](const Uuid& id, VkDescriptorSet fallback, bool& hasAlpha) {
        const auto found = caches.textureCache.find(id);
        if (found != caches.textureCache.end() && found->second.textureSet != VK_NULL_HANDLE) {
            hasAlpha = found->second.hasAlpha;
            return found->second.textureSet;
        }
        hasAlpha = false;
        return fallback;
    };
    auto& primCache = ctx.state.objectCaches.primMeshCache;
    for (const HudRenderItem& h :
         ctx.state.scene.CollectHudAttachments(MakeObjectKey(0, own->localId))) {
        const glm::vec2 offset = HudPointOffset(h.attachmentPoint);
        const glm::mat4 f =
            glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, offset.x, offset.y)) * h.hudMatrix;
        glm::vec3 clamped = h.scale;
        for (int i = 0; i < 3; ++i) {
            // Written as a negated comparison so that NaN is replaced too, along with zero, tiny
            // and negative sizes.
            if (!(clamped[i] > 0.001f)) clamped[i] = 0.1f;
        }
        VkDescriptorSet defaultSet = NeutralSet(ctx);
        if (!h.defaultTexture.IsNull()) {
            bool unused = false;
            defaultSet = faceSet(h.defaultTexture, defaultSet, unused);
        }
        const session::GpuMeshEntry* entry = nullptr;
        glm::mat4 model = f;
        bool tinted = false;
        if (!h.meshId.IsNull()) {
            const auto found = caches.staticMeshCache.find(h.meshId);
            // The mesh is not there yet or has no faces; the attachment is skipped for this frame
            // and looked up again in the next.
            if (found == caches.staticMeshCache.end() || found->second.faces.empty()) continue;
            entry = &found->second;
            // Cached mesh geometry is shared by id, so size and face colour must come from the
            // item. A prim has both built into its vertices and needs neither.
            model = glm::scale(f, clamped);
            tinted = true;
        } else {
            const ObjectKey key = h.localId;
            // Covers everything the prim's vertices are made from. A change of shape, size,
            // mapping or colour retires the old entry and builds another, while a changed texture
            // id only changes the set chosen below.
            const uint64_t stamp =
                HashCompositeKey(HashRenderState(h.textureEntry), h.volume, h.scale);
            auto found = CurrentEntry(ctx.persist, primCache, key, stamp);
            if (found == primCache.end()) {
                session::GpuMeshEntry built;
                const PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(h.volume), h.scale);
                if (!BuildPrimEntry(ctx.gpu.vulkan, mesh, h.textureEntry, true, stamp, built)) {
                    // Nothing is cached after a failed build, so the next frame tries again. A
                    // prim without faces counts as built and is stored empty.
                    continue;
                }
                found = primCache.emplace(key, std::move(built)).first;
            }
            entry = &found->second;
        }
        for (const session::GpuMeshFace& face : entry->faces) {
            if (face.indexCount == 0) continue;
            render::MeshDrawItem item = MeshItemOf(model, VK_NULL_HANDLE, *entry, face);
            // The face number indexes the texture entry's arrays, so one outside their range gets
            // the default set and the item's default tint and transparency.
            if (face.face >= 0 && face.face < msg::kTextureEntryFaces) {
                bool hasAlpha = false;
                item.textureSet =
                    faceSet(h.textureEntry.textureIds[face.face], defaultSet, hasAlpha);
                const glm::vec4 colour = h.textureEntry.colors[face.face];
                // Alpha from 0.95 up counts as opaque unless the texture itself has alpha.
                item.transparent = colour.a < 0.95f || hasAlpha;
                if (tinted) item.tint = colour;
            } else {
                item.textureSet = defaultSet;
            }
            lists.hudItems.push_back(item);
        }
    }
}

}  // namespace kt::app
