/*
 * Builds prim geometry in stages: UnpackVolumeParams brings the packed shape into fixed ranges,
 * BuildVolumeMesh gets an outline from BuildProfile and hands it to the straight or the circular
 * sweep. Each sweep first places the outline as a series of PointRow rings and then joins
 * neighbouring rings with quads; the straight one also closes both ends with caps. All vertices
 * enter a face through PushVertex, so its vertices and indices grow in step. ApplyTextureTransform
 * is a separate later step that overwrites texture coordinates, and should get freshly built
 * vertices because a second run can compound the first. Nothing is remembered between calls.
 */
#include "world/prim_mesher.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vector_relational.hpp>
#include <numbers>

namespace kt {

namespace {

// Edges of a full circle, 15 degrees each; a cut circle gets its share of them. The half circle
// uses all 24 for its 180 degrees.
constexpr int kProfileSegments = 24;

// Clamp as the wire ranges define it: above hi gives hi, below lo gives lo.
float Clamp(float x, float lo, float hi) {
    // NaN fails both comparisons and is returned unchanged, unlike in ClampToInt.
    if (x > hi) return hi;
    if (x < lo) return lo;
    return x;
}

// Float to int for counts: clamped while still a float, so no out-of-range (or NaN) value is ever
// converted.
int ClampToInt(float x, int lo, int hi) {
    // Written as a negated >= so that NaN, which fails every ordered comparison, also ends up at
    // lo.
    if (!(x >= static_cast<float>(lo))) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<int>(x);
}

bool AllFinite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A degenerate quad or triangle (zero or non-finite cross product) gets the up normal.
glm::vec3 FlatNormal(const glm::vec3& cross) {
    // Normalizing a zero vector divides by zero and gives NaN, which the next line catches;
    // testing the result also covers a cross product that was already infinite.
    glm::vec3 n = glm::normalize(cross);
    return AllFinite(n) ? n : glm::vec3(0.0f, 0.0f, 1.0f);
}

void PushVertex(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                const glm::vec3& position, const glm::vec3& normal, const glm::vec2& uv) {
    MeshVertex v;
    v.position = position;
    v.normal = normal;
    v.uv = uv;
    // The index is the size before the vertex is added, so this line must stay ahead of the push
    // below. Indices count from the start of the given vector, hence each face needs its own pair
    // of vectors.
    indices.push_back(static_cast<uint32_t>(vertices.size()));
    vertices.push_back(v);
}

// The point at parameter p (0..1, counter-clockwise from the corner (-0.5, -0.5)) on the unit
// square's perimeter.
glm::vec2 SquarePerimeterPoint(float p) {
    // Dropping the whole part makes p = 1 the same corner as p = 0. Example: p = 0.3 gives q =
    // 1.2, side 1 and r = 0.2, the point (0.5, -0.3) on the right side.
    float q = (p - std::floor(p)) * 4.0f;
    int side = ClampToInt(q, 0, 3);
    float r = q - static_cast<float>(side);
    switch (side) {
        case 0:
            return {r - 0.5f, -0.5f};
        case 1:
            return {0.5f, r - 0.5f};
        case 2:
            return {0.5f - r, 0.5f};
        default:
            return {-0.5f, 0.5f - r};
    }
}

void StoreFace(PrimMesh& mesh, MeshFace&& face) {
    // Skipping empty faces means a position in mesh.faces need not equal the face number; look a
    // face up by its `face` field.
    if (!face.indices.empty()) mesh.faces.push_back(std::move(face));
}

}  // namespace

// The begin cuts count up from 0 and the end cuts count down from 1, in steps of 0.00002: a packed
// begin of 12500 gives 0.25 and a packed end of 12500 gives 0.75. Each end is clamped to be no
// smaller than its begin, so overlapping cuts collapse to zero length instead of turning the range
// round.
VolumeParams UnpackVolumeParams(const msg::PackedVolumeParams& packed) {
    VolumeParams v;
    v.pathCurve = packed.pathCurve;
    v.profileCurve = packed.profileCurve;
    v.pathBegin = Clamp(static_cast<float>(packed.pathBegin) * 0.00002f, 0.0f, 1.0f);
    v.pathEnd = Clamp(1.0f - static_cast<float>(packed.pathEnd) * 0.00002f, v.pathBegin, 1.0f);
    // The packed scale runs backwards: 100 gives 1.0, 150 gives 0.5, 0 gives 2.0, and values above
    // 200 are held at 0.
    v.scaleX =
        Clamp(static_cast<float>(200 - static_cast<int>(packed.pathScaleX)) * 0.01f, 0.0f, 2.0f);
    v.scaleY =
        Clamp(static_cast<float>(200 - static_cast<int>(packed.pathScaleY)) * 0.01f, 0.0f, 2.0f);
    v.shearX = Clamp(static_cast<float>(packed.pathShearX) / 100.0f, -0.5f, 0.5f);
    v.shearY = Clamp(static_cast<float>(packed.pathShearY) / 100.0f, -0.5f, 0.5f);
    v.twistEnd = Clamp(static_cast<float>(packed.pathTwist) / 100.0f, -1.0f, 1.0f);
    v.twistBegin = Clamp(static_cast<float>(packed.pathTwistBegin) / 100.0f, -1.0f, 1.0f);
    v.radiusOffset = Clamp(static_cast<float>(packed.pathRadiusOffset) / 100.0f, -1.0f, 1.0f);
    v.taperX = Clamp(static_cast<float>(packed.pathTaperX) / 100.0f, -1.0f, 1.0f);
    v.taperY = Clamp(static_cast<float>(packed.pathTaperY) / 100.0f, -1.0f, 1.0f);
    // Each step of the byte adds 0.015 turns (1 to 4.825), as the simulator computes the shape.
    v.revolutions = 1.0f + static_cast<float>(packed.pathRevolutions) * 0.015f;
    v.skew = Clamp(static_cast<float>(packed.pathSkew) / 100.0f, -1.0f, 1.0f);
    v.profileBegin = Clamp(static_cast<float>(packed.profileBegin) * 0.00002f, 0.0f, 1.0f);
    v.profileEnd =
        Clamp(1.0f - static_cast<float>(packed.profileEnd) * 0.00002f, v.profileBegin, 1.0f);
    // 25000 gives a hole half the width of the outline; the 0.95 limit keeps the hole smaller than
    // the outline.
    v.hollow = Clamp(static_cast<float>(packed.profileHollow) * 0.00002f, 0.0f, 0.95f);
    return v;
}

// Returns a mesh with `valid` false when the path curve is none of the three known ones or the
// profile cannot be swept along it. The straight path takes closed outlines only, so the half
// circle is refused there but accepted on the circular paths.
PrimMesh BuildVolumeMesh(const VolumeParams& params, const glm::vec3& scale) {
    // Only the low four bits choose the outline: 0x31 and 0x01 both give the square.
    const uint8_t shape = params.profileCurve & 0x0F;
    bool open = false;
    if (params.pathCurve == kPathLine) {
        if (shape > kProfileRightTriangle) return {};
        std::vector<glm::vec2> profile =
            BuildProfile(shape, kProfileSegments, params.profileBegin, params.profileEnd, open);
        if (profile.empty() || open) return {};
        // A circle's wall becomes one face, while every other outline gets one face per edge so
        // that each side can carry its own texture.
        return ExtrudeLinearPath(params, scale, profile, shape != kProfileCircle);
    }
    if (params.pathCurve == kPathCircle || params.pathCurve == kPathCircle2) {
        std::vector<glm::vec2> profile =
            BuildProfile(shape, kProfileSegments, params.profileBegin, params.profileEnd, open);
        if (profile.empty()) return {};
        return RevolveCircularPath(params, scale, profile, open);
    }
    return {};
}

std::vector<glm::vec2> BuildProfile(uint8_t shape, int segments, float begin, float end,
                                    bool& open) {
    open = false;
    std::vector<glm::vec2> points;
    if (segments < 1) return points;
    const float n = static_cast<float>(segments);
    // Clamped again because callers may pass ranges that did not come from UnpackVolumeParams; f
    // can never fall below c, so f - c is never negative.
    const float c = Clamp(begin, 0.0f, 1.0f);
    const float f = Clamp(end, c, 1.0f);
    // Cuts of up to a thousandth at either end count as none, which keeps the plain outline and
    // its number of edges.
    const bool cut = c > 0.001f || f < 0.999f;
    switch (shape) {
        case kProfileCircle:
            if (!cut) {
                for (int i = 0; i < segments; ++i) {
                    float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / n;
                    points.emplace_back(0.5f * std::cos(a), 0.5f * std::sin(a));
                }
            } else {
                // Example: 0 to 0.5 with 24 segments gives k = 12, so 13 arc points and the
                // centre. At least three chords are used, so a very thin slice still has an arc,
                // and a zero-width one still returns points.
                const int k = std::max(3, ClampToInt(std::ceil((f - c) * n), 0, segments));
                for (int i = 0; i <= k; ++i) {
                    float a = 2.0f * std::numbers::pi_v<float> *
                              ((f - c) * static_cast<float>(i) / static_cast<float>(k) + c);
                    points.emplace_back(0.5f * std::cos(a), 0.5f * std::sin(a));
                }
                // The centre makes the slice a closed wedge: the two straight cut edges arise when
                // the sweep joins the last arc point to it and wraps from it to the first point.
                points.emplace_back(0.0f, 0.0f);
            }
            break;
        case kProfileSquare:
            if (!cut) {
                points = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
            } else {
                points.push_back(SquarePerimeterPoint(c));
                for (float corner : {0.25f, 0.5f, 0.75f, 1.0f}) {
                    // A corner that nearly coincides with a cut end is left out, since it would
                    // add an edge of almost no length and shift the numbers of the faces after it.
                    // Example: 0.1 to 0.6 keeps the corners at 0.25 and 0.5, giving five points
                    // with the centre.
                    if (corner > c + 0.0001f && corner < f - 0.0001f) {
                        points.push_back(SquarePerimeterPoint(corner));
                    }
                }
                points.push_back(SquarePerimeterPoint(f));
                points.emplace_back(0.0f, 0.0f);
            }
            break;
        case kProfileIsoTriangle:
            points = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
            break;
        case kProfileEquilateralTriangle:
            // Side length 1 with the centroid at the origin, so the tip reaches y = 0.57735,
            // beyond the 0.5 of the other outlines.
            points = {{-0.5f, -0.288675f}, {0.5f, -0.288675f}, {0.0f, 0.57735f}};
            break;
        case kProfileRightTriangle:
            points = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}};
            break;
        case kProfileHalfCircle:
            // The arc runs from -90 to 90 degrees and its ends are not joined; the caller must
            // pass `open` on to the sweep, or a flat wall would close it.
            open = true;
            for (int i = 0; i <= segments; ++i) {
                float a = std::numbers::pi_v<float> * static_cast<float>(i) / n -
                          std::numbers::pi_v<float> / 2.0f;
                points.emplace_back(0.5f * std::cos(a), 0.5f * std::sin(a));
            }
            break;
        default:
            break;
    }
    return points;
}

