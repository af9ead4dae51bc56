/*
 * Checks the mesh that BuildGrassMesh scatters for a scale and a local id: one face of clumps,
 * with two crossed blades of four vertices in a clump. The tests cover the number of clumps, the
 * shape and height of the blades, and that the same id repeats the same scatter.
 */
#include "world/grass.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kt {
namespace {

TEST(GrassMesh, ClumpCountsFromScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        glm::vec3 scale;
        size_t clumps;
    };
    // The count is half the area |x * y|, held between 12 and 100: 10 x 10 gives 50, while 1 x 1
    // is raised to 12. NaN ends at the lower limit and infinity at the upper.
    const std::vector<Case> cases = {
        {"10 x 10", {10, 10, 1}, 50},       {"1 x 1", {1, 1, 1}, 12},
        {"negative 5 x 6", {-5, 6, 1}, 15}, {"huge", {100, 100, 1}, 100},
        {"not a number", {nan, 1, 1}, 12},  {"infinite", {inf, 1, 1}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimMesh mesh = BuildGrassMesh(c.scale, 42);
        ASSERT_TRUE(mesh.valid);
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faces[0].face, 0u);
        EXPECT_EQ(mesh.faces[0].vertices.size(), c.clumps * 8);
        EXPECT_EQ(mesh.faces[0].indices.size(), c.clumps * 24);
    }
}

TEST(GrassMesh, BladesStandOnTheGroundWithinTheirHeights) {
    PrimMesh mesh = BuildGrassMesh({10, 10, 1}, 7);
    const MeshFace& f = mesh.faces[0];
    ASSERT_EQ(f.vertices.size(), 400u);
    ASSERT_EQ(f.indices.size(), 1200u);
    for (size_t q = 0; q < f.vertices.size(); q += 4) {
        EXPECT_FLOAT_EQ(f.vertices[q].position.z, -0.5f);
        EXPECT_FLOAT_EQ(f.vertices[q + 1].position.z, -0.5f);
        // Blades are 0.2 high give or take 15 percent, so 0.17 to 0.23 above the ground at -0.5.
        const float height = f.vertices[q + 2].position.z + 0.5f;
        EXPECT_GE(height, 0.2f * 0.85f - 1e-5f);
        EXPECT_LE(height, 0.2f * 1.15f + 1e-5f);
        EXPECT_LE(std::fabs(f.vertices[q].position.x), 4.5f + 0.2f);
        EXPECT_EQ(f.vertices[q].uv, glm::vec2(0, 0));
        EXPECT_EQ(f.vertices[q + 2].uv, glm::vec2(1, 1));
        const uint32_t b = uint32_t(q);
        // The second six indices repeat the quad with reversed winding, so the blade also shows
        // from behind under back-face culling.
        const std::vector<uint32_t> expected = {b, b + 1, b + 2, b, b + 2, b + 3,
                                                b, b + 2, b + 1, b, b + 3, b + 2};
        const std::vector<uint32_t> got(f.indices.begin() + (q / 4) * 12,
                                        f.indices.begin() + (q / 4) * 12 + 12);
        EXPECT_EQ(got, expected);
    }
    // The two blades of a clump cross at right angles.
    const glm::vec3 n0 = f.vertices[0].normal, n1 = f.vertices[4].normal;
    EXPECT_NEAR(n0.x * n1.x + n0.y * n1.y, 0.0f, 1e-5f);
}

// Compares positions and indices of the first face; a difference in normals, colours or texture
// coordinates goes unnoticed. Both meshes must have a face.
bool SameMesh(const PrimMesh& a, const PrimMesh& b) {
    const MeshFace& fa = a.faces[0];
    const MeshFace& fb = b.faces[0];
    if (fa.vertices.size() != fb.vertices.size() || fa.indices != fb.indices) return false;
    for (size_t i = 0; i < fa.vertices.size(); ++i) {
        if (fa.vertices[i].position != fb.vertices[i].position) return false;
    }
    return true;
}

TEST(GrassMesh, LocalIdSeedsTheScatter) {
    // Id 0 has to give the same scatter as id 1234567.
    EXPECT_TRUE(SameMesh(BuildGrassMesh({1, 1, 1}, 0), BuildGrassMesh({1, 1, 1}, 1234567)));
    EXPECT_TRUE(SameMesh(BuildGrassMesh({4, 4, 2}, 99), BuildGrassMesh({4, 4, 2}, 99)));
    // Both meshes have 12 clumps (16 / 2 = 8, raised), so the positions have to tell them apart.
    EXPECT_FALSE(SameMesh(BuildGrassMesh({4, 4, 2}, 99), BuildGrassMesh({4, 4, 2}, 100)));
}

}  // namespace
}  // namespace kt
