/*
 * Builds a region's ground mesh from its height samples, with a normal and a texture layer value
 * per vertex, and can extend it by a strip towards its neighbours. BuildTerrainMesh lays out the
 * vertices row by row, and its layer value mixes height, slope and two octaves of GradientNoise2D.
 * AppendTerrainSeams runs on that finished mesh and relies on its vertex order: it adds the
 * neighbours' first samples behind the existing vertices and joins them to the last column and row
 * by index.
 */
#include "world/terrain_mesh.h"

#include <cmath>

namespace kt {

namespace {

// The triangle indices and texture coordinates below use a literal 256, so they hold only for a
// grid of that size.
constexpr int kGrid = kRegionGridSize;

// Relies on unsigned arithmetic wrapping on overflow. An input of 0 gives 1376312589.
uint32_t NoiseHash(uint32_t k) {
    const uint32_t n = (k << 13) ^ k;
    return (n * n * 15731u + 789221u) * n + 1376312589u;
}

// The low three bits of the hash pick one of eight gradients, and the result is its dot product
// with the offset from the corner. For example, low bits 101 swap the axes and negate the first
// term, giving 2 * dx - dy.
float CornerGradient(uint32_t h, float dx, float dy) {
    const float a = (h & 4) ? dy : dx;
    const float b = (h & 4) ? dx : dy;
    return ((h & 1) ? -a : a) + ((h & 2) ? -2.0f * b : 2.0f * b);
}

// Runs from 0 to 1 with zero slope at both ends, so the noise has no creases at cell borders.
float Fade(float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Clamp that also sends NaN to the low end.
float ClampLow(float x, float lo, float hi) {
    if (!(x > lo)) return lo;
    return x > hi ? hi : x;
}

// The corner order is (s, t) = (0, 0), (0, 1), (1, 0), (1, 1): index 1 is the far end of t, not of
// s.
float Bilinear(const std::array<float, 4>& corners, float s, float t) {
    return (1 - s) * (1 - t) * corners[0] + (1 - s) * t * corners[1] + s * (1 - t) * corners[2] +
           s * t * corners[3];
}

}  // namespace

TerrainMesh BuildTerrainMesh(const Heightmap& heightmap, const TerrainParams& params) {
    TerrainMesh mesh;
    mesh.vertices.reserve(kTerrainVertexCount);
    mesh.indices.reserve(kTerrainIndexCount);
    // A heightmap of the wrong size gives flat ground at height 0 instead of reads past its end.
    const bool complete = heightmap.heights.size() == kTerrainVertexCount;
    auto H = [&](int r, int c) {
        return complete ? heightmap.heights[size_t(r) * kGrid + size_t(c)] : 0.0f;
    };

    for (int r = 0; r < kGrid; ++r) {
        for (int c = 0; c < kGrid; ++c) {
            const float h = H(r, c);
            // Slope per unit: the difference across both neighbours, or one-sided at the edges,
            // where one neighbour is absent.
            const float dx = c == 0           ? H(r, 1) - H(r, 0)
                             : c == kGrid - 1 ? H(r, kGrid - 1) - H(r, kGrid - 2)
                                              : (H(r, c + 1) - H(r, c - 1)) / 2.0f;
            const float dy = r == 0           ? H(1, c) - H(0, c)
                             : r == kGrid - 1 ? H(kGrid - 1, c) - H(kGrid - 2, c)
                                              : (H(r + 1, c) - H(r - 1, c)) / 2.0f;
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            const float nz = 1.0f / len;

            const float s = float(c) / 256.0f;
            const float t = float(r) / 256.0f;
            float start = Bilinear(params.startHeights, s, t);
            float range = Bilinear(params.heightRanges, s, t);
            // Written so that NaN parameters take the defaults too.
            if (!(start > 0.1f)) start = 10.0f;
            if (!(range > 1.0f)) range = 60.0f;

            // The noise is sampled in grid units, so its cells are about 4.5 vertices wide here
            // and 12.5 for the coarse octave.
            const float fine = GradientNoise2D(0.22f * float(c), 0.22f * float(r));
            const float coarse = GradientNoise2D(0.08f * float(c), 0.08f * float(r));
            // Steep ground is pushed to lower layers, since 1 - nz grows from 0 on the flat. With
            // height 30, start 10, range 60, no slope and zero noise, this is 20 / 60 = 0.333.
            const float v = ClampLow(
                (h - start + 4.5f * coarse + 2.0f * fine - 8.0f * (1.0f - nz)) / range, 0.0f, 1.0f);
            float layer;
            // Three linear pieces that meet at layers 1 and 2, so the blend has no jumps. A value
            // of 0.333 falls in the middle piece and gives about 1.95.
            if (v <= 0.025f) {
                layer = v / 0.025f;
            } else if (v <= 0.35f) {
                layer = 1.0f + (v - 0.025f) / 0.325f;
            } else {
                layer = 2.0f + (v - 0.35f) / 0.65f;
            }

            MeshVertex vertex;
            vertex.position = {float(c), float(r), h};
            vertex.normal = glm::vec3(-dx, -dy, 1.0f) / len;
            vertex.layerBlend = ClampLow(layer, 0.0f, 3.0f);
            vertex.uv = {float(c) / 256.0f, float(r) / 256.0f};
            mesh.vertices.push_back(vertex);
        }
    }
    for (uint32_t r = 0; r + 1 < uint32_t(kGrid); ++r) {
        for (uint32_t c = 0; c + 1 < uint32_t(kGrid); ++c) {
            const uint32_t b = r * kGrid + c;
            // Two triangles, counterclockwise seen from above; the first cell gives 0, 1, 256 and
            // 1, 257, 256.
            for (uint32_t i : {b, b + 1, b + 256, b + 1, b + 257, b + 256})
                mesh.indices.push_back(i);
        }
    }
    return mesh;
}

void AppendTerrainSeams(TerrainMesh& mesh, const TerrainSeams& seams) {
    constexpr size_t kCells = size_t(kGrid) * kGrid;
    // Once a strip has been added, later calls change nothing, so all available neighbours must be
    // passed together. A call that finds no usable neighbour leaves the mesh open for another.
    if (mesh.vertices.size() != kCells) return;  // built once, seams not added yet
    auto usable = [](const Heightmap* map) { return map && map->heights.size() == kCells; };
    // One seam vertex at (c, r) with height h; its slope towards the region's last sample
    // `inside` (the normal leans as the strip does) and the layer of that sample.
    auto add = [&](int c, int r, float h, size_t inside, bool eastward) {
        // This reference must not be read after the push_back below, which may move the vertices.
        const MeshVertex& near = mesh.vertices[inside];
        const float step = h - near.position.z;
        const float dx = eastward ? step : 0.0f;
        const float dy = eastward ? 0.0f : step;
        MeshVertex v;
        v.position = {float(c), float(r), h};
        const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
        v.normal = glm::vec3(-dx, -dy, 1.0f) / len;
        v.layerBlend = near.layerBlend;
        v.uv = {float(c) / 256.0f, float(r) / 256.0f};
        mesh.vertices.push_back(v);
        return uint32_t(mesh.vertices.size() - 1);
    };
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {  // a b at y, c d at y + 1
        for (uint32_t i : {a, b, c, b, d, c}) mesh.indices.push_back(i);
    };
    uint32_t eastFirst = 0, northFirst = 0;
    const bool east = usable(seams.east);
    const bool north = usable(seams.north);
    if (east) {
        eastFirst = uint32_t(mesh.vertices.size());
        for (int r = 0; r < kGrid; ++r)
            add(kGrid, r, seams.east->heights[size_t(r) * kGrid], size_t(r) * kGrid + kGrid - 1,
                true);
        // Joins column 255 to the new strip: the first quad is 255, 65536, 511, 65537.
        for (uint32_t r = 0; r + 1 < uint32_t(kGrid); ++r)
            quad(r * kGrid + kGrid - 1, eastFirst + r, (r + 1) * kGrid + kGrid - 1,
                 eastFirst + r + 1);
    }
    if (north) {
        northFirst = uint32_t(mesh.vertices.size());
        for (int c = 0; c < kGrid; ++c)
            add(c, kGrid, seams.north->heights[size_t(c)], size_t(kGrid - 1) * kGrid + size_t(c),
                false);
        const uint32_t last = uint32_t(kGrid - 1) * kGrid;
        for (uint32_t c = 0; c + 1 < uint32_t(kGrid); ++c)
            quad(last + c, last + c + 1, northFirst + c, northFirst + c + 1);
    }
    // The corner quad uses the last vertex of both strips, so it needs both of them as well as the
    // diagonal neighbour.
    if (east && north && usable(seams.northEast)) {
        const size_t corner = kCells - 1;
        const uint32_t ne = add(kGrid, kGrid, seams.northEast->heights[0], corner, true);
        quad(uint32_t(corner), eastFirst + kGrid - 1, northFirst + kGrid - 1, ne);
    }
}

float GradientNoise2D(float x, float y) {
    const float xi = std::floor(x);
    const float yi = std::floor(y);
    const float fx = x - xi;
    const float fy = y - yi;
    // Cell numbers wrap at 256; converted through a clamped range so no float is out of int range.
    auto cell = [](float v) { return uint32_t(int64_t(ClampLow(v, -1e9f, 1e9f))) & 255u; };
    // One cell in x adds 1 and one in y adds 57, so adjacent cells hash their common corners alike
    // and the noise is continuous between them. A cell number of -1 wraps to 255.
    const uint32_t base = cell(yi) * 57u + cell(xi);
    const uint32_t h00 = NoiseHash(base);
    const uint32_t h10 = NoiseHash(base + 1);
    const uint32_t h01 = NoiseHash(base + 57);
    const uint32_t h11 = NoiseHash(base + 58);
    const float g00 = CornerGradient(h00, fx, fy);
    const float g10 = CornerGradient(h10, fx - 1.0f, fy);
    const float g01 = CornerGradient(h01, fx, fy - 1.0f);
    const float g11 = CornerGradient(h11, fx - 1.0f, fy - 1.0f);
    const float u = Fade(fx);
    const float w = Fade(fy);
    return 0.5f * Lerp(Lerp(g00, g10, u), Lerp(g01, g11, u), w);
}

}  // namespace kt