// Numbers the faces top 0, sides from 1, bottom last: an uncut box has sides 1 to 4 and bottom 5,
// a cylinder has side 1 and bottom 2. Changing the outline's point count therefore changes which
// texture entry the bottom uses.
PrimMesh ExtrudeLinearPath(const VolumeParams& params, const glm::vec3& scale,
                           const std::vector<glm::vec2>& profile, bool polygonal) {
    PrimMesh mesh;
    const size_t m = profile.size();
    if (m == 0) return mesh;
    mesh.valid = true;

    const bool hollow = params.hollow > 0.001f;
    // Twist needs intermediate rings, about 16 per turn: no twist gives 2, half a turn gives 9,
    // and one and a half turns would give 25 but stop at 24. The minimum of 2 also keeps the
    // division by ringCount - 1 below valid.
    const int ringCount =
        ClampToInt(std::ceil(std::fabs(params.twistEnd - params.twistBegin) * 16.0f) + 1.0f, 2, 24);

    std::vector<PointRow> outer(ringCount);
    std::vector<PointRow> inner(hollow ? ringCount : 0);
    for (int k = 0; k < ringCount; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(ringCount - 1);
        // Scale and taper multiply: with scaleX 0.5 and taperX 0.5 the width falls from 1 at the
        // first ring to 0.25 at the last.
        const float sx = (t * params.scaleX + 1.0f - t) * (1.0f - t * params.taperX);
        const float sy = (t * params.scaleY + 1.0f - t) * (1.0f - t * params.taperY);
        const float a = ((1.0f - t) * params.twistBegin + t * params.twistEnd) * 2.0f *
                        std::numbers::pi_v<float>;
        const float ca = std::cos(a);
        const float sa = std::sin(a);
        const float z = (params.pathBegin - 0.5f) + t * (params.pathEnd - params.pathBegin);
        // The order matters: the outline is narrowed first, then twisted, then sheared, and the
        // prim's size is applied last. Shear thus stays along the prim's own axes whatever the
        // twist.
        auto place = [&](const glm::vec2& p) {
            return glm::vec3((t * params.shearX + ca * sx * p.x - sa * sy * p.y) * scale.x,
                             (t * params.shearY + ca * sy * p.y + sa * sx * p.x) * scale.y,
                             z * scale.z);
        };
        for (size_t j = 0; j < m; ++j) {
            const glm::vec2 uv(static_cast<float>(j) / static_cast<float>(m), t);
            outer[k].points.push_back(place(profile[j]));
            outer[k].uvs.push_back(uv);
            if (hollow) {
                // The hole is the outline shrunk towards the origin, point for point, so inner and
                // outer rings have equal lengths, as the band in BuildCap requires.
                inner[k].points.push_back(place(profile[j] * params.hollow));
                inner[k].uvs.push_back(uv);
            }
        }
    }

    size_t sideFaces = 0;
    if (!polygonal) {
        sideFaces = 1;
        MeshFace side;
        side.face = 1;
        // Six vertices per quad, doubled when there is an inner wall; an untwisted solid cylinder
        // needs 1 * 24 * 6 = 144.
        const size_t sideVertices = size_t(ringCount - 1) * m * 6 * (hollow ? 2 : 1);
        side.vertices.reserve(sideVertices);
        side.indices.reserve(sideVertices);
        for (int k = 0; k + 1 < ringCount; ++k) {
            BuildQuadStrip(side.vertices, side.indices, outer[k], outer[k + 1], true);
            // Passing the rows in reverse order flips winding and normal, so the inner wall faces
            // into the hole.
            if (hollow) BuildQuadStrip(side.vertices, side.indices, inner[k + 1], inner[k], true);
        }
        StoreFace(mesh, std::move(side));
    } else {
        sideFaces = m;
        for (size_t i = 0; i < m; ++i) {
            const size_t next = (i + 1) % m;
            MeshFace side;
            side.face = static_cast<uint32_t>(i + 1);
            const size_t sideVertices = size_t(ringCount - 1) * 6 * (hollow ? 2 : 1);
            side.vertices.reserve(sideVertices);
            side.indices.reserve(sideVertices);
            BuildEdgeFaces(side.vertices, side.indices, outer, i, next);
            // Here the two edge points are swapped instead of the rows, with the same effect. The
            // inner wall shares the number of the outer side it lies behind.
            if (hollow) BuildEdgeFaces(side.vertices, side.indices, inner, next, i);
            StoreFace(mesh, std::move(side));
        }
    }

    // Stands in for the missing inner ring of a solid prim; `inner` is then empty, so its back()
    // and front() must not be evaluated.
    static const std::vector<glm::vec3> kNoInner;
    MeshFace top;
    top.face = 0;
    BuildCap(top.vertices, top.indices, outer.back().points,
             hollow ? inner.back().points : kNoInner, false, scale.x, scale.y);
    StoreFace(mesh, std::move(top));

    MeshFace bottom;
    bottom.face = static_cast<uint32_t>(sideFaces + 1);
    BuildCap(bottom.vertices, bottom.indices, outer.front().points,
             hollow ? inner.front().points : kNoInner, true, scale.x, scale.y);
    StoreFace(mesh, std::move(bottom));
    return mesh;
}

