/*
 * Runs packed volume records through the mesher and checks the triangles that come out. A packed
 * record is decoded by UnpackVolumeParams, turned into numbered faces by BuildVolumeMesh, and then
 * reduced to face order and vertex counts for comparison with a table. The geometry tests pick
 * faces by their position in the mesh, so they lean on the face order that the shape table pins
 * down. BuildProfile, UnpackVolumeParams and ApplyTextureTransform also have tests that call them
 * directly with hand-computed values. A seeded random sweep sends arbitrary records down the same
 * path and checks only for finite vertices and valid indices.
 */
#include "world/prim_mesher.h"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace kt {
namespace {

using FaceCounts = std::map<uint32_t, size_t>;  // face number -> vertex count

// Keyed by face number, so the order of faces is lost and a repeated number would overwrite the
// earlier count. OrderOf keeps both the order and any repeats, which is why the shape test
// compares the two together.
FaceCounts CountsOf(const PrimMesh& mesh) {
    FaceCounts counts;
    for (const MeshFace& f : mesh.faces) counts[f.face] = f.vertices.size();
    return counts;
}

std::vector<uint32_t> OrderOf(const PrimMesh& mesh) {
    std::vector<uint32_t> order;
    for (const MeshFace& f : mesh.faces) order.push_back(f.face);
    return order;
}

// The default-constructed record has to describe a plain box: straight path, uncut square profile,
// no twist or hollow. Nearly every test changes a few fields of this record and relies on the rest
// staying neutral, so a new default in the struct would shift many expectations at once.
msg::PackedVolumeParams Box() { return msg::PackedVolumeParams{}; }

struct ShapeCase {
    std::string name;
    msg::PackedVolumeParams packed;
    std::vector<uint32_t> order;
    FaceCounts counts;
};

std::vector<ShapeCase> ShapeCases() {
    std::vector<ShapeCase> cases;
    // Sides come first, numbered from 1, then the top cap as face 0 and the bottom cap under the
    // last number. A side is one quad, two triangles, so 6 vertices. A cap has one triangle per
    // profile edge, so 4 * 3 = 12.
    cases.push_back(
        {"box", Box(), {1, 2, 3, 4, 0, 5}, {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {0, 12}, {5, 12}}});

    msg::PackedVolumeParams cylinder = Box();
    cylinder.profileCurve = 0x00;
    // The whole curved wall is a single face: 24 segments * 6 = 144 vertices. Each cap has 24
    // triangles, so 72.
    cases.push_back({"cylinder", cylinder, {1, 0, 2}, {{1, 144}, {0, 72}, {2, 72}}});

    msg::PackedVolumeParams sphere = Box();
    sphere.pathCurve = 0x20;
    sphere.profileCurve = 0x05;
    // A closed sweep has no caps, and its surface is face 0 instead of 1. The count is 24 path
    // steps * 24 profile segments * 6 = 3456.
    cases.push_back({"sphere", sphere, {0}, {{0, 3456}}});

    msg::PackedVolumeParams torus = Box();
    torus.pathCurve = 0x20;
    torus.profileCurve = 0x00;
    cases.push_back({"torus at one revolution", torus, {0}, {{0, 24 * 24 * 6}}});
    // The byte adds 0.015 turns per unit: 1 + 7 * 0.015 = 1.105. At 24 steps per turn that is
    // 26.52, and the expected 26 shows the fraction being dropped. The same record is altered
    // again below; each case already pushed holds its own copy.
    torus.pathRevolutions = 7;  // 1.105 turns: 26 steps of 24 closed quads
    cases.push_back({"torus at byte 7", torus, {0}, {{0, 26 * 24 * 6}}});
    torus.pathRevolutions = 67;  // 2.005 turns: 48 steps
    cases.push_back({"torus at byte 67", torus, {0}, {{0, 48 * 24 * 6}}});
    // 4.825 * 24 would be 115 steps, so this case reaches the upper limit on path steps.
    torus.pathRevolutions = 255;  // 4.825 turns, held to 96 steps
    cases.push_back({"torus at byte 255", torus, {0}, {{0, 96 * 24 * 6}}});

    msg::PackedVolumeParams cut = Box();
    // Cut values count in units of 1/50000, and the end is stored as the distance back from 1.
    // Equal numbers therefore trim both ends alike, leaving 0.125 to 0.875. The outline then has
    // six edges, two of them running to the centre, which gives six side faces and caps of 6 * 3 =
    // 18 vertices.
    cut.profileBegin = 6250;  // 0.125
    cut.profileEnd = 6250;    // 1 - 0.125
    cases.push_back({"cut box",
                     cut,
                     {1, 2, 3, 4, 5, 6, 0, 7},
                     {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {0, 18}, {7, 18}}});

    msg::PackedVolumeParams hollow = Box();
    // Hollowing keeps the face numbers of the solid box and doubles each count: sides go from 6 to
    // 12 and caps from 12 to 24.
    hollow.profileHollow = 25000;  // 0.5
    cases.push_back({"hollow box",
                     hollow,
                     {1, 2, 3, 4, 0, 5},
                     {{1, 12}, {2, 12}, {3, 12}, {4, 12}, {0, 24}, {5, 24}}});

    msg::PackedVolumeParams twisted = Box();
    // 17 rings enclose 16 layers, so each side has 16 quads. The caps do not depend on the number
    // of rings and stay at 12.
    twisted.pathTwist = 100;  // one turn: 17 rings
    cases.push_back({"one turn of twist",
                     twisted,
                     {1, 2, 3, 4, 0, 5},
                     {{1, 16 * 6}, {2, 16 * 6}, {3, 16 * 6}, {4, 16 * 6}, {0, 12}, {5, 12}}});

    msg::PackedVolumeParams twistedMax = Box();
    twistedMax.pathTwistBegin = -100;
    // Twist runs from -1 to 1. At the rate of the case above this would need 32 layers, but 24
    // rings leave 23.
    twistedMax.pathTwist = 100;  // difference 2: capped at 24 rings
    cases.push_back({"two turns of twist",
                     twistedMax,
                     {1, 2, 3, 4, 0, 5},
                     {{1, 23 * 6}, {2, 23 * 6}, {3, 23 * 6}, {4, 23 * 6}, {0, 12}, {5, 12}}});

    msg::PackedVolumeParams prism = Box();
    prism.profileCurve = 0x03;
    cases.push_back(
        {"equilateral prism", prism, {1, 2, 3, 0, 4}, {{1, 6}, {2, 6}, {3, 6}, {0, 9}, {4, 9}}});
    return cases;
}

TEST(PrimMesherShapes, FaceOrderAndVertexCounts) {
    for (const ShapeCase& c : ShapeCases()) {
        SCOPED_TRACE(c.name);
        PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(c.packed), glm::vec3(1.0f));
        // An ASSERT leaves the whole test, so cases after a failing one do not run; the EXPECT
        // lines below let the loop go on.
        ASSERT_TRUE(mesh.valid);
        EXPECT_EQ(OrderOf(mesh), c.order);
        EXPECT_EQ(CountsOf(mesh), c.counts);
        for (const MeshFace& f : mesh.faces) {
            // Vertices are not shared between triangles: index i is simply i. This is what makes
            // the table's counts equal to three times the number of triangles, so welding vertices
            // in the mesher would break the table as well as this check.
            ASSERT_EQ(f.indices.size(), f.vertices.size());
            for (size_t i = 0; i < f.indices.size(); ++i) ASSERT_EQ(f.indices[i], i);
        }
    }
}

