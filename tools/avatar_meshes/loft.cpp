#include "tools/avatar_meshes/loft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include <glm/geometric.hpp>

#include "world/avatar/avatar_mesh.h"

namespace kt::avatar_tool {

namespace {

// Dense samples per key interval, from which the rows are taken at equal arc length.
constexpr int kSamplesPerInterval = 64;

struct PathSample {
    glm::vec3 centre;
    glm::vec2 radii;
    float length;  // arc length from the first key
};

// Uniform Catmull-Rom through four values at t in [0, 1] between the middle two.
template <typename T>
T CatmullRom(const T& p0, const T& p1, const T& p2, const T& p3, float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return 0.5f * ((2.0f * p1) + (-p0 + p2) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3);
}

std::vector<PathSample> SamplePath(const std::vector<Section>& keys) {
    const int n = static_cast<int>(keys.size());
    const auto key = [&](int i) {
        // Past either end the path goes on straight, so it leaves its end keys without a bend.
        if (i < 0) return 2.0f * keys[0].centre - keys[1].centre;
        if (i >= n) return 2.0f * keys[n - 1].centre - keys[n - 2].centre;
        return keys[static_cast<size_t>(i)].centre;
    };
    const auto radii = [&](int i) {
        const Section& s = keys[static_cast<size_t>(std::clamp(i, 0, n - 1))];
        return glm::vec2(s.radiusU, s.radiusV);
    };
    std::vector<PathSample> samples;
    for (int i = 0; i + 1 < n; ++i) {
        for (int k = 0; k < kSamplesPerInterval; ++k) {
            const float t = static_cast<float>(k) / kSamplesPerInterval;
            samples.push_back({CatmullRom(key(i - 1), key(i), key(i + 1), key(i + 2), t),
                               CatmullRom(radii(i - 1), radii(i), radii(i + 1), radii(i + 2), t),
                               0.0f});
        }
    }
    samples.push_back({keys.back().centre, radii(n - 1), 0.0f});
    for (size_t i = 1; i < samples.size(); ++i) {
        samples[i].length =
            samples[i - 1].length + glm::length(samples[i].centre - samples[i - 1].centre);
    }
    return samples;
}

// One cross-section of the surface as built: centre, frame and half sizes.
struct Ring {
    glm::vec3 centre;
    glm::vec3 tangent;
    glm::vec2 radii;
};

Ring RingAt(const std::vector<PathSample>& samples, float length) {
    size_t i = 1;
    while (i + 1 < samples.size() && samples[i].length < length) ++i;
    const PathSample& a = samples[i - 1];
    const PathSample& b = samples[i];
    const float span = b.length - a.length;
    const float f = span > 0.0f ? std::clamp((length - a.length) / span, 0.0f, 1.0f) : 0.0f;
    return {a.centre + (b.centre - a.centre) * f, glm::normalize(b.centre - a.centre),
            a.radii + (b.radii - a.radii) * f};
}

float SuperellipseComponent(float c, float exponent) {
    return std::copysign(std::pow(std::abs(c), 2.0f / exponent), c);
}

float Smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The binding of a point of the sweep: the last chain joint whose zone it has entered, blended
// from the joint before it in the chain across the zone.
SkinBinding SkinAt(const std::vector<ChainJoint>& chain, const glm::vec3& point) {
    SkinBinding skin{chain.front().joint, chain.front().joint, 0.0f};
    for (size_t k = 1; k < chain.size(); ++k) {
        const glm::vec3 at = JointPosition(chain[k].joint);
        // The zone lies across the limb's direction at the joint: the bone that leaves it, or
        // for the last joint the bone that reaches it (a hip sits beside the pelvis, not below).
        const glm::vec3 along =
            glm::normalize(k + 1 < chain.size() ? JointPosition(chain[k + 1].joint) - at
                                                : at - JointPosition(chain[k - 1].joint));
        const float d = glm::dot(point - at, along);
        const float h = chain[k].blendHalfLength;
        if (d <= -h) break;
        const float share = h > 0.0f ? Smoothstep(-h, h, d) : 1.0f;
        // A share this close to one is the joint alone: the file's weight keeps the integer part
        // exact only below it.
        if (share >= 0.999f) {
            skin = {chain[k].joint, chain[k].joint, 0.0f};
        } else {
            skin = {chain[k - 1].joint, chain[k].joint, std::max(share, 0.0f)};
        }
    }
    return skin;
}

}  // namespace

glm::vec3 JointPosition(int joint) {
    static const std::array<glm::vec3, avatar::kJointCount> positions = [] {
        std::array<glm::vec3, avatar::kJointCount> p{};
        avatar::ComputeSkeletonJointPositions(p);
        return p;
    }();
    return positions[static_cast<size_t>(joint)];
}

Surface BuildLoft(const Loft& loft) {
    const std::vector<PathSample> samples = SamplePath(loft.keys);
    const float total = samples.back().length;

    std::vector<Ring> rings;
    const Ring first = RingAt(samples, 0.0f);
    const Ring last = RingAt(samples, total);
    // Caps: quarter ellipses from each pole to the end section.
    for (int k = 1; k <= loft.capRows; ++k) {
        const float theta =
            0.5f * std::numbers::pi_v<float> * static_cast<float>(k) / (loft.capRows + 1);
        rings.push_back({first.centre - first.tangent * (loft.startCap * std::cos(theta)),
                         first.tangent, first.radii * std::sin(theta)});
    }
    for (int r = 0; r <= loft.rows; ++r) {
        rings.push_back(RingAt(samples, total * static_cast<float>(r) / loft.rows));
    }
    for (int k = loft.capRows; k >= 1; --k) {
        const float theta =
            0.5f * std::numbers::pi_v<float> * static_cast<float>(k) / (loft.capRows + 1);
        rings.push_back({last.centre + last.tangent * (loft.endCap * std::cos(theta)), last.tangent,
                         last.radii * std::sin(theta)});
    }

    Surface s;
    const int columns = loft.columns;
    const int ringCount = static_cast<int>(rings.size());
    const glm::vec4& rect = loft.uvRect;
    const auto uvAt = [&](float u, float v) {
        return glm::vec2(rect.x + (rect.z - rect.x) * u, rect.y + (rect.w - rect.y) * v);
    };
    // v runs from 0 at the start pole to 1 at the end pole.
    const auto ringV = [&](int ring) { return static_cast<float>(ring + 1) / (ringCount + 1); };

    for (int r = 0; r < ringCount; ++r) {
        const Ring& ring = rings[static_cast<size_t>(r)];
        const glm::vec3 u =
            glm::normalize(loft.up - glm::dot(loft.up, ring.tangent) * ring.tangent);
        const glm::vec3 v = glm::cross(ring.tangent, u);
        const SkinBinding skin = SkinAt(loft.chain, ring.centre);
        glm::vec3 seamPosition{};
        for (int c = 0; c <= columns; ++c) {
            SurfaceVertex vertex;
            if (c == columns) {
                vertex.position = seamPosition;  // the very same position as the first column
            } else {
                const float phi =
                    2.0f * std::numbers::pi_v<float> * static_cast<float>(c) / columns;
                const float cu = SuperellipseComponent(std::cos(phi), loft.exponent);
                const float cv = SuperellipseComponent(std::sin(phi), loft.exponent);
                vertex.position = ring.centre + u * (ring.radii.x * cu) + v * (ring.radii.y * cv);
                if (loft.bump) {
                    const glm::vec3 out = vertex.position - ring.centre;
                    const float length = glm::length(out);
                    if (length > 0.0f) vertex.position += out / length * loft.bump(vertex.position);
                }
                if (c == 0) seamPosition = vertex.position;
            }
            vertex.uv = uvAt(static_cast<float>(c) / columns, ringV(r));
            vertex.skin = skin;
            s.vertices.push_back(vertex);
        }
    }
    const auto at = [&](int r, int c) { return static_cast<uint32_t>(r * (columns + 1) + c); };
    for (int r = 0; r + 1 < ringCount; ++r) {
        for (int c = 0; c < columns; ++c) {
            s.indices.insert(s.indices.end(), {at(r, c), at(r, c + 1), at(r + 1, c + 1)});
            s.indices.insert(s.indices.end(), {at(r, c), at(r + 1, c + 1), at(r + 1, c)});
        }
    }

    // The poles, one vertex per column so each triangle of the fan has its own texture spot.
    const glm::vec3 poles[2] = {first.centre - first.tangent * loft.startCap,
                                last.centre + last.tangent * loft.endCap};
    for (int end = 0; end < 2; ++end) {
        const uint32_t base = static_cast<uint32_t>(s.vertices.size());
        const SkinBinding skin = SkinAt(loft.chain, poles[end]);
        for (int c = 0; c < columns; ++c) {
            SurfaceVertex vertex;
            vertex.position = poles[end];
            vertex.uv = uvAt((static_cast<float>(c) + 0.5f) / columns, end == 0 ? 0.0f : 1.0f);
            vertex.skin = skin;
            s.vertices.push_back(vertex);
            const uint32_t pole = base + static_cast<uint32_t>(c);
            if (end == 0) {
                s.indices.insert(s.indices.end(), {pole, at(0, c + 1), at(0, c)});
            } else {
                s.indices.insert(s.indices.end(),
                                 {at(ringCount - 1, c), at(ringCount - 1, c + 1), pole});
            }
        }
    }
    ComputeNormals(s);
    return s;
}

void ComputeNormals(Surface& surface) {
    using Key = std::tuple<float, float, float>;
    std::map<Key, glm::vec3> sums;
    const auto key = [](const glm::vec3& p) { return Key(p.x, p.y, p.z); };
    for (size_t t = 0; t + 2 < surface.indices.size(); t += 3) {
        const glm::vec3& a = surface.vertices[surface.indices[t]].position;
        const glm::vec3& b = surface.vertices[surface.indices[t + 1]].position;
        const glm::vec3& c = surface.vertices[surface.indices[t + 2]].position;
        const glm::vec3 n = glm::cross(b - a, c - a);  // area weighted
        for (const glm::vec3* p : {&a, &b, &c}) sums[key(*p)] += n;
    }
    for (SurfaceVertex& v : surface.vertices) {
        const glm::vec3 n = sums[key(v.position)];
        const float length = glm::length(n);
        v.normal = length > 0.0f ? n / length : glm::vec3(0, 0, 1);
    }
}

void AppendSurface(Surface& to, const Surface& from) {
    const uint32_t base = static_cast<uint32_t>(to.vertices.size());
    to.vertices.insert(to.vertices.end(), from.vertices.begin(), from.vertices.end());
    for (uint32_t i : from.indices) to.indices.push_back(base + i);
}

}  // namespace kt::avatar_tool