// Turns the outline around the z axis: profile x plus the radius offset is the distance from the
// axis and profile y is the height. The half circle without an offset traces a ball. Everything
// goes into face 0, and no end caps are added.
PrimMesh RevolveCircularPath(const VolumeParams& params, const glm::vec3& scale,
                             const std::vector<glm::vec2>& profile, bool open) {
    PrimMesh mesh;
    const size_t m = profile.size();
    if (m == 0) return mesh;
    mesh.valid = true;

    // 24 steps per revolution: one turn gives 24, while the longest, 4.825 turns, would need 115
    // and is held at 96.
    const int steps = ClampToInt(params.revolutions * 24.0f, 8, 96);
    // One ring more than steps: after a full turn the last ring lies on the first but has v = 1
    // instead of 0, so the texture does not run backwards over the final quads.
    std::vector<PointRow> rings(steps + 1);
    for (int i = 0; i <= steps; ++i) {
        const float a = static_cast<float>(i) * params.revolutions * 2.0f *
                        std::numbers::pi_v<float> / static_cast<float>(steps);
        const float ca = std::cos(a);
        const float sa = std::sin(a);
        for (size_t j = 0; j < m; ++j) {
            const float r = profile[j].x + params.radiusOffset;
            rings[i].points.emplace_back(r * ca * scale.x, r * sa * scale.y,
                                         profile[j].y * scale.z);
            // Guards the division by m - 1 for a single-point outline.
            const float u = m == 1 ? 0.0f : static_cast<float>(j) / static_cast<float>(m - 1);
            rings[i].uvs.emplace_back(u, static_cast<float>(i) / static_cast<float>(steps));
        }
    }

    MeshFace face;
    face.face = 0;
    face.vertices.reserve(size_t(steps) * m * 6);
    face.indices.reserve(size_t(steps) * m * 6);
    for (int i = 0; i < steps; ++i) {
        // A closed outline gets an extra quad from its last point back to its first; an open one
        // does not.
        BuildQuadStrip(face.vertices, face.indices, rings[i], rings[i + 1], !open);
    }
    StoreFace(mesh, std::move(face));
    return mesh;
}

