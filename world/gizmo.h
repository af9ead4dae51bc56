#pragma once

// Edit handles drawn on the object being edited (move arrows, rotate rings, axis guides, one per
// world axis) and the ray tests that grab and drag them. The handles live in a local frame centred
// on the object with world-aligned axes, scaled uniformly by GizmoScale. Plain maths.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "world/mesh_types.h"

namespace kt {

struct GizmoMesh {
    std::vector<MeshVertex> vertices;   // uv 0, layerBlend 0, colour = the handle's colour
    std::vector<uint32_t> indices;      // triangle list
    int32_t firstIndex[3] = {0, 0, 0};  // per axis X, Y, Z: where its part starts in `indices`
    int32_t indexCount[3] = {0, 0, 0};
};

class Gizmo {
public:
    // An axis-aligned box: 24 vertices with face normals, 36 indices.
    static void AppendBox(GizmoMesh& mesh, const glm::vec3& min, const glm::vec3& max,
                          const glm::vec4& colour);
    static GizmoMesh BuildMoveHandles();
    static GizmoMesh BuildRotateHandles();
    static GizmoMesh BuildAxisGuides();

    // Radians: atan2 of the point's coordinate (axis + 2) mod 3 over coordinate (axis + 1) mod 3.
    static float RingAngle(int axis, const glm::vec3& point);
    // The ray's hit on the plane through the centre across `axis`, in front of the origin.
    static bool RayAxisPlane(int axis, const glm::vec3& origin, const glm::vec3& direction,
                             float& t, glm::vec3& hit);
    // As RayAxisPlane, true only when the hit lies 0.85..1.15 from the centre (t and hit are
    // written whenever the plane is hit in front).
    static bool RayHitsRing(int axis, const glm::vec3& origin, const glm::vec3& direction, float& t,
                            glm::vec3& hit);
};

// The local box of the move arrow of `axis`.
void GizmoHandleBounds(int axis, glm::vec3& min, glm::vec3& max);

// max(0.1 * distance from the camera to the object, 0.25).
float GizmoScale(const glm::vec3& cameraPosition, const glm::vec3& objectPosition);

// Slab test; t is the entry distance, 0 when the origin is inside the box.
bool RayAabbIntersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& min,
                      const glm::vec3& max, float& t);

// The parameter t along the axis line p + t u of its closest approach to the ray; false when the
// ray is parallel to the axis.
bool ClosestPointOnAxis(const glm::vec3& rayOrigin, const glm::vec3& rayDirection,
                        const glm::vec3& axisOrigin, const glm::vec3& axisDirection, float& t);

// The world ray through a window pixel (from the top-left) for a view-projection whose projection
// already flips Y. False for an empty window or a singular unprojection.
bool ScreenPointToRay(const glm::mat4& viewProjection, float x, float y, float width, float height,
                      glm::vec3& origin, glm::vec3& direction);

}  // namespace kt
