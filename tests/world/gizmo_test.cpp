/*
 * Checks the geometry and the picking maths of a gizmo with move handles, axis guides and rotate
 * rings. The builders put three axes into one GizmoMesh, one after another, with firstIndex and
 * indexCount marking the range of an axis, so the tests can walk a mesh axis by axis. The picking
 * tests use matching sizes: a handle from 0.06 to 1.0 along its axis and a ring around radius 1.
 * Functions that can miss return a bool and hand the distance t back through a reference.
 */
#include "world/gizmo.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace kt {
namespace {

// Every triangle of the range turns counter-clockwise seen from the side its normal points to.
void ExpectOutwardWinding(const GizmoMesh& mesh, int first, int count) {
    // A cross product that is positive along the first corner's normal also rules out triangles
    // without area. The start must lie on a triangle boundary and the count be a multiple of 3.
    for (int i = first; i < first + count; i += 3) {
        const MeshVertex& a = mesh.vertices[mesh.indices[i]];
        const MeshVertex& b = mesh.vertices[mesh.indices[i + 1]];
        const MeshVertex& c = mesh.vertices[mesh.indices[i + 2]];
        ASSERT_GT(glm::dot(glm::cross(b.position - a.position, c.position - a.position), a.normal),
                  0.0f)
            << i;
    }
}

TEST(Gizmo, AppendBoxFacesAndWinding) {
    GizmoMesh mesh;
    Gizmo::AppendBox(mesh, glm::vec3(-1, -2, -3), glm::vec3(1, 2, 3), glm::vec4(0.5f));
    // Corners are not shared between faces, because a face needs its own normal: 6 * 4 = 24
    // vertices and 6 * 6 = 36 indices.
    ASSERT_EQ(mesh.vertices.size(), 24u);
    ASSERT_EQ(mesh.indices.size(), 36u);
    const std::vector<glm::vec3> normals = {{0, 0, -1}, {0, 0, 1},  {0, -1, 0},
                                            {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
    // The box is symmetric about the origin, so a corner's distance along its face normal equals
    // the matching half size, 3 for the -Z face.
    for (size_t f = 0; f < 6; ++f) {
        for (size_t v = 0; v < 4; ++v) {
            const MeshVertex& vertex = mesh.vertices[f * 4 + v];
            EXPECT_EQ(vertex.normal, normals[f]);
            // Each corner lies on the face its normal names.
            EXPECT_EQ(glm::dot(vertex.position, normals[f]),
                      glm::dot(glm::vec3(1, 2, 3), glm::abs(normals[f])));
            EXPECT_EQ(vertex.color, glm::vec4(0.5f));
            EXPECT_EQ(vertex.uv, glm::vec2(0));
        }
        const uint32_t b = uint32_t(f * 4);
        EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin() + long(f * 6),
                                        mesh.indices.begin() + long(f * 6 + 6)),
                  (std::vector<uint32_t>{b, b + 1, b + 2, b, b + 2, b + 3}));
    }
    ExpectOutwardWinding(mesh, 0, 36);
}

TEST(Gizmo, HandleMeshesAndRanges) {
    struct Case {
        std::string name;
        GizmoMesh mesh;
        size_t vertices;
        int perAxis;
    };
    // One axis of the move handles or guides is a single box, 24 vertices and 36 indices. A ring's
    // 384 vertices and 576 indices are 96 quads, 48 facing each way.
    const std::vector<Case> cases = {
        {"move handles", Gizmo::BuildMoveHandles(), 72, 36},
        {"axis guides", Gizmo::BuildAxisGuides(), 72, 36},
        {"rotate rings", Gizmo::BuildRotateHandles(), 3 * 384, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mesh.vertices.size(), c.vertices);
        EXPECT_EQ(c.mesh.indices.size(), size_t(3 * c.perAxis));
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(c.mesh.firstIndex[axis], axis * c.perAxis);
            EXPECT_EQ(c.mesh.indexCount[axis], c.perAxis);
            ExpectOutwardWinding(c.mesh, c.mesh.firstIndex[axis], c.mesh.indexCount[axis]);
        }
        for (uint32_t i : c.mesh.indices) ASSERT_LT(i, c.mesh.vertices.size());
    }
    // The move arrow of Y: 0.06..1.0 along y, red-green-blue colours by axis.
    GizmoMesh move = Gizmo::BuildMoveHandles();
    glm::vec3 lo(1e9f), hi(-1e9f);
    // Vertices 24 to 47 are the second box, that of Y.
    for (int i = 24; i < 48; ++i) {
        lo = glm::min(lo, move.vertices[i].position);
        hi = glm::max(hi, move.vertices[i].position);
        EXPECT_EQ(move.vertices[i].color, glm::vec4(0.3f, 0.85f, 0.3f, 1.0f));
    }
    EXPECT_EQ(lo, glm::vec3(-0.06f, 0.06f, -0.06f));
    EXPECT_EQ(hi, glm::vec3(0.06f, 1.0f, 0.06f));
    GizmoMesh guides = Gizmo::BuildAxisGuides();
    EXPECT_EQ(guides.vertices[0].position, glm::vec3(-256.0f, -0.012f, -0.012f));
    EXPECT_EQ(guides.vertices[48].color, glm::vec4(0.35f, 0.5f, 0.95f, 0.35f));
    // Ring of Z: in the x-y plane between radius 0.94 and 1.06, lit from both sides.
    GizmoMesh rings = Gizmo::BuildRotateHandles();
    size_t up = 0, down = 0;
    for (int i = 2 * 384; i < 3 * 384; ++i) {
        const glm::vec3 p = rings.vertices[i].position;
        EXPECT_EQ(p.z, 0.0f);
        const float r = glm::length(p);
        EXPECT_TRUE(std::fabs(r - 0.94f) < 1e-5f || std::fabs(r - 1.06f) < 1e-5f) << r;
        (rings.vertices[i].normal.z > 0 ? up : down)++;
    }
    EXPECT_EQ(up, 192u);
    EXPECT_EQ(down, 192u);
}

