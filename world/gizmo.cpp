/*
 * Builds the handle meshes axis by axis into one shared vertex and index list, recording each
 * axis's index range, and does the ray maths for picking and dragging them. The ring tests and the
 * arrow bounds use the handles' local frame, centred on the origin and unscaled, so a world ray
 * has to be brought into that frame before it is tested. The sizes used for drawing and for
 * picking are separate constants and have to be kept in step by hand.
 */
#include "world/gizmo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace kt {

namespace {

const glm::vec4 kHandleColours[3] = {
    {0.9f, 0.22f, 0.22f, 1.0f}, {0.3f, 0.85f, 0.3f, 1.0f}, {0.3f, 0.45f, 0.95f, 1.0f}};
const glm::vec4 kGuideColours[3] = {
    {0.9f, 0.25f, 0.25f, 0.35f}, {0.3f, 0.85f, 0.3f, 0.35f}, {0.35f, 0.5f, 0.95f, 0.35f}};

glm::vec3 Unit(int axis) {
    glm::vec3 v(0.0f);
    v[axis] = 1.0f;
    return v;
}

void PushVertex(GizmoMesh& mesh, const glm::vec3& position, const glm::vec3& normal,
                const glm::vec4& colour) {
    MeshVertex v;
    v.position = position;
    v.normal = normal;
    v.color = colour;
    mesh.vertices.push_back(v);
}

// One box per axis, from `lo` to `hi` along it and `half` across.
GizmoMesh BuildAxisBoxes(float lo, float hi, float half, const glm::vec4 (&colours)[3]) {
    GizmoMesh mesh;
    for (int axis = 0; axis < 3; ++axis) {
        // The two cross axes keep this symmetric extent; only the handle's own axis is overwritten
        // below.
        glm::vec3 min(-half), max(half);
        min[axis] = lo;
        max[axis] = hi;
        mesh.firstIndex[axis] = int32_t(mesh.indices.size());
        Gizmo::AppendBox(mesh, min, max, colours[axis]);
        mesh.indexCount[axis] = int32_t(mesh.indices.size()) - mesh.firstIndex[axis];
    }
    return mesh;
}

}  // namespace

void Gizmo::AppendBox(GizmoMesh& mesh, const glm::vec3& min, const glm::vec3& max,
                      const glm::vec4& colour) {
    const glm::vec3 c[8] = {{min.x, min.y, min.z}, {max.x, min.y, min.z}, {max.x, max.y, min.z},
                            {min.x, max.y, min.z}, {min.x, min.y, max.z}, {max.x, min.y, max.z},
                            {max.x, max.y, max.z}, {min.x, max.y, max.z}};
    struct Face {
        int corners[4];
        glm::vec3 normal;
    };
    // Each face lists its corners counter-clockwise as seen from outside, matching its normal.
    // Corners are not shared between faces, because each copy carries its own face's normal.
    const Face faces[6] = {{{0, 3, 2, 1}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, 1}},
                           {{0, 1, 5, 4}, {0, -1, 0}}, {{3, 7, 6, 2}, {0, 1, 0}},
                           {{0, 4, 7, 3}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 0, 0}}};
    for (const Face& f : faces) {
        const uint32_t b = uint32_t(mesh.vertices.size());
        for (int corner : f.corners) PushVertex(mesh, c[corner], f.normal, colour);
        for (uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) mesh.indices.push_back(i);
    }
}

// The box starts 0.06 from the centre, where the half width of the other arrows ends, so the three
// do not overlap along their length. GizmoHandleBounds repeats these numbers for picking.
GizmoMesh Gizmo::BuildMoveHandles() { return BuildAxisBoxes(0.06f, 1.0f, 0.06f, kHandleColours); }

GizmoMesh Gizmo::BuildAxisGuides() {
    return BuildAxisBoxes(-256.0f, 256.0f, 0.012f, kGuideColours);
}

GizmoMesh Gizmo::BuildRotateHandles() {
    GizmoMesh mesh;
    for (int axis = 0; axis < 3; ++axis) {
        // The next two axes in cyclic order, so that a cross b points along +n. For Y they are Z
        // and X. RingAngle uses the same pair, so its angle equals the theta used here.
        const int a = (axis + 1) % 3;
        const int b = (axis + 2) % 3;
        const glm::vec3 n = Unit(axis);
        auto point = [&](float radius, float theta) {
            glm::vec3 p(0.0f);
            p[a] = radius * std::cos(theta);
            p[b] = radius * std::sin(theta);
            return p;
        };
        mesh.firstIndex[axis] = int32_t(mesh.indices.size());
        for (int j = 0; j < 48; ++j) {
            const float t0 = 2.0f * std::numbers::pi_v<float> * float(j) / 48.0f;
            const float t1 = 2.0f * std::numbers::pi_v<float> * float(j + 1) / 48.0f;
            // The drawn band runs from 0.94 to 1.06, narrower than the 0.85 to 1.15 that
            // RayHitsRing accepts, which makes the ring easier to grab.
            const glm::vec3 quad[4] = {point(0.94f, t0), point(1.06f, t0), point(1.06f, t1),
                                       point(0.94f, t1)};
            // Front side (normal +n, counter-clockwise seen from +n), then the back side.
            uint32_t base = uint32_t(mesh.vertices.size());
            for (const glm::vec3& p : quad) PushVertex(mesh, p, n, kHandleColours[axis]);
            for (uint32_t i : {base, base + 1, base + 2, base, base + 2, base + 3})
                mesh.indices.push_back(i);
            base = uint32_t(mesh.vertices.size());
            for (const glm::vec3& p : quad) PushVertex(mesh, p, -n, kHandleColours[axis]);
            // Swapping two corners of each triangle reverses the winding, so this copy faces -n
            // and the ring can be seen from both sides under back-face culling.
            for (uint32_t i : {base, base + 2, base + 1, base, base + 3, base + 2})
                mesh.indices.push_back(i);
        }
        mesh.indexCount[axis] = int32_t(mesh.indices.size()) - mesh.firstIndex[axis];
    }
    return mesh;
}