TEST(PrimMesherShapes, ShapesWithoutGeometryAreInvalid) {
    struct Case {
        std::string name;
        uint8_t path;
        uint8_t profile;
    };
    // What counts as empty depends on the pair of curves, not on one alone: profile 0x05 gives
    // nothing here on path 0x10 but makes the sphere on path 0x20.
    const std::vector<Case> cases = {
        {"half circle on a straight path", 0x10, 0x05},
        {"shape 6 on a straight path", 0x10, 0x06},
        {"shape 6 on a circular path", 0x20, 0x06},
        {"path 0x80", 0x80, 0x01},
        {"path 0", 0x00, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        msg::PackedVolumeParams p = Box();
        p.pathCurve = c.path;
        p.profileCurve = c.profile;
        PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(p), glm::vec3(1.0f));
        EXPECT_FALSE(mesh.valid);
        // An invalid mesh must also carry no faces, so a caller that merely loops over them draws
        // nothing.
        EXPECT_TRUE(mesh.faces.empty());
    }
}

TEST(PrimMesherShapes, ProfileHighNibbleIsIgnored) {
    msg::PackedVolumeParams p = Box();
    // The low nibble is still 1, the square. UnpackVolumeParams hands the byte on unmasked, as the
    // curve check at the end of the unpack test shows, so it is BuildVolumeMesh that has to drop
    // the high bits.
    p.profileCurve = 0x21;  // hole-type bits over a square
    EXPECT_EQ(CountsOf(BuildVolumeMesh(UnpackVolumeParams(p), glm::vec3(1.0f))),
              CountsOf(BuildVolumeMesh(UnpackVolumeParams(Box()), glm::vec3(1.0f))));
}