void BuildQuadStrip(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                    const PointRow& a, const PointRow& b, bool closed) {
    const size_t m = a.points.size();
    // Rows that do not match add nothing, so every index used below is within both rows.
    if (m < 2 || b.points.size() != m || a.uvs.size() != m || b.uvs.size() != m) return;
    const size_t quads = closed ? m : m - 1;
    for (size_t i = 0; i < quads; ++i) {
        const size_t j = (i + 1) % m;
        // One normal, taken at corner a[i], serves both triangles, which gives flat shading. It
        // follows the row's direction crossed with the direction from a to b, so reversing either
        // one turns it round.
        const glm::vec3 n =
            FlatNormal(glm::cross(a.points[j] - a.points[i], b.points[i] - a.points[i]));
        PushVertex(vertices, indices, a.points[i], n, a.uvs[i]);
        PushVertex(vertices, indices, a.points[j], n, a.uvs[j]);
        PushVertex(vertices, indices, b.points[j], n, b.uvs[j]);
        PushVertex(vertices, indices, a.points[i], n, a.uvs[i]);
        PushVertex(vertices, indices, b.points[j], n, b.uvs[j]);
        PushVertex(vertices, indices, b.points[i], n, b.uvs[i]);
    }
}

// Gives each edge its own u from 0 to 1, so a texture spans one side rather than the whole
// outline, while v follows the path across all rings. Each row must have as many uvs as points.
void BuildEdgeFaces(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                    const std::vector<PointRow>& rings, size_t first, size_t second) {
    for (size_t k = 0; k + 1 < rings.size(); ++k) {
        const PointRow& r0 = rings[k];
        const PointRow& r1 = rings[k + 1];
        if (first >= r0.points.size() || second >= r0.points.size() || first >= r1.points.size() ||
            second >= r1.points.size()) {
            continue;
        }
        const float t0 = r0.uvs[first].y;
        const float t1 = r1.uvs[first].y;
        PointRow a{{r0.points[first], r0.points[second]}, {{0.0f, t0}, {1.0f, t0}}};
        PointRow b{{r1.points[first], r1.points[second]}, {{0.0f, t1}, {1.0f, t1}}};
        // Not closed: a closed strip of two points would add a second quad running back over the
        // first.
        BuildQuadStrip(vertices, indices, a, b, false);
    }
}