float Gizmo::RingAngle(int axis, const glm::vec3& point) {
    // For Z this is atan2(y, x), so (0, 1, 0) gives pi / 2. The result jumps between pi and -pi on
    // the negative first axis, which matters when two angles are subtracted.
    return std::atan2(point[(axis + 2) % 3], point[(axis + 1) % 3]);
}

bool Gizmo::RayAxisPlane(int axis, const glm::vec3& origin, const glm::vec3& direction, float& t,
                         glm::vec3& hit) {
    if (axis < 0 || axis > 2) return false;
    const float d = direction[axis];
    // A ray almost parallel to the plane would divide by nearly zero and put the hit arbitrarily
    // far away.
    if (std::fabs(d) < 1e-6f) return false;
    const float along = -origin[axis] / d;
    if (along < 0.0f) return false;
    t = along;
    hit = origin + along * direction;
    return true;
}

bool Gizmo::RayHitsRing(int axis, const glm::vec3& origin, const glm::vec3& direction, float& t,
                        glm::vec3& hit) {
    if (!RayAxisPlane(axis, origin, direction, t, hit)) return false;
    const float r = glm::length(hit);
    return r >= 0.85f && r <= 1.15f;
}

void GizmoHandleBounds(int axis, glm::vec3& min, glm::vec3& max) {
    min = glm::vec3(-0.06f);
    max = glm::vec3(0.06f);
    // An axis outside 0 to 2 leaves a small cube around the centre instead of an arrow.
    if (axis < 0 || axis > 2) return;
    min[axis] = 0.06f;
    max[axis] = 1.0f;
}

float GizmoScale(const glm::vec3& cameraPosition, const glm::vec3& objectPosition) {
    // Growing with distance keeps the handles about the same size on screen. The floor applies
    // within 2.5 m, where a tenth of the distance drops below 0.25.
    return std::max(0.1f * glm::length(objectPosition - cameraPosition), 0.25f);
}

bool RayAabbIntersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& min,
                      const glm::vec3& max, float& t) {
    // Starting at 0 instead of minus infinity rejects boxes behind the origin and gives 0 for an
    // origin inside.
    float tNear = 0.0f;
    float tFar = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this slab never crosses its faces, so it misses unless it starts
        // between them. Dividing here could also give 0 / 0.
        if (std::fabs(direction[i]) < 1e-8f) {
            if (origin[i] < min[i] || origin[i] > max[i]) return false;
            continue;
        }
        float t1 = (min[i] - origin[i]) / direction[i];
        float t2 = (max[i] - origin[i]) / direction[i];
        if (t1 > t2) std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
        if (tNear > tFar) return false;
    }
    t = tNear;
    return true;
}

bool ClosestPointOnAxis(const glm::vec3& rayOrigin, const glm::vec3& rayDirection,
                        const glm::vec3& axisOrigin, const glm::vec3& axisDirection, float& t) {
    const glm::vec3 w = rayOrigin - axisOrigin;
    const float a = glm::dot(rayDirection, rayDirection);
    const float b = glm::dot(axisDirection, rayDirection);
    const float c = glm::dot(axisDirection, axisDirection);
    const float den = c * a - b * b;
    if (std::fabs(den) < 1e-6f) return false;
    // Solves the two conditions that the connecting line is perpendicular to both directions. An X
    // axis through the origin and a ray from (2, 0, 5) along -Z give den 1 and t 2. The ray counts
    // as a full line, so the closest point may lie behind its origin.
    t = (glm::dot(w, axisDirection) * a - glm::dot(w, rayDirection) * b) / den;
    return true;
}

bool ScreenPointToRay(const glm::mat4& viewProjection, float x, float y, float width, float height,
                      glm::vec3& origin, glm::vec3& direction) {
    if (!(width > 0.0f) || !(height > 0.0f)) return false;
    const glm::mat4 inverse = glm::inverse(viewProjection);
    const float nx = 2.0f * x / width - 1.0f;
    // Y is not negated, since the projection already flips it: pixel row 0 maps to -1. The depths
    // 0 and 1 below are the near and far planes.
    const float ny = 2.0f * y / height - 1.0f;
    const glm::vec4 nearPoint = inverse * glm::vec4(nx, ny, 0.0f, 1.0f);
    const glm::vec4 farPoint = inverse * glm::vec4(nx, ny, 1.0f, 1.0f);
    // A singular view-projection gives w of 0, or no number at all.
    if (!(std::fabs(nearPoint.w) > 0.0f) || !(std::fabs(farPoint.w) > 0.0f)) return false;
    origin = glm::vec3(nearPoint) / nearPoint.w;
    direction = glm::normalize(glm::vec3(farPoint) / farPoint.w - origin);
    return true;
}

}  // namespace kt