TEST(PrimMesherGeometry, DefaultBoxPositionsNormalsAndTextureCoordinates) {
    // Three different scale factors make a swapped axis visible: half extents become 1, 1.5 and 2.
    PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(Box()), glm::vec3(2.0f, 3.0f, 4.0f));
    ASSERT_EQ(mesh.faces.size(), 6u);
    // Index 0 is a position in the list and holds face number 1; the caps are at positions 4 and
    // 5.
    const MeshFace& side1 = mesh.faces[0];  // edge (-0.5,-0.5) -> (0.5,-0.5)
    for (const MeshVertex& v : side1.vertices) {
        EXPECT_FLOAT_EQ(v.position.y, -1.5f);
        EXPECT_NEAR(v.normal.x, 0.0f, 1e-6f);
        EXPECT_NEAR(v.normal.y, -1.0f, 1e-6f);
        // Along this side u follows the edge from its start at negative x, and v follows height.
        // All vertices sit on corners, so the values are exactly 0 or 1.
        EXPECT_EQ(v.uv.x, v.position.x < 0 ? 0.0f : 1.0f);
        EXPECT_EQ(v.uv.y, v.position.z < 0 ? 0.0f : 1.0f);
        EXPECT_EQ(v.color, glm::vec4(1.0f));
        EXPECT_EQ(v.layerBlend, 0.0f);
    }
    const MeshFace& top = mesh.faces[4];
    ASSERT_EQ(top.face, 0u);
    for (const MeshVertex& v : top.vertices) {
        EXPECT_FLOAT_EQ(v.position.z, 2.0f);
        EXPECT_EQ(v.normal, glm::vec3(0, 0, 1));
        // Cap texture coordinates undo the scale: the unit square maps to 0..1.
        EXPECT_NEAR(v.uv.x, v.position.x / 2.0f + 0.5f, 1e-6f);
        EXPECT_NEAR(v.uv.y, v.position.y / 3.0f + 0.5f, 1e-6f);
    }
    const MeshFace& bottom = mesh.faces[5];
    ASSERT_EQ(bottom.face, 5u);
    for (const MeshVertex& v : bottom.vertices) {
        EXPECT_FLOAT_EQ(v.position.z, -2.0f);
        EXPECT_EQ(v.normal, glm::vec3(0, 0, -1));
        // The bottom cap mirrors v: at y = 1.5 the top has v = 1 while the bottom has v = 0.
        EXPECT_NEAR(v.uv.y, -v.position.y / 3.0f + 0.5f, 1e-6f);
    }
    // The top fan turns counter-clockwise seen from above, the bottom one the other way.
    auto windingZ = [](const MeshFace& f) {
        glm::vec3 a = f.vertices[0].position, b = f.vertices[1].position,
                  c = f.vertices[2].position;
        // For the first triangle, a positive z of the cross product means counter-clockwise when
        // viewed from +z.
        return glm::cross(b - a, c - a).z;
    };
    EXPECT_GT(windingZ(top), 0.0f);
    EXPECT_LT(windingZ(bottom), 0.0f);
}

