/*
 * Turns a decoded image into a triangle mesh by reading the red, green and blue of sampled pixels
 * as points. BuildSculptMesh checks the image, SampleGrid reduces it to a grid of at most 64 by 64
 * points, and each grid cell becomes two flat-shaded triangles through Emit. The checks have to
 * come first, because the sampling divides by the grid sides minus one and reads pixels without
 * bounds tests.
 */
#include "world/sculpt.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace kt {

namespace {

constexpr uint32_t kMaxGrid = 64;

struct SculptGrid {
    uint32_t cols = 0;
    uint32_t rows = 0;
    std::vector<glm::vec3> points;  // row-major
    const glm::vec3& At(uint32_t row, uint32_t col) const {
        return points[size_t(row) * cols + col];
    }
};

// Needs both image sides to be at least 2, or the divisions by rows - 1 and cols - 1 are by zero.
// The first and last samples land on the image's border: at width 128, the 64 columns read pixels
// 0, 2, 4 and so on up to 127.
SculptGrid SampleGrid(const DecodedImage& image, bool mirror, const glm::vec3& scale) {
    SculptGrid grid;
    grid.cols = std::min(image.width, kMaxGrid);
    grid.rows = std::min(image.height, kMaxGrid);
    grid.points.reserve(size_t(grid.cols) * grid.rows);
    const float xSign = mirror ? -1.0f : 1.0f;
    for (uint32_t i = 0; i < grid.rows; ++i) {
        // 64-bit products: a sample index times an image side can exceed 32 bits.
        const uint64_t y = std::min<uint64_t>(uint64_t(i) * (image.height - 1) / (grid.rows - 1),
                                              image.height - 1);
        for (uint32_t j = 0; j < grid.cols; ++j) {
            const uint64_t x = std::min<uint64_t>(uint64_t(j) * (image.width - 1) / (grid.cols - 1),
                                                  image.width - 1);
            const uint8_t* px = image.rgb.data() + (y * image.width + x) * 3;
            // Bytes are centred: 0 gives -0.5 and 255 gives 0.5 of the scale.
            grid.points.emplace_back((px[0] / 255.0f - 0.5f) * scale.x * xSign,
                                     (px[1] / 255.0f - 0.5f) * scale.y,
                                     (px[2] / 255.0f - 0.5f) * scale.z);
        }
    }
    return grid;
}

// Corners are not shared between triangles, so a vertex can carry its own face's normal and its
// index is simply its position in the list.
void Emit(SculptMesh& mesh, const glm::vec3& p, const glm::vec3& n, float u, float v) {
    MeshVertex vertex;
    vertex.position = p;
    vertex.normal = n;
    vertex.uv = {u, v};
    mesh.indices.push_back(static_cast<uint32_t>(mesh.vertices.size()));
    mesh.vertices.push_back(vertex);
}

}  // namespace

SculptMesh BuildSculptMesh(const DecodedImage& image, uint8_t sculptType, const glm::vec3& scale) {
    SculptMesh mesh;
    if (!image.ok || image.rgb.empty() || image.width < 2 || image.height < 2) return mesh;
    // The pixel bytes must cover the stated size; a short buffer would be read past its end.
    const uint64_t needed = uint64_t(image.width) * uint64_t(image.height) * 3u;
    if (image.rgb.size() < needed) return mesh;

    const uint8_t kind = sculptType & kSculptKindMask;
    const bool wrapCols = kind == 1 || kind == 2 || kind == 4;
    const bool wrapRows = kind == 2;
    const bool invert = (sculptType & kSculptInvert) != 0;
    const SculptGrid grid = SampleGrid(image, (sculptType & kSculptMirror) != 0, scale);

    // A wrapped direction has one more quad, joining the last column or row to the first: 64
    // columns give 64 quads instead of 63.
    const uint32_t quadCols = wrapCols ? grid.cols : grid.cols - 1;
    const uint32_t quadRows = wrapRows ? grid.rows : grid.rows - 1;
    mesh.vertices.reserve(size_t(quadCols) * quadRows * 6);
    mesh.indices.reserve(size_t(quadCols) * quadRows * 6);
    const float colSpan = static_cast<float>(grid.cols - 1);
    const float rowSpan = static_cast<float>(grid.rows - 1);
    for (uint32_t h = 0; h < quadRows; ++h) {
        const uint32_t h1 = (h + 1) % grid.rows;
        for (uint32_t l = 0; l < quadCols; ++l) {
            const uint32_t l1 = (l + 1) % grid.cols;
            const glm::vec3& p = grid.At(h, l);
            const glm::vec3& pr = grid.At(h, l1);
            const glm::vec3& pd = grid.At(h1, l);
            const glm::vec3& pdr = grid.At(h1, l1);
            // One normal serves both triangles. Where neighbouring points coincide, the cross
            // product is zero and normalizing it gives NaN, which is replaced below.
            glm::vec3 n = glm::normalize(glm::cross(pr - p, pd - p));
            if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
                n = {0.0f, 0.0f, 1.0f};
            const float uL = l / colSpan;
            const float uR = (l + 1) / colSpan;
            const float vT = h / rowSpan;
            const float vB = (h + 1) / rowSpan;
            if (!invert) {
                Emit(mesh, p, n, uL, vT);
                Emit(mesh, pr, n, uR, vT);
                Emit(mesh, pdr, n, uR, vB);
                Emit(mesh, p, n, uL, vT);
                Emit(mesh, pdr, n, uR, vB);
                Emit(mesh, pd, n, uL, vB);
            } else {
                // The winding is reversed along with the normal, so both still agree on the front
                // side.
                Emit(mesh, p, -n, uL, vT);
                Emit(mesh, pd, -n, uL, vB);
                Emit(mesh, pdr, -n, uR, vB);
                Emit(mesh, p, -n, uL, vT);
                Emit(mesh, pdr, -n, uR, vB);
                Emit(mesh, pr, -n, uR, vT);
            }
        }
    }
    mesh.valid = true;
    return mesh;
}

}  // namespace kt