void BuildCap(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
              const std::vector<glm::vec3>& ring, const std::vector<glm::vec3>& inner, bool flipped,
              float scaleX, float scaleY) {
    const size_t n = ring.size();
    if (n < 3) return;
    const glm::vec3 normal(0.0f, 0.0f, flipped ? -1.0f : 1.0f);
    // Positions already contain the prim's size, so it is divided out again for the texture. A
    // size of practically zero uses 1 to avoid dividing by it.
    const float ix = scaleX <= 0.000001f ? 1.0f : 1.0f / scaleX;
    const float iy = scaleY <= 0.000001f ? 1.0f : 1.0f / scaleY;
    const float s = flipped ? -1.0f : 1.0f;
    auto emit = [&](const glm::vec3& p) { EmitCapVertex(vertices, indices, p, normal, ix, iy, s); };

    // Any inner ring of a different length is treated as absent and the cap is filled solid.
    if (inner.size() != n) {
        const glm::vec3 centre(0.0f, 0.0f, ring[0].z);
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            emit(centre);
            // The cap's normal is fixed, so the vertex order must be swapped here to make the
            // bottom's winding agree with it.
            emit(flipped ? ring[j] : ring[i]);
            emit(flipped ? ring[i] : ring[j]);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (!flipped) {
            emit(ring[i]);
            emit(ring[j]);
            emit(inner[j]);
            emit(ring[i]);
            emit(inner[j]);
            emit(inner[i]);
        } else {
            emit(ring[j]);
            emit(ring[i]);
            emit(inner[i]);
            emit(ring[j]);
            emit(inner[i]);
            emit(inner[j]);
        }
    }
}

