/*
 * Derives a clump count and a blade size from the object's scale, then scatters the clumps with
 * integer arithmetic on a running seed. Each clump adds two upright quads at right angles to a
 * single face. The seed steps forward between the size and the angle of a clump, so reordering
 * these draws would change how existing grass looks.
 */
#include "world/grass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kt {

namespace {

// A seed's low 31 bits as a fraction in 0..1.
float Rnd(uint32_t x) { return static_cast<float>(x & 0x7FFFFFFFu) * (1.0f / 2147483648.0f); }

// The clump count, clamped while still a float so a non-finite scale never reaches the
// conversion to an integer.
int ClumpCount(const glm::vec3& scale) {
    const float area = std::fabs(scale.x * scale.y);
    const float wanted = (area > 1.0f ? area : 1.0f) * 0.5f;
    // The negated test also sends NaN to the minimum. A footprint of 8 by 5 gives 20 clumps, 24
    // square metres or less gives 12, and 200 or more gives 100.
    if (!(wanted >= 12.0f)) return 12;
    if (wanted >= 100.0f) return 100;
    return static_cast<int>(wanted);
}

}  // namespace

PrimMesh BuildGrassMesh(const glm::vec3& scale, uint32_t localId) {
    const int clumps = ClumpCount(scale);
    // A height scale of 2 gives a base of 0.24, which the random factor below varies from 0.85 to
    // 1.15 times.
    const float heightBase = std::clamp(std::fabs(scale.z) * 0.12f, 0.2f, 0.35f);
    const float widthBase = heightBase * 0.95f;

    MeshFace face;
    face.face = 0;
    face.vertices.reserve(size_t(clumps) * 8);
    face.indices.reserve(size_t(clumps) * 24);
    uint32_t m = localId != 0 ? localId : 1234567u;
    for (int i = 0; i < clumps; ++i) {
        // Position, height and width each mix the same seed with different constants. Unsigned
        // arithmetic wraps, so the result is the same on each platform. The factor 0.9 keeps clump
        // centres within 45 percent of the scale from the middle.
        const float cx = (Rnd(m * 1664525u + 1013904223u) - 0.5f) * scale.x * 0.9f;
        const float cy = (Rnd(m * 389569705u + 1196435762u) - 0.5f) * scale.y * 0.9f;
        const float z0 = -scale.z * 0.5f;
        const float z1 = z0 + (Rnd(m * 2940799637u + 3519870697u) * 0.3f + 0.85f) * heightBase;
        const float w = (Rnd(m * 158984081u + 2868466484u) * 0.3f + 0.85f) * widthBase;
        m = m * 2862450781u + 1649599747u;
        const float a0 = Rnd(m) * std::numbers::pi_v<float>;
        for (int b = 0; b < 2; ++b) {
            const float a = a0 + static_cast<float>(b) * std::numbers::pi_v<float> / 2.0f;
            const float hx = std::cos(a) * w / 2.0f;
            const float hy = std::sin(a) * w / 2.0f;
            const glm::vec3 normal(-std::sin(a), std::cos(a), 0.0f);
            const uint32_t q = static_cast<uint32_t>(face.vertices.size());
            const glm::vec3 corners[4] = {{cx - hx, cy - hy, z0},
                                          {cx + hx, cy + hy, z0},
                                          {cx + hx, cy + hy, z1},
                                          {cx - hx, cy - hy, z1}};
            const glm::vec2 uvs[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
            for (int c = 0; c < 4; ++c) {
                MeshVertex v;
                v.position = corners[c];
                v.normal = normal;
                v.uv = uvs[c];
                face.vertices.push_back(v);
            }
            // The last six indices repeat the quad with reversed winding, so the blade shows from
            // both sides with one shared normal.
            for (uint32_t idx :
                 {q, q + 1, q + 2, q, q + 2, q + 3, q, q + 2, q + 1, q, q + 3, q + 2}) {
                face.indices.push_back(idx);
            }
        }
    }
    PrimMesh mesh;
    mesh.faces.push_back(std::move(face));
    mesh.valid = true;
    return mesh;
}

}  // namespace kt
