/*
 * Turns the clicks, keys and pointer position held in the loop's InputState into picks against the
 * scene, and the picks into grab and selection messages, a camera focus, a pie menu or a cursor
 * shape. Clicks and hovering try the own avatar's heads-up prims before the world, except for the
 * right click, which picks the world alone. DismissPieMenu has to run before RunPickingStage: the
 * latter clears the left click, and a menu it has just opened would otherwise be hidden by the
 * same right click.
 */
#include "app/picking_stage.h"

#include <cmath>
#include <iostream>
#include <set>

#include "app/graphics.h"
#include "app/scene_routines.h"
#include "render/window.h"
#include "session/session_state.h"
#include "ui/chat_floater.h"
#include "ui/edit_floater.h"
#include "ui/pie_menu.h"
#include "ui/ui_manager.h"

#include "rml/core.h"

namespace kt::app {

namespace {

const char* Bit(bool value) { return value ? "1" : "0"; }

std::string Short(const Uuid& id) { return id.ToString().substr(0, 8); }

// The render-list entry of a local id in the root region; null when absent.
const RenderItem* FindRenderItem(const Scene& scene, ObjectKey key) {
    // Linear scan over the whole key, region part included. The returned pointer refers into the
    // render list, so it must not be kept once that list changes.
    for (const RenderItem& item : scene.renderList.Items()) {
        if (item.compoundId == key) return &item;
    }
    return nullptr;
}

// The upper 32 bits hold the region, with 0 for the root region: key 0x0000000200000007 gives
// region 2.
uint32_t RegionOfKey(ObjectKey key) { return static_cast<uint32_t>(key >> 32); }

}  // namespace

MeshLookup DecodedMeshLookup(LoopState& loop) {
    // The look-up captures a pointer to the loop's map, not a copy, so it must not outlive the
    // loop. It returns null for a mesh that has not been decoded.
    const std::map<Uuid, avatar::DecodedMesh>* meshes = &loop.caches.decodedMeshes;
    return [meshes](const Uuid& id) -> const avatar::DecodedMesh* {
        auto it = meshes->find(id);
        return it == meshes->end() ? nullptr : &it->second;
    };
}

// Avatar hits return early, with the root and flag fields left at their defaults. Object hits go
// on to resolve the linkset root and the money flags, and only they write the [Pay] line.
session::PieTarget MakePieTarget(const Scene& scene, const PickResult& hit,
                                 const std::map<Uuid, msg::ObjectPropertiesMsg>& properties,
                                 const Uuid& agentId, const std::string& ownName,
                                 std::ostream& log) {
    session::PieTarget target;
    target.isAvatar = hit.isAvatar;
    target.localId = hit.localId;
    target.objectId = hit.objectId;
    target.surface = MakeGrabSurfaceInfo(hit);
    target.payName = "this object";
    if (hit.isAvatar) {
        const auto record = scene.avatars.find(hit.key);
        const SceneObject* avatar = record == scene.avatars.end() ? nullptr : &record->second;
        target.profileId = hit.objectId;
        // The id falls back from the hit to the scene record and then to the agent itself, so an
        // avatar hit without any id is treated as the own avatar.
        if (target.profileId.IsNull() && avatar) target.profileId = avatar->fullId;
        if (target.profileId.IsNull()) target.profileId = agentId;
        if (avatar && (!avatar->firstName.empty() || !avatar->lastName.empty())) {
            target.profileName = avatar->firstName + " " + avatar->lastName;
        }
        // The own name is used only when the scene record gave no name and the id is the agent's.
        if (target.profileName.empty() && target.profileId == agentId) {
            target.profileName = ownName;
        }
        if (avatar) {
            const std::string name = avatar->firstName + " " + avatar->lastName;
            // Two empty names join to a single space, in which case the default pay name stays.
            if (name != " ") target.payName = name;
        }
        if (target.objectId.IsNull()) target.objectId = target.profileId;
        return target;
    }
    target.profileId = hit.ownerId;
    if (hit.localId != 0) {
        const ObjectRef root = scene.GetLinksetRoot(hit.key);
        // A root local id of 0 means no root was found, and the hit object then stands as its own
        // root. Both fields test the same id, so they always describe the same object.
        target.rootLocalId = root.localId != 0 ? root.localId : hit.localId;
        target.rootObjectId = root.localId != 0 ? root.fullId : hit.objectId;
        // rootOwnerMask is filled only together with rootPropertiesCached, so the flag must be
        // checked before the mask is relied on.
        if (auto it = properties.find(target.rootObjectId); it != properties.end()) {
            target.rootPropertiesCached = true;
            target.rootOwnerMask = it->second.ownerMask;
        }
    }
    // An object missing from the render list gets flags of 0 and so counts as not taking money.
    // The parent is found by its full key, which keeps the search within the right region.
    const RenderItem* item = FindRenderItem(scene, hit.key);
    const RenderItem* parent =
        item && item->parentLocalId != 0 ? FindRenderItem(scene, item->parentKey) : nullptr;
    target.updateFlags = item ? item->updateFlags : 0;
    target.parentUpdateFlags = parent ? parent->updateFlags : 0;
    const bool takesMoney = (target.updateFlags & session::kObjectFlagTakesMoney) != 0;
    const bool parentTakesMoney = (target.parentUpdateFlags & session::kObjectFlagTakesMoney) != 0;
    log << "[Pay] localId=" << hit.localId << " takesMoney=" << Bit(takesMoney)
        << " parent=" << (item ? item->parentLocalId : 0)
        << " parentTakesMoney=" << Bit(parentTakesMoney) << "\n";
    // A child prim can be paid through its parent's flag, but the name shown is that of the prim
    // hit. Without cached properties or with an empty name it stays "this object".
    if (takesMoney || parentTakesMoney) {
        if (auto it = properties.find(hit.objectId);
            it != properties.end() && !it->second.name.empty()) {
            target.payName = it->second.name;
        }
    }
    return target;
}

void LogFaceInspection(LoopState& loop, const PickResult& hit, std::ostream& log) {
    const Scene& scene = loop.session.scene;
    const RenderItem* item = FindRenderItem(scene, hit.key);
    if (!item) return;
    const msg::DecodedTextureEntry& te = item->textureEntry;
    // A set, so a texture repeated over several faces is listed once: six faces using two textures
    // log a count of 2.
    std::set<Uuid> distinct(te.textureIds.begin(), te.textureIds.end());
    log << "[Pick] meshId=" << item->meshId.ToString() << " (null=" << Bit(item->meshId.IsNull())
        << ") distinctTexCount=" << distinct.size() << "\n";
    for (const Uuid& id : distinct) log << "  texId=" << id.ToString() << "\n";
    const int face = hit.faceIndex;
    // Hits without a usable face stop here. The colours, shininess and other per-face values below
    // are indexed with the same face, so they must be at least as long as textureIds.
    if (face < 0 || face >= static_cast<int>(te.textureIds.size())) return;
    log << "[FaceInspect] localId=" << hit.localId << " face=" << face << " uv=(" << hit.uv.x << ","
        << hit.uv.y << ")\n";
    const Uuid& textureId = te.textureIds[face];
    log << "  texture   = " << textureId.ToString();
    auto cached = loop.caches.textureCache.find(textureId);
    // A cache entry can exist without an image, and that is reported as not loaded too.
    if (cached != loop.caches.textureCache.end() && cached->second.texture.image) {
        log << "  [LOADED " << cached->second.texture.width << "x" << cached->second.texture.height
            << (cached->second.hasAlpha ? " alpha]" : "]");
    } else {
        log << "  [NOT LOADED]";
    }
    log << "\n";
    const glm::vec4& c = te.colors[face];
    log << "  colour    = linear(" << c.r << "," << c.g << "," << c.b << ")  srgb("
        << LinearToSrgb(c.r) << "," << LinearToSrgb(c.g) << "," << LinearToSrgb(c.b)
        << ")  alpha=" << c.a << "\n";
    log << "  shiny     = " << int(te.shiny[face]) << "  fullbright=" << Bit(te.fullbright[face])
        << "  glow=" << te.glow[face] << "  bump=" << int(te.bump[face])
        << "  media=" << Bit(te.media[face]) << "\n";
    log << "  uvxform   = repeat(" << te.repeatsS[face] << "," << te.repeatsT[face] << ")  offset("
        << te.offsetsS[face] << "," << te.offsetsT[face] << ")  rot=" << te.rotations[face]
        << "  mapping=" << int(te.texgen[face]) << "\n";
    const Uuid& material = te.materialIds[face];
    if (material.IsNull()) {
        log << "  material  = none (legacy shiny only)\n";
    } else {
        // describeMaterial may be unset. That gives an empty text, which is logged the same way as
        // a material it cannot describe.
        const std::string details =
            loop.describeMaterial ? loop.describeMaterial(material) : std::string();
        if (details.empty()) {
            log << "  material  = " << material.ToString() << "  [NOT IN CACHE]\n";
        } else {
            log << "  material  = " << material.ToString() << "\n" << details;
        }
    }
    if (item->meshId.IsNull()) {
        log << "  geometry  = parametric prim / sculpt\n";
    } else {
        auto decoded = loop.caches.decodedMeshes.find(item->meshId);
        const avatar::DecodedMesh* mesh =
            decoded == loop.caches.decodedMeshes.end() ? nullptr : &decoded->second;
        log << "  geometry  = mesh " << Short(item->meshId)
            << (!mesh          ? "  [NOT DECODED]"
                : mesh->rigged ? "  [RIGGED -> bind pose]"
                               : "  [static]")
            << "\n";
    }
}

void DismissPieMenu(LoopState& loop) {
    ui::PieMenu* pie = loop.session.floaters.pieMenu.get();
    // The click flags are left as they are, so the click that closes the menu still reaches the
    // picking stage. A right click can therefore close the menu and open it again at the new
    // point.
    if (pie && pie->IsVisible() && (loop.input.leftClick || loop.input.rightClick)) pie->Hide();
}

namespace {

// The own avatar's heads-up prims under a window point, in the HUD viewport (the whole window).
PickResult PickHud(LoopState& loop, int x, int y) {
    const ViewportRect view = MakeViewportRect(loop.drawableWidth, loop.drawableHeight);
    return PickHudObject(loop.session.scene, loop.ownAvatarLocalId, x, y, loop.drawableWidth,
                         loop.drawableHeight, DecodedMeshLookup(loop), view.x, view.y, view.width,
                         view.height);
}

// The order of the tests decides what a click does: a heads-up hit ends it, then Ctrl moves the
// focus, then distance and region limit what may be touched.
void LeftClick(LoopState& loop) {
    session::SessionState& s = loop.session;
    InputState& input = loop.input;
    if (loop.ownAvatarPresent) {
        // A heads-up hit returns before the Ctrl test, so Ctrl+click on a heads-up prim touches it
        // and leaves the camera alone.
        const PickResult hud = PickHud(loop, input.clickX, input.clickY);
        if (hud.hit) {
            std::cout << "[Pick] HUD localId=" << hud.localId << "\n";
            s.rootCircuit.SendObjectGrab(hud.localId, MakeGrabSurfaceInfo(hud));
            return;
        }
    }
    const PickResult hit =
        PickWorldObject(s.scene, s.camera, input.clickX, input.clickY, loop.drawableWidth,
                        loop.drawableHeight, DecodedMeshLookup(loop), 0.0f, false);
    if (!hit.hit) return;
    std::cout << "[Pick] localId=" << hit.localId << " isAvatar=" << Bit(hit.isAvatar) << "\n";
    if (!hit.isAvatar) LogFaceInspection(loop, hit, std::cout);
    // Comes before the distance and region tests, so far objects, neighbour regions' objects and
    // avatars can all become the focus. No grab is sent.
    if (input.ctrl) {
        s.camera.focusPoint = hit.position;
        s.camera.hasFocus = true;
        return;
    }
    // Tested after the pick so that inspection and focusing work at longer range. A hit at exactly
    // 64 is not touched, and the negated comparison also turns away a distance that is not a
    // number.
    if (!(glm::length(hit.position - s.camera.position) < kTouchDistance)) return;
    // Only the root region's objects are touched: a neighbour's local id means another object
    // to the root simulator.
    if (RegionOfKey(hit.key) != 0) {
        std::cout << "[Pick] localId=" << hit.localId << " is in a neighbour region\n";
        return;
    }
    // The media handler is asked only for a hit with a known face. When it accepts the click, the
    // click is recorded, and the grab below is sent either way.
    if (hit.faceIndex >= 0 && loop.primMediaClick &&
        loop.primMediaClick(hit.objectId, hit.faceIndex, hit.uv)) {
        loop.lastMoapClick = MoapClick{hit.objectId, hit.localId, hit.faceIndex, hit.position};
        std::cout << "[Moap] click localId=" << hit.localId << " face " << hit.faceIndex << " uv=("
                  << hit.uv.x << "," << hit.uv.y << ")\n";
    }
    s.rootCircuit.SendObjectGrab(hit.localId, MakeGrabSurfaceInfo(hit));
}

// Needs a pie menu to exist, which RunPickingStage checks before calling. A miss or a neighbour
// region's object leaves the selection and the editor as they were.
void RightClick(LoopState& loop) {
    session::SessionState& s = loop.session;
    const InputState& input = loop.input;
    session::SelectionState& sel = s.selection;
    const PickResult hit =
        PickWorldObject(s.scene, s.camera, input.clickX, input.clickY, loop.drawableWidth,
                        loop.drawableHeight, DecodedMeshLookup(loop), 0.0f, false);
    std::cout << "[RightClick] Hit found=" << Bit(hit.hit) << " isAvatar=" << Bit(hit.isAvatar)
              << " localId=" << hit.localId << " fullId=" << hit.objectId.ToString()
              << " ownerId=" << hit.ownerId.ToString() << "\n";
    if (!hit.hit) return;
    if (RegionOfKey(hit.key) != 0) {
        std::cout << "[RightClick] localId=" << hit.localId << " is in a neighbour region\n";
        return;
    }
    // An avatar is stored as 0, meaning no object, so right-clicking one also clears an earlier
    // object selection below.
    sel.pieTargetLocalId = hit.isAvatar ? 0 : hit.localId;
    // The editor stays open only while the clicked object is the one being edited.
    if (sel.editLocalId != 0 && sel.editLocalId != sel.pieTargetLocalId) {
        sel.editLocalId = 0;
        sel.editObjectId = Uuid();
        if (loop.session.floaters.edit && loop.session.floaters.edit->IsVisible())
            loop.session.floaters.edit->Hide();
    }
    // Right-clicking the selected object again sends nothing. With 12 selected, a click on 15
    // deselects 12 and then selects 15, while a click on an avatar only deselects 12.
    if (sel.pieTargetLocalId != sel.selectedLocalId) {
        if (sel.selectedLocalId != 0) s.rootCircuit.SendObjectDeselect(sel.selectedLocalId);
        if (sel.pieTargetLocalId != 0) s.rootCircuit.SendObjectSelect(sel.pieTargetLocalId);
        sel.selectedLocalId = sel.pieTargetLocalId;
    }
    const LoginResponse& me = s.loginResponse;
    // The target holds the properties as cached at the moment of the click.
    const session::PieTarget target =
        MakePieTarget(s.scene, hit, s.objectPropertiesCache.Items(), me.agentId,
                      me.firstName + " " + me.lastName, std::cout);
    ui::EditFloater* editor = loop.session.floaters.edit.get();
    const auto* properties = &s.objectPropertiesCache;
    // Runs later, when the edit action calls it, so it looks the properties up again and finds any
    // that arrived after the click. It holds plain pointers to the editor and the cache, so both
    // must outlive the menu's actions.
    session::OpenEditorFn openEditor = [editor, properties](uint32_t rootLocalId,
                                                            const Uuid& rootId) {
        if (!editor) return;
        editor->OpenForObject(rootLocalId, rootId);
        if (auto it = properties->find(rootId); it != properties->end()) {
            editor->SetObjectProperties(it->second);
        }
    };
    session::PieActions actions = session::BuildPieActions(
        target, s.rootCircuit, sel, loop.session.floaters.pay.get(), std::move(openEditor));
    s.floaters.pieMenu->ShowAt(input.clickX, input.clickY, std::move(actions.touch),
                               std::move(actions.sit), std::move(actions.profile),
                               std::move(actions.edit), std::move(actions.pay));
}

}  // namespace

void RunPickingStage(LoopState& loop) {
    session::SessionState& s = loop.session;
    InputState& input = loop.input;
    if (input.leftClick && !input.alt) LeftClick(loop);
    // Cleared even when Alt kept the click from being handled, so that it is not acted on in a
    // later frame.
    input.leftClick = false;
    if (input.rightClick && s.floaters.pieMenu) RightClick(loop);
    if (input.toggleHitBoxes) {
        // The key flags are one-shot requests and are cleared as they are taken. Otherwise the
        // boxes would flip on every frame.
        input.toggleHitBoxes = false;
        loop.hitBoxesVisible = !loop.hitBoxesVisible;
        std::cout << "[Debug] Avatar Hitboxes: "
                  << (loop.hitBoxesVisible ? "ENABLED (Ctrl+Shift+B)" : "DISABLED") << "\n";
    }
    if (input.focusChat) {
        input.focusChat = false;
        // A visible chat window takes the focus first. The quick chat field is the fallback, and
        // without either the key does nothing.
        if (loop.session.floaters.chat && loop.session.floaters.chat->IsVisible()) {
            loop.session.floaters.chat->FocusInput();
        } else if (s.hudDocument) {
            if (Rml::Element* field = s.hudDocument->GetElementById("quick-chat-input")) {
                field->Focus();
            }
        }
    }
}

int UpdateHoverCursor(LoopState& loop) {
    session::SessionState& s = loop.session;
    const InputState& input = loop.input;
    int kind = 0;
    const bool overUi = loop.ui && loop.ui->IsMouseOverUi();
    // No pick is made while orbiting, over the interface or with a drawable side of 0, and the
    // cursor is then the arrow.
    if (!input.orbitDrag && !overUi && loop.drawableWidth > 0 && loop.drawableHeight > 0) {
        if (loop.ownAvatarPresent) {
            const PickResult hud = PickHud(loop, input.mouseX, input.mouseY);
            if (hud.hit && s.scene.IsTouchable(hud.key)) kind = 1;
        }
        // The world is picked only if no touchable heads-up prim was found. The reach is shorter
        // than a click's, so an object 40 away can be touched although the cursor stays an arrow.
        if (kind == 0) {
            const PickResult hit =
                PickWorldObject(s.scene, s.camera, input.mouseX, input.mouseY, loop.drawableWidth,
                                loop.drawableHeight, DecodedMeshLookup(loop), kHoverDistance, true);
            if (hit.hit && !hit.isAvatar && s.scene.IsTouchable(hit.key)) kind = 1;
        }
    }
    // Without graphics no cursor is set, but the kind is still worked out and returned.
    if (loop.graphics) render::Window::SetCursor(kind);
    return kind;
}

}  // namespace kt::app
