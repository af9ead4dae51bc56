/*
 * Checks how BuildSculptMesh turns an image into triangles, with red, green and blue giving x, y
 * and z. Most tests use GradientImage, whose colours spell out pixel coordinates, so a vertex
 * position tells which pixel it was sampled from. Together they cover the quad count for each
 * sculpt kind, sampling of large images, vertex order and normals, and images that must be
 * refused.
 */
#include "world/sculpt.h"

#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace kt {
namespace {

// An image whose pixel (x, y) has red x, green y and blue `blue` (all modulo 256).
DecodedImage GradientImage(uint32_t width, uint32_t height, uint8_t blue = 128) {
    DecodedImage image;
    image.ok = true;
    image.width = width;
    image.height = height;
    image.channels = 3;
    // Widening to size_t before multiplying keeps the byte count from overflowing 32 bits for
    // large sizes.
    image.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = blue;
        }
    }
    return image;
}

// A direction with n samples gives n - 1 quads, or n if its last sample is joined back to the
// first. The sphere thus has 64 * 63 = 4032 quads and 24192 vertices.
TEST(SculptMesh, QuadCountsByKind) {
    struct Case {
        std::string name;
        uint8_t type;
        size_t quads;
    };
    const std::vector<Case> cases = {
        {"sphere (wraps columns)", 1, 64 * 63},
        {"torus (wraps both)", 2, 64 * 64},
        {"plane (no wrap)", 3, 63 * 63},
        {"cylinder (wraps columns)", 4, 64 * 63},
        {"kind 0", 0, 63 * 63},
        {"kind bits only: mirror and invert do not wrap", 3 | 0x80 | 0x40, 63 * 63},
    };
    const DecodedImage image = GradientImage(64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SculptMesh mesh = BuildSculptMesh(image, c.type, glm::vec3(1.0f));
        ASSERT_TRUE(mesh.valid);
        EXPECT_EQ(mesh.vertices.size(), c.quads * 6);
        ASSERT_EQ(mesh.indices.size(), mesh.vertices.size());
        // Vertices aren't shared between triangles, so the index list simply counts up.
        for (size_t i = 0; i < mesh.indices.size(); ++i) ASSERT_EQ(mesh.indices[i], i);
    }
}

TEST(SculptMesh, SamplesLargeImagesOnA64Grid) {
    // 128 x 32: columns sampled at x = j * 127 / 63 in integers, every row sampled.
    SculptMesh mesh = BuildSculptMesh(GradientImage(128, 32), 3, glm::vec3(255.0f));
    ASSERT_TRUE(mesh.valid);
    // The 128 columns are cut down to 64 samples, which make 63 quads; the 32 rows are kept and
    // make 31.
    EXPECT_EQ(mesh.vertices.size(), size_t(63) * 31 * 6);
    // Without mirror, position x = (R / 255 - 0.5) * 255 = R - 127.5.
    std::vector<int> firstRowColumns;
    // Vertex 0 of each quad is its near corner. Adding 127.5 recovers the red value, and the
    // further 0.5 rounds it before the cast cuts off the fraction.
    for (size_t q = 0; q < 63; ++q)
        firstRowColumns.push_back(int(mesh.vertices[q * 6].position.x + 127.5f + 0.5f));
    EXPECT_EQ(firstRowColumns[0], 0);
    EXPECT_EQ(firstRowColumns[1], 2);
    EXPECT_EQ(firstRowColumns[3], 6);
    // Column 60 is 60 * 127 / 63 = 120.95, cut to 120. Rounding to nearest would give 121 and
    // sample different pixels.
    EXPECT_EQ(firstRowColumns[60], 120);
    EXPECT_EQ(firstRowColumns[62], 124);
    // The far corner of the last quad uses sample 63, which is exactly pixel 127, so the image's
    // edge is reached.
    EXPECT_NEAR(mesh.vertices[62 * 6 + 1].position.x, 127 - 127.5f, 1e-3f);  // Pr of the last quad
    // Row h of quads starts at green h.
    EXPECT_NEAR(mesh.vertices[63 * 6 * 5].position.y, 5 - 127.5f, 1e-3f);
}

