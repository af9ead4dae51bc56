/*
 * Lets the mouse drag the edit handles and sends the resulting position or rotation through the
 * root circuit. RunGizmoStage works as a small state machine: activeAxis is -1 when idle and 0 to
 * 2 during a drag. The grab stores the starting pose and parameter, and each later frame works out
 * the whole change from that start, so rounding errors do not build up. LeaveEdit ends editing
 * through the edit window when it is visible, and otherwise clears the selection itself.
 */
#include "app/gizmo_stage.h"

#include <cmath>
#include <iostream>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "session/session_state.h"
#include "ui/edit_floater.h"
#include "world/gizmo.h"

namespace kt::app {

namespace {

glm::vec3 AxisVector(int axis) {
    glm::vec3 v(0.0f);
    v[axis] = 1.0f;
    return v;
}

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Finite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Whether the edited local id still names the object edit started on.
bool EditedObjectPresent(const session::SessionState& s) {
    auto it = s.scene.objects.find(MakeObjectKey(0, s.selection.editLocalId));
    if (it == s.scene.objects.end()) return false;
    // With no recorded object id there is nothing to compare, so finding the local id is enough.
    return s.selection.editObjectId.IsNull() || it->second.fullId == s.selection.editObjectId;
}

}  // namespace

void LeaveEdit(LoopState& loop) {
    session::SessionState& s = loop.session;
    session::SelectionState& sel = s.selection;
    if (sel.editLocalId != 0) {
        std::cout << "[Edit] leaving edit for localId=" << sel.editLocalId << "\n";
    }
    if (loop.session.floaters.edit && loop.session.floaters.edit->IsVisible()) {
        loop.session.floaters.edit->Hide();
        return;
    }
    sel.editLocalId = 0;
    sel.editObjectId = Uuid();
    // The deselect message needs the id, so it is sent before the field is cleared.
    if (sel.selectedLocalId != 0) {
        s.rootCircuit.SendObjectDeselect(sel.selectedLocalId);
        sel.selectedLocalId = 0;
    }
    sel.pieTargetLocalId = 0;
}

void RunGizmoStage(LoopState& loop) {
    session::SessionState& s = loop.session;
    GizmoDragState& drag = loop.gizmo;
    InputState& input = loop.input;
    if (s.selection.editLocalId != 0 && !EditedObjectPresent(s)) {
        drag.activeAxis = -1;
        LeaveEdit(loop);
        // Whether or not an editor's close callback ran, nothing more goes to that id.
        s.selection.editLocalId = 0;
        s.selection.editObjectId = Uuid();
        return;
    }
    const uint32_t editId = s.selection.editLocalId;
    // Losing the edited object or its handles also ends a drag, so a later grab starts afresh.
    if (editId == 0 || !loop.moveHandlesBuilt) {
        drag.activeAxis = -1;
        return;
    }
    const Camera& camera = s.camera;
    const float width = static_cast<float>(loop.drawableWidth);
    const float height = static_cast<float>(loop.drawableHeight);
    // A zero height would divide by zero, so the aspect falls back to 1.
    const float aspect = loop.drawableHeight < 1 ? 1.0f : width / height;
    const glm::mat4 viewProj = camera.GetProjection(aspect) * camera.GetView();
    const glm::mat4 world = s.scene.GetObjectWorldMatrix(MakeObjectKey(0, editId));
    const glm::vec3 p(world[3]);
    const float scale = GizmoScale(camera.position, p);

    if (drag.activeAxis < 0) {
        // Alt-click is left to the camera, which uses it to set its focus.
        if (!input.leftClick || input.alt) return;
        glm::vec3 o, d;
        if (!ScreenPointToRay(viewProj, static_cast<float>(input.clickX),
                              static_cast<float>(input.clickY), width, height, o, d)) {
            return;
        }
        // Moves the ray into the handles' own unscaled space. Only the origin is divided, so
        // distances shrink with it: at scale 2, a handle 6 units away is hit at t = 3. All three
        // axes share the scale, so their t values can be compared directly.
        const glm::vec3 localOrigin = (o - p) / scale;
        // Mode 1 tests the rotate rings and any other value the move arrows; without an edit
        // window the arrows are used.
        const int mode = loop.session.floaters.edit ? loop.session.floaters.edit->gizmoMode : 0;
        int best = -1;
        float bestT = 0.0f;
        glm::vec3 bestHit(0.0f);
        for (int axis = 0; axis < 3; ++axis) {
            float t = 0.0f;
            glm::vec3 hit(0.0f);
            bool hitAxis = false;
            if (mode == 1) {
                hitAxis = Gizmo::RayHitsRing(axis, localOrigin, d, t, hit);
            } else {
                glm::vec3 mn, mx;
                GizmoHandleBounds(axis, mn, mx);
                hitAxis = RayAabbIntersect(localOrigin, d, mn, mx, t);
            }
            // Where handles overlap on screen, the one nearest along the ray wins; on an equal
            // distance the lower axis stays.
            if (hitAxis && (best < 0 || t < bestT)) {
                best = axis;
                bestT = t;
                bestHit = hit;
            }
        }
        if (best < 0) return;
        if (mode == 1) {
            drag.activeAxis = best;
            drag.rotating = true;
            drag.startRotation = glm::quat_cast(glm::mat3(world));
            drag.startAngle = Gizmo::RingAngle(best, bestHit);
            std::cout << "[Gizmo] grab rotate axis " << best << "\n";
            // Consumes the click, so code that reads this input later in the frame does not act on
            // it too.
            input.leftClick = false;
        } else {
            float t = 0.0f;
            // If no closest point can be found, no drag begins and the click is left unconsumed.
            if (!ClosestPointOnAxis(o, d, p, AxisVector(best), t)) return;
            drag.activeAxis = best;
            drag.rotating = false;
            drag.startPosition = p;
            drag.startParameter = t;
            std::cout << "[Gizmo] grab move axis " << best << "\n";
            input.leftClick = false;
        }
        return;
    }

    if (!input.leftHeld) {
        std::cout << "[Gizmo] release axis " << drag.activeAxis << "\n";
        drag.activeAxis = -1;
        return;
    }
    glm::vec3 o, d;
    if (!ScreenPointToRay(viewProj, static_cast<float>(input.mouseX),
                          static_cast<float>(input.mouseY), width, height, o, d)) {
        return;
    }
    const glm::vec3 axis = AxisVector(drag.activeAxis);
    if (drag.rotating) {
        float t = 0.0f;
        glm::vec3 hit(0.0f);
        if (!Gizmo::RayAxisPlane(drag.activeAxis, (o - p) / scale, d, t, hit)) return;
        const float delta = Gizmo::RingAngle(drag.activeAxis, hit) - drag.startAngle;
        // Grabbed at 0.2 rad and now at 0.7 rad, the object turns by 0.5 rad from its starting
        // rotation. Multiplying on the left makes the turn about the world axis, not the object's
        // own.
        glm::quat rotation = glm::angleAxis(delta, axis) * drag.startRotation;
        const float length = glm::length(rotation);
        // A zero or non-finite length cannot be normalised, so the identity rotation stands in for
        // it.
        rotation = length > 0.0f && std::isfinite(length) ? rotation / length
                                                          : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        if (!Finite(rotation)) return;
        s.rootCircuit.SendMultipleObjectUpdate(editId, kUpdateRotation, glm::vec3(0.0f), rotation,
                                               glm::vec3(0.0f));
    } else {
        float t = 0.0f;
        // Measured from the stored start, not from p, because p shifts as the object moves and t
        // would no longer compare with startParameter. Starting at x = 10 with parameter 0.3, a t
        // of 1.8 gives x = 11.5.
        if (!ClosestPointOnAxis(o, d, drag.startPosition, axis, t)) return;
        const glm::vec3 position = drag.startPosition + axis * (t - drag.startParameter);
        if (!Finite(position)) return;
        s.rootCircuit.SendMultipleObjectUpdate(editId, kUpdatePosition, position,
                                               glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f));
    }
}

}  // namespace kt::app