TEST(Gizmo, RingAndPlaneRayTests) {
    struct Case {
        std::string name;
        int axis;
        glm::vec3 origin, direction;
        bool plane, ring;
        float t;
    };
    // The pick ring is wider than the drawn one: 1.14 still counts although the mesh ends at 1.06,
    // and 1.2 does not. From (3, 0, -1) along -X the plane x = 0 is reached after 3 at (0, 0, -1),
    // which has radius 1. A plane behind the start is no hit.
    const std::vector<Case> cases = {
        {"down the Z axis onto the centre", 2, {0, 0, 5}, {0, 0, -1}, true, false, 5.0f},
        {"down onto the Z ring", 2, {1, 0, 5}, {0, 0, -1}, true, true, 5.0f},
        {"at the ring's outer tolerance", 2, {0, 1.14f, 2}, {0, 0, -1}, true, true, 2.0f},
        {"past the ring", 2, {0, 1.2f, 2}, {0, 0, -1}, true, false, 2.0f},
        {"parallel to the plane", 2, {1, 0, 1}, {1, 0, 0}, false, false, 0.0f},
        {"plane behind the origin", 2, {1, 0, 1}, {0, 0, 1}, false, false, 0.0f},
        {"X ring from the side", 0, {3, 0, -1}, {-1, 0, 0}, true, true, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1;
        glm::vec3 hit(0);
        EXPECT_EQ(Gizmo::RayAxisPlane(c.axis, c.origin, c.direction, t, hit), c.plane);
        if (c.plane) {
            EXPECT_NEAR(t, c.t, 1e-5f);
            EXPECT_NEAR(hit[c.axis], 0.0f, 1e-5f);
        }
        float ringT = -1;
        glm::vec3 ringHit(0);
        EXPECT_EQ(Gizmo::RayHitsRing(c.axis, c.origin, c.direction, ringT, ringHit), c.ring);
        if (c.plane) {
            EXPECT_NEAR(ringT, c.t, 1e-5f);  // written whenever the plane is hit
        }
    }
}

TEST(Gizmo, AngleScaleAndBounds) {
    // The angle starts at the next axis in the cycle X, Y, Z: at X for the Z ring, at Y for the X
    // ring and at Z for the Y ring.
    EXPECT_NEAR(Gizmo::RingAngle(2, {0, 1, 0}), std::numbers::pi_v<float> / 2, 1e-6f);
    EXPECT_NEAR(Gizmo::RingAngle(0, {0, 1, 0}), 0.0f, 1e-6f);
    EXPECT_NEAR(Gizmo::RingAngle(1, {0, 0, 1}), 0.0f, 1e-6f);  // atan2(x, z)
    EXPECT_NEAR(Gizmo::RingAngle(1, {1, 0, 0}), std::numbers::pi_v<float> / 2, 1e-6f);

    // The scale is a tenth of the distance but at least 0.25: distance 1 is raised to 0.25, 2.5
    // just reaches it and 10 gives 1.0.
    EXPECT_EQ(GizmoScale({0, 0, 0}, {1, 0, 0}), 0.25f);
    EXPECT_EQ(GizmoScale({0, 0, 0}, {0, 2.5f, 0}), 0.25f);
    EXPECT_FLOAT_EQ(GizmoScale({1, 1, 1}, {1, 1, 11}), 1.0f);

    glm::vec3 min, max;
    GizmoHandleBounds(0, min, max);
    // These bounds have the extents of the drawn move handle, so picking and drawing agree; change
    // one and the other must follow.
    EXPECT_EQ(min, glm::vec3(0.06f, -0.06f, -0.06f));
    EXPECT_EQ(max, glm::vec3(1.0f, 0.06f, 0.06f));
    GizmoHandleBounds(2, min, max);
    EXPECT_EQ(min, glm::vec3(-0.06f, -0.06f, 0.06f));
    EXPECT_EQ(max, glm::vec3(0.06f, 0.06f, 1.0f));
}

TEST(Gizmo, RayAabbAndClosestPoint) {
    struct Case {
        std::string name;
        glm::vec3 origin, direction;
        bool hit;
        float t;
    };
    // t counts in lengths of the direction vector, which need not be normalised: (-3, -3, 0) plus
    // 2 * (1, 1, 0) reaches the edge at (-1, -1, 0). A start inside the box gives 0. Where a
    // direction component is zero, the start itself must lie between the two sides.
    const std::vector<Case> cases = {
        {"origin inside", {0, 0, 0}, {1, 0, 0}, true, 0.0f},
        {"from the front", {-5, 0.5f, 0.5f}, {1, 0, 0}, true, 4.0f},
        {"diagonal", {-3, -3, 0}, {1, 1, 0}, true, 2.0f},
        {"miss beside", {-5, 2, 0}, {1, 0, 0}, false, 0},
        {"parallel outside", {0, 5, 0}, {1, 0, 0}, false, 0},
        {"box behind", {5, 0, 0}, {1, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1;
        EXPECT_EQ(RayAabbIntersect(c.origin, c.direction, glm::vec3(-1), glm::vec3(1), t), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f);
        }
    }
    float t = 0;
    // Parallel lines have no single closest point, so the call returns false.
    EXPECT_FALSE(ClosestPointOnAxis({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, t));
    ASSERT_TRUE(ClosestPointOnAxis({0, 5, 2}, {0, -1, 0}, {0, 0, 0}, {0, 0, 1}, t));
    EXPECT_NEAR(t, 2.0f, 1e-5f);
    // The axis vector has length 2 and t counts in such lengths, so x = 4 is t = 2 and not 4.
    ASSERT_TRUE(ClosestPointOnAxis({3, 4, -1}, {1, 0, 1}, {0, 4, 0}, {2, 0, 0}, t));
    // Closest points: the ray passes the axis line (y = 4, z = 0) where z = 0, at x = 4, i.e. t
    // = 2.
    EXPECT_NEAR(t, 2.0f, 1e-5f);
}

}  // namespace
}  // namespace kt