TEST(PrimMesherGeometry, SphereNormalsFaceItsCentre) {
    msg::PackedVolumeParams sphere = Box();
    sphere.pathCurve = 0x20;
    sphere.profileCurve = 0x05;
    PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(sphere), glm::vec3(1.0f));
    ASSERT_EQ(mesh.faces.size(), 1u);
    size_t inward = 0;
    for (const MeshVertex& v : mesh.faces[0].vertices) {
        EXPECT_LE(glm::length(v.position), 0.5f + 1e-5f);
        if (glm::dot(v.normal, v.position) < 0.0f) ++inward;
    }
    // Quads touching a pole are degenerate on one side; all others face inward.
    EXPECT_GT(inward, mesh.faces[0].vertices.size() * 9 / 10);
}

TEST(PrimMesherProfile, CutSquareAndCircle) {
    // Starts as the opposite of the expected result, so the check fails if BuildProfile leaves the
    // flag untouched.
    bool open = true;
    std::vector<glm::vec2> cut = BuildProfile(kProfileSquare, 24, 0.125f, 0.875f, open);
    EXPECT_FALSE(open);
    // The outline starts at corner (-0.5, -0.5) and each side takes a quarter of the range. 0.125
    // is thus the middle of the first side and 0.875 the middle of the last. The centre is
    // appended to close the cut shape.
    const std::vector<glm::vec2> expected = {{0, -0.5f},    {0.5f, -0.5f}, {0.5f, 0.5f},
                                             {-0.5f, 0.5f}, {-0.5f, 0},    {0, 0}};
    ASSERT_EQ(cut.size(), expected.size());
    for (size_t i = 0; i < cut.size(); ++i) {
        EXPECT_NEAR(cut[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(cut[i].y, expected[i].y, 1e-6f) << i;
    }
    // A circle cut to a quarter: max(3, ceil(6)) = 6 segments, 7 arc points and the centre.
    std::vector<glm::vec2> arc = BuildProfile(kProfileCircle, 24, 0.0f, 0.25f, open);
    ASSERT_EQ(arc.size(), 8u);
    EXPECT_NEAR(arc[6].x, 0.0f, 1e-6f);
    EXPECT_NEAR(arc[6].y, 0.5f, 1e-6f);
    EXPECT_EQ(arc[7], glm::vec2(0.0f));
    // A sliver still gets three segments.
    EXPECT_EQ(BuildProfile(kProfileCircle, 24, 0.5f, 0.51f, open).size(), 5u);
    // The half circle ignores the cut range: 0.3 to 0.6 still yields all 24 segments, running from
    // the lower end through (0.5, 0) to the upper end. It is reported as open because the last
    // point does not join the first.
    std::vector<glm::vec2> half = BuildProfile(kProfileHalfCircle, 24, 0.3f, 0.6f, open);
    EXPECT_TRUE(open);
    ASSERT_EQ(half.size(), 25u);
    EXPECT_NEAR(half.front().y, -0.5f, 1e-6f);
    EXPECT_NEAR(half[12].x, 0.5f, 1e-6f);
    EXPECT_NEAR(half.back().y, 0.5f, 1e-6f);
    // The triangle also comes back whole despite the range passed in, with its three corners and
    // no centre point.
    EXPECT_EQ(BuildProfile(kProfileRightTriangle, 24, 0.2f, 0.4f, open).size(), 3u);
    // A curve number with no outline yields an empty vector.
    EXPECT_TRUE(BuildProfile(9, 24, 0.0f, 1.0f, open).empty());
}

TEST(PrimMesherUnpack, ClampsEveryFieldToItsRange) {
    struct Case {
        std::string name;
        // Lambdas without captures convert to plain function pointers, so a setter or getter added
        // here must not capture anything.
        void (*set)(msg::PackedVolumeParams&);
        float (*get)(const VolumeParams&);
        float expected;
    };
    // Begin, end and hollow values decode in units of 1/50000, the signed bytes in hundredths, and
    // path scale as 2 - byte / 100, so 150 gives 0.5 and 250 gives -0.5, held to 0. Most fields
    // have one case inside the range and another beyond it or at its limit.
    const std::vector<Case> cases = {
        {"pathBegin", [](msg::PackedVolumeParams& p) { p.pathBegin = 25000; },
         [](const VolumeParams& v) { return v.pathBegin; }, 0.5f},
        {"pathBegin above 1", [](msg::PackedVolumeParams& p) { p.pathBegin = 60000; },
         [](const VolumeParams& v) { return v.pathBegin; }, 1.0f},
        {"pathEnd", [](msg::PackedVolumeParams& p) { p.pathEnd = 10000; },
         [](const VolumeParams& v) { return v.pathEnd; }, 0.8f},
        {"pathEnd below pathBegin",
         [](msg::PackedVolumeParams& p) {
             // Begin decodes to 0.8 and end to 1 - 0.8 = 0.2. The end is raised to the begin, not
             // the begin lowered, so the range becomes empty but never reversed.
             p.pathBegin = 40000;
             p.pathEnd = 40000;
         },
         [](const VolumeParams& v) { return v.pathEnd; }, 0.8f},
        {"pathEnd below 0", [](msg::PackedVolumeParams& p) { p.pathEnd = 65535; },
         [](const VolumeParams& v) { return v.pathEnd; }, 0.0f},
        {"scaleX", [](msg::PackedVolumeParams& p) { p.pathScaleX = 150; },
         [](const VolumeParams& v) { return v.scaleX; }, 0.5f},
        {"scaleX below 0", [](msg::PackedVolumeParams& p) { p.pathScaleX = 250; },
         [](const VolumeParams& v) { return v.scaleX; }, 0.0f},
        {"scaleY at 2", [](msg::PackedVolumeParams& p) { p.pathScaleY = 0; },
         [](const VolumeParams& v) { return v.scaleY; }, 2.0f},
        {"shearX", [](msg::PackedVolumeParams& p) { p.pathShearX = -30; },
         [](const VolumeParams& v) { return v.shearX; }, -0.3f},
        {"shearY above 0.5", [](msg::PackedVolumeParams& p) { p.pathShearY = 90; },
         [](const VolumeParams& v) { return v.shearY; }, 0.5f},
        {"twistEnd above 1", [](msg::PackedVolumeParams& p) { p.pathTwist = 127; },
         [](const VolumeParams& v) { return v.twistEnd; }, 1.0f},
        {"twistBegin below -1", [](msg::PackedVolumeParams& p) { p.pathTwistBegin = -128; },
         [](const VolumeParams& v) { return v.twistBegin; }, -1.0f},
        {"radiusOffset", [](msg::PackedVolumeParams& p) { p.pathRadiusOffset = 25; },
         [](const VolumeParams& v) { return v.radiusOffset; }, 0.25f},
        {"taperX", [](msg::PackedVolumeParams& p) { p.pathTaperX = -100; },
         [](const VolumeParams& v) { return v.taperX; }, -1.0f},
        {"taperY", [](msg::PackedVolumeParams& p) { p.pathTaperY = 110; },
         [](const VolumeParams& v) { return v.taperY; }, 1.0f},
        {"revolutions 0", [](msg::PackedVolumeParams&) {},
         [](const VolumeParams& v) { return v.revolutions; }, 1.0f},
        {"revolutions 7", [](msg::PackedVolumeParams& p) { p.pathRevolutions = 7; },
         [](const VolumeParams& v) { return v.revolutions; }, 1.105f},
        {"revolutions 67", [](msg::PackedVolumeParams& p) { p.pathRevolutions = 67; },
         [](const VolumeParams& v) { return v.revolutions; }, 2.005f},
        {"revolutions 255", [](msg::PackedVolumeParams& p) { p.pathRevolutions = 255; },
         [](const VolumeParams& v) { return v.revolutions; }, 4.825f},
        {"skew", [](msg::PackedVolumeParams& p) { p.pathSkew = -120; },
         [](const VolumeParams& v) { return v.skew; }, -1.0f},
        {"profileBegin", [](msg::PackedVolumeParams& p) { p.profileBegin = 12500; },
         [](const VolumeParams& v) { return v.profileBegin; }, 0.25f},
        {"profileEnd below profileBegin",
         [](msg::PackedVolumeParams& p) {
             // Same rule as for the path: begin is 0.6, end would be 0.4 and is lifted to 0.6.
             p.profileBegin = 30000;
             p.profileEnd = 30000;
         },
         [](const VolumeParams& v) { return v.profileEnd; }, 0.6f},
        {"hollow", [](msg::PackedVolumeParams& p) { p.profileHollow = 35000; },
         [](const VolumeParams& v) { return v.hollow; }, 0.7f},
        {"hollow above 0.95", [](msg::PackedVolumeParams& p) { p.profileHollow = 50000; },
         [](const VolumeParams& v) { return v.hollow; }, 0.95f},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh box, so one setter cannot affect the next case.
        msg::PackedVolumeParams p = Box();
        c.set(p);
        EXPECT_NEAR(c.get(UnpackVolumeParams(p)), c.expected, 1e-5f) << c.name;
    }
    msg::PackedVolumeParams curves = Box();
    curves.pathCurve = 0x30;
    curves.profileCurve = 0x25;
    VolumeParams v = UnpackVolumeParams(curves);
    EXPECT_EQ(v.pathCurve, 0x30);
    EXPECT_EQ(v.profileCurve, 0x25);
}

TEST(PrimMesherTextureTransform, Cases) {
    struct Case {
        std::string name;
        FaceUvTransform transform;
        glm::vec3 normal;
        glm::vec3 position;
        glm::vec2 uvIn;
        glm::vec2 uvOut;
    };
    const float halfPi = 1.57079632679f;
    // Repeats and rotation act about the centre (0.5, 0.5): with 2 repeats, u = 0 becomes (0 -
    // 0.5) * 2 + 0.5 = -0.5. A sixth value of 2 selects planar mapping, which derives the
    // coordinates from position and normal; the input of 9 proves the old ones are discarded. On
    // +x, u = 0.5 + 2 * 0.25 = 1.0 and v = 0.5 + 2 * 0.1 = 0.7. Facing -x flips the sign of u, so
    // text would not read mirrored.
    const std::vector<Case> cases = {
        {"identity", {}, {0, 0, 1}, {0, 0, 0}, {0.3f, 0.7f}, {0.3f, 0.7f}},
        {"repeats 2 at u 0", {2, 2, 0, 0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0}, {-0.5f, -0.5f}},
        {"repeats 2 at u 1", {2, 2, 0, 0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1}, {1.5f, 1.5f}},
        {"offset", {1, 1, 0.25f, -0.5f, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0.5f, 0.5f}, {0.75f, 0.0f}},
        {"quarter turn", {1, 1, 0, 0, halfPi, 0}, {0, 0, 1}, {0, 0, 0}, {1.0f, 0.5f}, {0.5f, 0.0f}},
        {"planar on +x", {1, 1, 0, 0, 0, 2}, {1, 0, 0}, {0, 0.25f, 0.1f}, {9, 9}, {1.0f, 0.7f}},
        {"planar on -x", {1, 1, 0, 0, 0, 2}, {-1, 0, 0}, {0, 0.25f, 0.1f}, {9, 9}, {0.0f, 0.7f}},
        {"planar on -y", {1, 1, 0, 0, 0, 2}, {0, -1, 0}, {0.2f, 0, 0.1f}, {9, 9}, {0.9f, 0.7f}},
        {"planar on +y", {1, 1, 0, 0, 0, 2}, {0, 1, 0}, {0.2f, 0, 0.1f}, {9, 9}, {0.1f, 0.7f}},
        {"planar top", {1, 1, 0, 0, 0, 2}, {0, 0, 1}, {0.2f, 0.1f, 0.5f}, {9, 9}, {0.9f, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MeshVertex> vertices(1);
        vertices[0].normal = c.normal;
        vertices[0].position = c.position;
        vertices[0].uv = c.uvIn;
        ApplyTextureTransform(vertices, c.transform);
        EXPECT_NEAR(vertices[0].uv.x, c.uvOut.x, 1e-5f);
        EXPECT_NEAR(vertices[0].uv.y, c.uvOut.y, 1e-5f);
    }
}

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Empty text when every face of the mesh is non-empty, finite and indexed inside its vertices.
std::string CheckMesh(const PrimMesh& mesh) {
    for (const MeshFace& f : mesh.faces) {
        if (f.indices.empty()) return "empty face " + std::to_string(f.face);
        for (const MeshVertex& v : f.vertices) {
            if (!Finite(v.position) || !Finite(v.normal) || !std::isfinite(v.uv.x) ||
                !std::isfinite(v.uv.y)) {
                return "non-finite vertex in face " + std::to_string(f.face);
            }
        }
        for (uint32_t idx : f.indices) {
            if (idx >= f.vertices.size())
                return "index out of range in face " + std::to_string(f.face);
        }
    }
    return {};
}

// The index picks the kind of shape and the generator fills in the values. Adding, removing or
// reordering a draw changes every later shape of the shard, so a shape number from an earlier
// failure would then point to something else.
msg::PackedVolumeParams RandomShape(std::mt19937& rng, int i) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> word(0, 65535);
    const uint8_t paths[] = {0x10, 0x20, 0x30};
    msg::PackedVolumeParams p;
    // One shape in eight takes any path byte, including ones that give no geometry; the rest
    // rotate through the three listed paths.
    p.pathCurve = (i % 8 == 7) ? uint8_t(byte(rng)) : paths[i % 3];
    // Three in four keep only the low three bits, curves 0 to 7; the fourth may have any bits set.
    p.profileCurve = uint8_t(byte(rng) & ((i % 4 == 3) ? 0xFF : 0x07));
    p.pathBegin = uint16_t(word(rng));
    p.pathEnd = uint16_t(word(rng));
    p.pathScaleX = uint8_t(byte(rng));
    p.pathScaleY = uint8_t(byte(rng));
    p.pathShearX = int8_t(byte(rng));
    p.pathShearY = int8_t(byte(rng));
    // Every eighth shape takes any twist and revolution byte; the others stay light (few rings and
    // steps) so the sweep covers many shapes without spending its time on vertex counts.
    const bool heavy = i % 8 == 0;
    // The light range is -6 to 6, at most 0.06 either way.
    p.pathTwist = int8_t(heavy ? byte(rng) : byte(rng) % 13 - 6);
    p.pathTwistBegin = int8_t(heavy ? byte(rng) : byte(rng) % 13 - 6);
    p.pathRadiusOffset = int8_t(byte(rng));
    p.pathTaperX = int8_t(byte(rng));
    p.pathTaperY = int8_t(byte(rng));
    // Light shapes get 0 to 3, at most 1.045 turns, or 25 steps.
    p.pathRevolutions = uint8_t(heavy ? byte(rng) : byte(rng) % 4);
    p.pathSkew = int8_t(byte(rng));
    p.profileBegin = uint16_t(word(rng));
    p.profileEnd = uint16_t(word(rng));
    p.profileHollow = uint16_t(word(rng));
    return p;
}

// 200,000 random shapes in twenty shards (so the test runner spreads them), including every hostile
// byte of the wire record and zero scales: finite geometry, every index inside its face.
class PrimMesherSweep : public ::testing::TestWithParam<int> {};

TEST_P(PrimMesherSweep, RandomShapesGiveFiniteVerticesAndValidIndices) {
    constexpr int kShards = 20;
    constexpr int kPerShard = 200000 / kShards;
    // Each shard has its own seed, so it yields the same shapes whether it runs alone, in parallel
    // or in another order.
    std::mt19937 rng(20261217u + static_cast<uint32_t>(GetParam()));
    std::uniform_real_distribution<float> size(0.0f, 64.0f);
    size_t valid = 0;
    for (int n = 0; n < kPerShard; ++n) {
        // Index over all shards: shard 3 with n = 5 is shape 30005. The choices made by remainder
        // therefore carry on across shard borders.
        const int i = GetParam() * kPerShard + n;
        const msg::PackedVolumeParams p = RandomShape(rng, i);
        const glm::vec3 scale =
            (i % 16 == 0) ? glm::vec3(0.0f) : glm::vec3(size(rng), size(rng), size(rng));
        const PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(p), scale);
        if (mesh.valid) ++valid;
        const std::string fault = CheckMesh(mesh);
        ASSERT_TRUE(fault.empty()) << fault << " (shape " << i << ")";
    }
    // Shapes without geometry pass CheckMesh trivially. Requiring more than 5000 valid meshes out
    // of 10,000 keeps a shard from succeeding on empty results.
    EXPECT_GT(valid, size_t(kPerShard) / 2);
}

// The range excludes its end, giving shards 0 to 19. It has to match kShards, or the total number
// of shapes is no longer 200,000.
INSTANTIATE_TEST_SUITE_P(Shards, PrimMesherSweep, ::testing::Range(0, 20));

}  // namespace
}  // namespace kt