TEST(SculptMesh, PositionsTextureCoordinatesAndNormals) {
    DecodedImage image = GradientImage(2, 2);
    // Pixels: (0,0) R0 G0, (1,0) R255 G0, (0,1) R0 G255, (1,1) R255 G255; blue 0 everywhere.
    image.rgb = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0};
    SculptMesh mesh = BuildSculptMesh(image, 3, glm::vec3(2.0f, 4.0f, 6.0f));
    ASSERT_TRUE(mesh.valid);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    // A channel c maps to (c / 255 - 0.5) * size: with size 2, red 0 gives -1 and 255 gives 1, and
    // blue 0 with size 6 gives -3.
    const glm::vec3 p(-1, -2, -3), pr(1, -2, -3), pd(-1, 2, -3), pdr(1, 2, -3);
    // One quad is two triangles that share the diagonal from p to pdr.
    const std::vector<glm::vec3> order = {p, pr, pdr, p, pdr, pd};
    const std::vector<glm::vec2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.vertices[i].position, order[i]) << i;
        EXPECT_EQ(mesh.vertices[i].uv, uvs[i]) << i;
        EXPECT_EQ(mesh.vertices[i].normal, glm::vec3(0, 0, 1)) << i;
        EXPECT_EQ(mesh.vertices[i].color, glm::vec4(1.0f));
    }

    SculptMesh mirrored = BuildSculptMesh(image, 3 | kSculptMirror, glm::vec3(2.0f, 4.0f, 6.0f));
    // Mirroring negates x, so the corner with red 255 now lies at -1.
    EXPECT_EQ(mirrored.vertices[1].position, glm::vec3(-1, -2, -3));
    EXPECT_EQ(mirrored.vertices[0].position, glm::vec3(1, -2, -3));

    SculptMesh inverted = BuildSculptMesh(image, 3 | kSculptInvert, glm::vec3(2.0f, 4.0f, 6.0f));
    // Inverting swaps pr and pd in the order, which turns the triangles over; the normals must
    // flip with them.
    const std::vector<glm::vec3> invOrder = {p, pd, pdr, p, pdr, pr};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(inverted.vertices[i].position, invOrder[i]) << i;
        EXPECT_EQ(inverted.vertices[i].normal, glm::vec3(0, 0, -1)) << i;
    }
    // Winding follows the normal in both cases.
    for (const SculptMesh* m : {&mesh, &inverted}) {
        const glm::vec3 a = m->vertices[0].position, b = m->vertices[1].position,
                        c = m->vertices[2].position;
        // The cross product of two edges points to the side the triangle faces, so a positive dot
        // product means that winding and normal agree.
        EXPECT_GT(glm::dot(glm::cross(b - a, c - a), m->vertices[0].normal), 0.0f);
    }
}

TEST(SculptMesh, WrappingQuadsReachPastOne) {
    SculptMesh mesh = BuildSculptMesh(GradientImage(4, 4), 2, glm::vec3(1.0f));
    ASSERT_EQ(mesh.vertices.size(), 16u * 6);
    float maxU = 0, maxV = 0;
    for (const MeshVertex& v : mesh.vertices) {
        maxU = std::max(maxU, v.uv.x);
        maxV = std::max(maxV, v.uv.y);
    }
    // Coordinates are the sample index divided by 3 (4 samples less one). The closing quad ends at
    // index 4, giving 4 / 3 instead of jumping back to 0.
    EXPECT_FLOAT_EQ(maxU, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(maxV, 4.0f / 3.0f);
}

// With one colour throughout, all vertices coincide and the triangles have no area. Their cross
// product is zero and normalising it would give NaN, so a fixed normal is expected.
TEST(SculptMesh, FlatImageGivesUpNormals) {
    DecodedImage image = GradientImage(16, 16);
    std::fill(image.rgb.begin(), image.rgb.end(), uint8_t(77));
    SculptMesh mesh = BuildSculptMesh(image, 2, glm::vec3(1.0f));
    ASSERT_TRUE(mesh.valid);
    for (const MeshVertex& v : mesh.vertices) ASSERT_EQ(v.normal, glm::vec3(0, 0, 1));
}

TEST(SculptMesh, UnusableImagesAreInvalid) {
    struct Case {
        std::string name;
        DecodedImage image;
    };
    std::vector<Case> cases;
    DecodedImage notOk = GradientImage(8, 8);
    notOk.ok = false;
    cases.push_back({"not ok", notOk});
    DecodedImage empty = GradientImage(8, 8);
    empty.rgb.clear();
    cases.push_back({"no pixels", empty});
    // One column is refused even though the sphere type used below wraps its columns.
    cases.push_back({"one column", GradientImage(1, 8)});
    cases.push_back({"one row", GradientImage(8, 1)});
    DecodedImage shortBytes = GradientImage(8, 8);
    shortBytes.rgb.resize(8 * 8 * 3 - 1);
    cases.push_back({"fewer bytes than width x height x 3", shortBytes});
    DecodedImage huge = GradientImage(8, 8);
    // The true count is 12884901888 bytes, whose low 32 bits are 0. A 32-bit product would
    // therefore pass a check against the 192 bytes present and lead to reads past the end.
    huge.width = 0x80000000u;  // width x height x 3 overflows 32 bits
    huge.height = 2;
    cases.push_back({"size whose byte count overflows 32 bits", huge});
    for (const Case& c : cases) {
        SculptMesh mesh = BuildSculptMesh(c.image, 1, glm::vec3(1.0f));
        EXPECT_FALSE(mesh.valid) << c.name;
        EXPECT_TRUE(mesh.vertices.empty()) << c.name;
    }
}

}  // namespace
}  // namespace kt
