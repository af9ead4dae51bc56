/*
 * Checks on the CPU the geometry of the avatar hit box and the matrices of the collision volumes.
 * AddEdgeBar is tested first by itself, because BuildHitBoxGeometry lays its bars after the six
 * faces of the box, in a fixed order that the vertex numbers here rely on. The drawn box must
 * agree with the limits used for picking, or a click would miss what is shown.
 */
#include "session/hit_boxes.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "world/picking.h"

namespace kt::session {
namespace {

TEST(HitBoxTest, EdgeBarCases) {
    const glm::vec4 c(1, 0, 0, 1);
    // A bar needs a reference direction that is not parallel to it to build its sides, hence one
    // row along x and one vertical. Ends only 0.00001 apart are too close to give a direction.
    const struct {
        const char* name;
        glm::vec3 a, b;
        size_t vertices;
        glm::vec3 firstNormal;  // of the first side
    } cases[] = {
        {"along x uses the z reference", {0, 0, 0}, {2, 0, 0}, 16, {0, -1, 0}},
        {"vertical uses the x reference", {0, 0, 0}, {0, 0, 1}, 16, {0, 1, 0}},
        {"coinciding ends add nothing", {1, 1, 1}, {1, 1, 1.00001f}, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        GeometryBuilder g;
        AddEdgeBar(g, k.a, k.b, 0.5f, c);
        ASSERT_EQ(g.vertices.size(), k.vertices);
        // Each side is 4 vertices and 6 indices: 16 vertices make 4 sides and 24 indices. The ends
        // of the bar are left open.
        EXPECT_EQ(g.indices.size(), k.vertices / 4 * 6);
        if (k.vertices == 0) continue;
        EXPECT_NEAR(glm::distance(g.vertices[0].normal, k.firstNormal), 0.0f, 1e-5f);
        const glm::vec3 dir = glm::normalize(k.b - k.a);
        for (size_t q = 0; q < 4; ++q) {
            const MeshVertex* v = &g.vertices[q * 4];
            // Every corner lies half a width from the axis along this side's normal, and the
            // side is wound counter-clockwise seen from outside.
            for (int i = 0; i < 4; ++i) {
                const glm::vec3 rel = v[i].position - k.a;
                EXPECT_NEAR(glm::dot(rel, v[0].normal), 0.5f, 1e-5f);
                // A corner is 0.5 away along two perpendicular normals, so its distance from the
                // axis is 0.5 * sqrt(2), about 0.707. The 0.5 passed in is thus half the width.
                EXPECT_NEAR(glm::length(rel - dir * glm::dot(rel, dir)), 0.5f * std::sqrt(2.0f),
                            1e-5f);
                EXPECT_EQ(v[i].color, c);
            }
            const glm::vec3 wound =
                glm::cross(v[1].position - v[0].position, v[2].position - v[0].position);
            EXPECT_GT(glm::dot(wound, v[0].normal), 0.0f);
            EXPECT_EQ(g.indices[q * 6 + 0], q * 4);
            EXPECT_EQ(g.indices[q * 6 + 5], q * 4 + 3);
        }
        EXPECT_EQ(g.vertices[2].uv, glm::vec2(1, 1));
    }
}

TEST(HitBoxTest, BoxGeometryMatchesThePickingBox) {
    const GeometryBuilder g = BuildHitBoxGeometry();
    // 6 faces of 4 vertices, 12 edge bars of 16 and 4 ring bars of 16: 24 + 192 + 64 = 280.
    ASSERT_EQ(g.vertices.size(), 280u);
    ASSERT_EQ(g.indices.size(), 420u);
    // The limits start far out on the wrong side, so the first vertex replaces both.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (size_t i = 0; i < 24; ++i) {
        lo = glm::min(lo, g.vertices[i].position);
        hi = glm::max(hi, g.vertices[i].position);
        // Face quads point outwards and are wound that way.
        const MeshVertex* q = &g.vertices[i / 4 * 4];
        const glm::vec3 centre = (q[0].position + q[2].position) * 0.5f;
        // The vector from the middle of the box to the middle of the face must agree with the
        // normal, which makes the normal point outwards.
        EXPECT_GT(glm::dot(centre - (kAvatarPickBoxMin + kAvatarPickBoxMax) * 0.5f, q[0].normal),
                  0.0f);
        EXPECT_GT(glm::dot(glm::cross(q[1].position - q[0].position, q[2].position - q[0].position),
                           q[0].normal),
                  0.0f);
    }
    EXPECT_EQ(lo, kAvatarPickBoxMin);
    EXPECT_EQ(hi, kAvatarPickBoxMax);
    EXPECT_EQ(kAvatarPickBoxMin, glm::vec3(-0.35f, -0.25f, 0.0f));
    EXPECT_EQ(kAvatarPickBoxMax, glm::vec3(0.35f, 0.25f, 1.9f));
    EXPECT_EQ(g.vertices[0].color, glm::vec4(0.1f, 1.0f, 0.5f, 0.32f));
    EXPECT_EQ(g.vertices[4].color, glm::vec4(0.0f, 0.65f, 1.0f, 0.2f));
    // Vertex 24 is the first of the edge bars, right after the faces, and 279 is the last of the
    // ring.
    EXPECT_EQ(g.vertices[24].color, glm::vec4(0.0f, 1.0f, 0.4f, 0.95f));
    EXPECT_EQ(g.vertices[279].color, glm::vec4(1.0f, 0.85f, 0.0f, 0.85f));
    for (uint32_t index : g.indices) EXPECT_LT(index, 280u);
    // The ring's bars sit at 1.067 m.
    for (size_t i = 24 + 12 * 16; i < 280; ++i)
        EXPECT_NEAR(g.vertices[i].position.z, 1.067f, 0.01f);
}

TEST(HitBoxTest, CollisionVolumeMatrices) {
    glm::mat4 m[avatar::kCollisionVolumeCount];
    BuildCollisionVolumeMatrices(m);
    for (int i = 0; i < avatar::kCollisionVolumeCount; ++i) {
        const avatar::CollisionVolume& v = avatar::kCollisionVolumes[i];
        SCOPED_TRACE(v.name);
        // Degrees to radians: 90 becomes about 1.5708.
        const glm::vec3 r = v.rotationDegrees * 0.017453292f;
        // Each glm call multiplies on the right, so a point is scaled first, then turned about x,
        // y and z, and moved last. Another order would give different matrices for volumes that
        // are both turned and scaled.
        glm::mat4 expected = glm::translate(glm::mat4(1.0f), v.position);
        expected = glm::rotate(expected, r.z, glm::vec3(0, 0, 1));
        expected = glm::rotate(expected, r.y, glm::vec3(0, 1, 0));
        expected = glm::rotate(expected, r.x, glm::vec3(1, 0, 0));
        expected = glm::scale(expected, v.scale);
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(m[i][c][k], expected[c][k], 1e-6f);
        // Rotation and scale leave the fourth column alone, so the position can be compared
        // exactly.
        EXPECT_EQ(glm::vec3(m[i][3]), v.position);
        if (v.rotationDegrees == glm::vec3(0.0f) && v.scale == glm::vec3(1.0f)) {
            EXPECT_EQ(m[i], glm::translate(glm::mat4(1.0f), v.position));
        }
    }
    // A volume with no rotation and unit scale is a pure translation.
    avatar::CollisionVolume plain{"X", avatar::BoneIndex(0), {1, 2, 3}, {0, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(avatar::CollisionVolumeMatrix(plain),
              glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
}

}  // namespace
}  // namespace kt::session