void EmitCapVertex(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                   const glm::vec3& position, const glm::vec3& normal, float invScaleX,
                   float invScaleY, float flipSign) {
    // With a size of 4, x = 2 gives u = 1. The bottom negates v so its texture is not mirrored
    // when seen from below.
    const glm::vec2 uv(position.x * invScaleX + 0.5f, position.y * invScaleY * flipSign + 0.5f);
    PushVertex(vertices, indices, position, normal, uv);
}

void ApplyTextureTransform(std::vector<MeshVertex>& vertices, const FaceUvTransform& transform) {
    // Planar mapping must run even with neutral values, because it replaces the coordinates the
    // mesher made.
    if (transform.mapping == 0 && transform.repeatU == 1.0f && transform.repeatV == 1.0f &&
        transform.offsetU == 0.0f && transform.offsetV == 0.0f && transform.rotation == 0.0f) {
        return;
    }
    const float c = std::cos(transform.rotation);
    const float s = std::sin(transform.rotation);
    for (MeshVertex& v : vertices) {
        if (transform.mapping == 2) {
            const glm::vec3& n = v.normal;
            // Chooses the direction in which u grows from the way the surface faces; v grows at
            // right angles to it. On a top face, normal (0, 0, 1), u follows x and v follows y.
            glm::vec3 t0;
            if (n.x >= 0.5f) {
                t0 = {0.0f, 1.0f, 0.0f};
            } else if (n.x <= -0.5f) {
                t0 = {0.0f, -1.0f, 0.0f};
            } else if (n.y <= 0.0f) {
                t0 = {1.0f, 0.0f, 0.0f};
            } else {
                t0 = {-1.0f, 0.0f, 0.0f};
            }
            // Uses the scaled position, so the texture repeats twice per unit of length whatever
            // the prim's size.
            v.uv.x = 2.0f * glm::dot(t0, v.position) + 0.5f;
            v.uv.y = 2.0f * glm::dot(glm::cross(n, t0), v.position) + 0.5f;
        }
        // Rotation and repeats work around the texture's middle, hence 0.5 is taken off and put
        // back. Rotation comes before the repeats: u = 1 with repeatU 2 and no rotation or offset
        // becomes 0.5 * 2 + 0.5 = 1.5.
        const float du = v.uv.x - 0.5f;
        const float dv = v.uv.y - 0.5f;
        v.uv.x = (dv * s + du * c) * transform.repeatU + transform.offsetU + 0.5f;
        v.uv.y = (dv * c - du * s) * transform.repeatV + transform.offsetV + 0.5f;
    }
}

}  // namespace kt
