#include "world/picking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "world/gizmo.h"
#include "world/prim_mesher.h"
#include "world/rotation.h"

namespace kt {

namespace {

constexpr float kFarAway = std::numeric_limits<float>::max();
constexpr uint32_t kTouchFlags = 0x40 | 0x80;

// The rotation part of a matrix, with any scale taken out of its axes first.
glm::quat RotationOf(const glm::mat4& m) {
    glm::mat3 axes(m);
    for (int i = 0; i < 3; ++i) {
        const float length = glm::length(axes[i]);
        if (length > 0.0f) axes[i] /= length;
    }
    return NormalisedRotation(glm::quat_cast(axes));
}

glm::vec3 TranslationOf(const glm::mat4& m) { return glm::vec3(m[3]); }

glm::mat4 ScaleAxes(glm::mat4 m, const glm::vec3& scale) {
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    return m;
}

struct Ray {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};
};

// The ray through a point given in normalised device coordinates; false for a singular
// unprojection.
bool Unproject(const glm::mat4& inverse, float x, float y, Ray& ray) {
    const glm::vec4 nearPoint = inverse * glm::vec4(x, y, 0.0f, 1.0f);
    const glm::vec4 farPoint = inverse * glm::vec4(x, y, 1.0f, 1.0f);
    if (!(std::fabs(nearPoint.w) > 0.0f) || !(std::fabs(farPoint.w) > 0.0f)) return false;
    ray.origin = glm::vec3(nearPoint) / nearPoint.w;
    ray.direction = glm::normalize(glm::vec3(farPoint) / farPoint.w - ray.origin);
    return true;
}

// The outcome of testing one prim against a world-space ray: its distance along the ray and, for
// triangle hits, the face, texture coordinate and world normal.
struct PrimHit {
    bool hit = false;
    float distance = 0.0f;
    bool onTriangle = false;
    MeshHit mesh;
    glm::vec3 normal{0.0f};
};

// The triangle test of one prim after its box was hit at `boxDistance`: a triangle hit gives the
// distance of its world point, a prim without geometry the box distance, a prim whose geometry was
// missed no hit at all.
PrimHit TestPrimGeometry(const Ray& ray, const glm::mat4& model, float boxDistance,
                         const Uuid& meshId, const Uuid& sculptId,
                         const msg::PackedVolumeParams& volume, const glm::vec3& scale,
                         const MeshLookup& lookup, const PrimMesh* built = nullptr) {
    PrimHit out;
    const glm::mat4 inverse = glm::inverse(model);
    const glm::vec3 localOrigin = glm::vec3(inverse * glm::vec4(ray.origin, 1.0f));
    const glm::vec3 localDirection = glm::vec3(inverse * glm::vec4(ray.direction, 0.0f));
    bool tested = false;
    MeshHit meshHit;
    bool found = false;
    if (built != nullptr) {
        // The prim mesher's mesh for this shape and scale, built before: the same triangles.
        float nearest = kFarAway;
        tested = built->valid;
        if (tested)
            RayVsFaceTriangles(localOrigin, localDirection, built->faces, nearest, found, meshHit);
    } else {
        found = RaycastPrimGeometry(meshId, sculptId, volume, scale, lookup, localOrigin,
                                    localDirection, meshHit, tested);
    }
    if (found) {
        const glm::vec3 worldPoint =
            glm::vec3(model * glm::vec4(localOrigin + meshHit.t * localDirection, 1.0f));
        out.hit = true;
        out.onTriangle = true;
        out.distance = glm::length(worldPoint - ray.origin);
        out.mesh = meshHit;
        out.normal =
            glm::normalize(glm::transpose(glm::inverse(glm::mat3(model))) * meshHit.normal);
        return out;
    }
    if (tested) return out;
    out.hit = true;
    out.distance = boxDistance;
    return out;
}

void FillSurface(PickResult& result, const Ray& ray, const PrimHit& hit) {
    result.hit = true;
    result.position = ray.origin + ray.direction * hit.distance;
    if (hit.onTriangle) {
        result.faceIndex = static_cast<int32_t>(hit.mesh.face);
        result.uv = hit.mesh.uv;
        result.normal = hit.normal;
    } else {
        result.faceIndex = -1;
        result.uv = glm::vec2(0.0f);
        result.normal = glm::vec3(0.0f);
    }
}

glm::vec3 HudOffset(uint8_t point) {
    switch (point) {
        case 32:
            return {0.0f, -0.5f, 0.5f};
        case 33:
            return {0.0f, 0.0f, 0.5f};
        case 34:
            return {0.0f, 0.5f, 0.5f};
        case 36:
            return {0.0f, 0.5f, -0.5f};
        case 37:
            return {0.0f, 0.0f, -0.5f};
        case 38:
            return {0.0f, -0.5f, -0.5f};
        default:
            return {0.0f, 0.0f, 0.0f};
    }
}

}  // namespace

bool RayTriangleIntersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a,
                          const glm::vec3& b, const glm::vec3& c, float& t, float& u, float& v) {
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    if (!(std::fabs(det) >= 1e-7f)) return false;
    const glm::vec3 s = origin - a;
    u = glm::dot(s, p) / det;
    if (u < 0.0f || u > 1.0f) return false;
    const glm::vec3 q = glm::cross(s, e1);
    v = glm::dot(direction, q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = glm::dot(e2, q) / det;
    return t > 0.001f;
}

bool RayIntersectsOrientedBox(const glm::vec3& origin, const glm::vec3& direction,
                              const glm::vec3& centre, const glm::quat& rotation,
                              const glm::vec3& boxMin, const glm::vec3& boxMax, float& entry) {
    // The box is axis-aligned in its own space: take the ray there and test it against the slabs.
    const glm::quat inverse = glm::conjugate(rotation);
    return RayAabbIntersect(inverse * (origin - centre), inverse * direction, boxMin, boxMax,
                            entry);
}

void RayVsFaceTriangles(const glm::vec3& origin, const glm::vec3& direction,
                        const std::vector<MeshFace>& faces, float& bestDistance, bool& hit,
                        MeshHit& best) {
    for (const MeshFace& face : faces) {
        const size_t vertexCount = face.vertices.size();
        for (size_t i = 0; i + 2 < face.indices.size(); i += 3) {
            const uint32_t ia = face.indices[i], ib = face.indices[i + 1], ic = face.indices[i + 2];
            if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) continue;
            const MeshVertex& a = face.vertices[ia];
            const MeshVertex& b = face.vertices[ib];
            const MeshVertex& c = face.vertices[ic];
            float t = 0.0f, u = 0.0f, v = 0.0f;
            if (!RayTriangleIntersect(origin, direction, a.position, b.position, c.position, t, u,
                                      v))
                continue;
            if (!(t < bestDistance)) continue;
            bestDistance = t;
            hit = true;
            best.t = t;
            best.face = face.face;
            const float w = 1.0f - u - v;
            best.uv = w * a.uv + u * b.uv + v * c.uv;
            const glm::vec3 n = w * a.normal + u * b.normal + v * c.normal;
            const float length = glm::length(n);
            best.normal = length > 0.0f ? n / length : glm::vec3(0.0f);
        }
    }
}

bool RaycastPrimGeometry(const Uuid& meshId, const Uuid& sculptId,
                         const msg::PackedVolumeParams& volume, const glm::vec3& scale,
                         const MeshLookup& lookup, const glm::vec3& origin,
                         const glm::vec3& direction, MeshHit& hit, bool& geometryTested) {
    geometryTested = false;
    float best = kFarAway;
    bool found = false;
    if (!sculptId.IsNull()) return false;
    if (meshId.IsNull()) {
        const PrimMesh mesh = BuildVolumeMesh(UnpackVolumeParams(volume), scale);
        if (!mesh.valid) return false;
        geometryTested = true;
        RayVsFaceTriangles(origin, direction, mesh.faces, best, found, hit);
        return found;
    }
    if (!lookup) return false;
    const avatar::DecodedMesh* mesh = lookup(meshId);
    if (mesh == nullptr || mesh->staticFaces.empty()) return false;
    geometryTested = true;
    RayVsFaceTriangles(origin, direction, mesh->staticFaces, best, found, hit);
    return found;
}

namespace {

// A prim mesh built for picking, with the box around its vertices in the prim's model space.
struct CachedPrimMesh {
    PrimMesh mesh;
    glm::vec3 lo{0.0f};
    glm::vec3 hi{0.0f};
};

// Prim meshes built for picks, kept for the next picks: the hover pick meets the same prims
// frame after frame, and a mesh is a pure function of the shape and the scale. Main thread only,
// like picking. Past kCachedPrimMeshes meshes all are dropped together before the next pick.
constexpr size_t kCachedPrimMeshes = 64;

using PrimMeshKey = std::array<uint8_t, 36>;

std::map<PrimMeshKey, CachedPrimMesh>& PrimMeshCache() {
    static std::map<PrimMeshKey, CachedPrimMesh> cache;
    return cache;
}

// Called before a pick, never during one: the meshes a pick holds stay valid until it ends.
void TrimPrimMeshCache() {
    if (PrimMeshCache().size() >= kCachedPrimMeshes) PrimMeshCache().clear();
}

const CachedPrimMesh& PrimMeshFor(const msg::PackedVolumeParams& v, const glm::vec3& scale) {
    using Key = PrimMeshKey;
    std::map<Key, CachedPrimMesh>& cache = PrimMeshCache();
    Key key{};
    const uint8_t bytes[] = {v.pathCurve,
                             v.profileCurve,
                             uint8_t(v.pathBegin),
                             uint8_t(v.pathBegin >> 8),
                             uint8_t(v.pathEnd),
                             uint8_t(v.pathEnd >> 8),
                             v.pathScaleX,
                             v.pathScaleY,
                             uint8_t(v.pathShearX),
                             uint8_t(v.pathShearY),
                             uint8_t(v.pathTwist),
                             uint8_t(v.pathTwistBegin),
                             uint8_t(v.pathRadiusOffset),
                             uint8_t(v.pathTaperX),
                             uint8_t(v.pathTaperY),
                             v.pathRevolutions,
                             uint8_t(v.pathSkew),
                             uint8_t(v.profileBegin),
                             uint8_t(v.profileBegin >> 8),
                             uint8_t(v.profileEnd),
                             uint8_t(v.profileEnd >> 8),
                             uint8_t(v.profileHollow),
                             uint8_t(v.profileHollow >> 8)};
    std::memcpy(key.data(), bytes, sizeof bytes);
    std::memcpy(key.data() + sizeof bytes, &scale, sizeof scale);
    const auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    CachedPrimMesh& entry = cache[key];
    entry.mesh = BuildVolumeMesh(UnpackVolumeParams(v), scale);
    bool first = true;
    for (const MeshFace& face : entry.mesh.faces) {
        for (const MeshVertex& vertex : face.vertices) {
            entry.lo = first ? vertex.position : glm::min(entry.lo, vertex.position);
            entry.hi = first ? vertex.position : glm::max(entry.hi, vertex.position);
            first = false;
        }
    }
    // Rounding in the triangle test may put a hit a hair outside the vertices' box.
    const glm::vec3 pad = (entry.hi - entry.lo) * 1e-4f + glm::vec3(1e-5f);
    entry.lo -= pad;
    entry.hi += pad;
    return entry;
}

// The cheap tests of PickWorldObject before any geometry: the touch filter, the size, the
// distance cut and the oriented box. True with the box's entry distance when the item stays.
bool PassesBoxTests(const RenderItem& item, const Ray& ray, const Camera& camera, bool touchOnly,
                    float maxDistance, float& boxDistance) {
    const bool limited = maxDistance > 0.0f;
    if (touchOnly && (item.updateFlags & kTouchFlags) == 0 && item.clickAction == 0) return false;
    if (!(item.scale.x > 0.0f && item.scale.y > 0.0f && item.scale.z > 0.0f)) return false;
    const glm::vec3 centre = TranslationOf(item.worldMatrix);
    const float largest = std::max({item.scale.x, item.scale.y, item.scale.z});
    if (limited && glm::length(centre - camera.position) > 1.5f * largest + maxDistance) {
        return false;
    }
    if (!RayIntersectsOrientedBox(ray.origin, ray.direction, centre, RotationOf(item.worldMatrix),
                                  -item.scale * 0.5f, item.scale * 0.5f, boxDistance)) {
        return false;
    }
    return !(limited && boxDistance > maxDistance);
}

glm::mat4 ModelMatrixOf(const RenderItem& item) {
    return item.meshId.IsNull() ? item.worldMatrix : ScaleAxes(item.worldMatrix, item.scale);
}

// The hit fields of the result for the item that won; a prim worn by an avatar names that
// avatar, found by its parent key in the right region.
void FillItemHit(PickResult& result, const Scene& scene, const Ray& ray, const RenderItem& item,
                 const PrimHit& hit) {
    FillSurface(result, ray, hit);
    const auto wearer =
        item.parentLocalId != 0 ? scene.avatars.find(item.parentKey) : scene.avatars.end();
    if (wearer != scene.avatars.end()) {
        result.isAvatar = true;
        result.localId = wearer->second.localId;
        result.key = wearer->first;
        result.objectId = wearer->second.fullId;
        result.ownerId = wearer->second.fullId;
        result.itemLocalId = item.localId;
        result.itemMeshId = item.meshId;
    } else {
        result.isAvatar = false;
        result.localId = item.localId;
        result.key = item.compoundId;
        result.objectId = item.fullId;
        result.ownerId = item.ownerId;
        result.itemLocalId = 0;
        result.itemMeshId = Uuid{};
    }
}

// The items of the index whose box the ray enters, nearest bound first: a prim's triangles cannot
// be hit nearer than where the ray enters the box around its mesh, a sculpt is hit on its box, a
// mesh object may be hit anywhere. Items are tested until the next bound lies past the best hit;
// ties go to the earlier item of the list, as in the walk over every item.
bool PickIndexedItem(Scene& scene, const Ray& ray, const Camera& camera, const MeshLookup& lookup,
                     float maxDistance, bool touchOnly, uint32_t& winner, PrimHit& winningHit) {
    const std::vector<RenderItem>& items = scene.RebuildRenderList();
    std::vector<uint32_t> candidates;
    scene.PickIndex().Query(ray.origin, ray.direction, maxDistance > 0.0f ? maxDistance : kFarAway,
                            candidates);
    struct Survivor {
        float bound;
        uint32_t slot;
        float boxDistance;
        const PrimMesh* mesh;
    };
    std::vector<Survivor> survivors;
    TrimPrimMeshCache();
    for (uint32_t slot : candidates) {
        const RenderItem& item = items[slot];
        float boxDistance = 0.0f;
        if (!PassesBoxTests(item, ray, camera, touchOnly, maxDistance, boxDistance)) continue;
        if (!item.sculptId.IsNull()) {
            survivors.push_back(
                {boxDistance >= 0.0f ? boxDistance : 0.0f, slot, boxDistance, nullptr});
        } else if (!item.meshId.IsNull()) {
            survivors.push_back({0.0f, slot, boxDistance, nullptr});
        } else {
            const CachedPrimMesh& built = PrimMeshFor(item.volume, item.scale);
            if (!built.mesh.valid) {
                survivors.push_back(
                    {boxDistance >= 0.0f ? boxDistance : 0.0f, slot, boxDistance, &built.mesh});
                continue;
            }
            const glm::mat4 inverse = glm::inverse(item.worldMatrix);
            const glm::vec3 localDirection = glm::vec3(inverse * glm::vec4(ray.direction, 0.0f));
            float entry = 0.0f;
            if (!RayAabbIntersect(glm::vec3(inverse * glm::vec4(ray.origin, 1.0f)), localDirection,
                                  built.lo, built.hi, entry)) {
                continue;  // no triangle can be hit: the prim is passed over
            }
            // A point t along the local ray lies t times this far along the world ray.
            const float stretch = glm::length(glm::mat3(item.worldMatrix) * localDirection);
            const float bound = entry * stretch * (1.0f - 1e-4f) - 1e-4f;
            // A matrix that is not finite bounds nothing: such an item is tested first.
            survivors.push_back({bound > 0.0f ? bound : 0.0f, slot, boxDistance, &built.mesh});
        }
    }
    std::sort(survivors.begin(), survivors.end(), [](const Survivor& a, const Survivor& b) {
        return a.bound < b.bound || (a.bound == b.bound && a.slot < b.slot);
    });
    bool found = false;
    float best = kFarAway;
    for (const Survivor& s : survivors) {
        if (found && s.bound > best + best * 1e-4f + 1e-4f) break;
        const RenderItem& item = items[s.slot];
        const PrimHit hit =
            TestPrimGeometry(ray, ModelMatrixOf(item), s.boxDistance, item.meshId, item.sculptId,
                             item.volume, item.scale, lookup, s.mesh);
        if (!hit.hit) continue;
        if (hit.distance < best || (found && hit.distance == best && s.slot < winner)) {
            best = hit.distance;
            winner = s.slot;
            winningHit = hit;
            found = true;
        }
    }
    return found;
}

PickResult PickWorld(Scene& scene, const Camera& camera, int mouseX, int mouseY, int viewWidth,
                     int viewHeight, const MeshLookup& lookup, float maxDistance, bool touchOnly,
                     bool useIndex) {
    PickResult result;
    if (viewWidth <= 0 || viewHeight <= 0) return result;
    const glm::mat4 inverse =
        glm::inverse(camera.GetProjection(float(viewWidth) / float(viewHeight)) * camera.GetView());
    Ray ray;
    if (!Unproject(inverse, 2.0f * float(mouseX) / float(viewWidth) - 1.0f,
                   2.0f * float(mouseY) / float(viewHeight) - 1.0f, ray)) {
        return result;
    }
    const bool limited = maxDistance > 0.0f;

    if (useIndex && IsFinite(ray.origin) && IsFinite(ray.direction)) {
        uint32_t winner = 0;
        PrimHit hit;
        if (PickIndexedItem(scene, ray, camera, lookup, maxDistance, touchOnly, winner, hit)) {
            FillItemHit(result, scene, ray, scene.RebuildRenderList()[winner], hit);
        }
    } else {
        // Every item in list order: the earlier of two equally near items wins. A ray that is not
        // finite always takes this way, as the box test decides for such rays item by item.
        float best = kFarAway;
        for (const RenderItem& item : scene.RebuildRenderList()) {
            float boxDistance = 0.0f;
            if (!PassesBoxTests(item, ray, camera, touchOnly, maxDistance, boxDistance)) continue;
            const PrimHit hit = TestPrimGeometry(ray, ModelMatrixOf(item), boxDistance, item.meshId,
                                                 item.sculptId, item.volume, item.scale, lookup);
            if (!hit.hit || !(hit.distance < best)) continue;
            best = hit.distance;
            FillItemHit(result, scene, ray, item, hit);
        }
    }

    if (!touchOnly) {
        float avatarBest = kFarAway;
        for (const auto& [key, avatar] : scene.avatars) {
            const glm::mat4 world = scene.GetAvatarWorldMatrix(key);
            const glm::vec3 centre = TranslationOf(world);
            if (limited && glm::length(centre - camera.position) > maxDistance + 2.0f) continue;
            float t = 0.0f;
            if (!RayIntersectsOrientedBox(ray.origin, ray.direction, centre, RotationOf(world),
                                          kAvatarPickBoxMin, kAvatarPickBoxMax, t)) {
                continue;
            }
            if (!(t < avatarBest) || (limited && t > maxDistance)) continue;
            avatarBest = t;
            result.hit = true;
            result.isAvatar = true;
            result.localId = avatar.localId;
            result.key = key;
            result.objectId = avatar.fullId;
            result.ownerId = avatar.fullId;
            result.position = ray.origin + ray.direction * t;
            result.faceIndex = -1;
            result.uv = glm::vec2(0.0f);
            result.normal = glm::vec3(0.0f);
        }
    }
    return result;
}

}  // namespace

PickResult PickWorldObject(Scene& scene, const Camera& camera, int mouseX, int mouseY,
                           int viewWidth, int viewHeight, const MeshLookup& lookup,
                           float maxDistance, bool touchOnly) {
    return PickWorld(scene, camera, mouseX, mouseY, viewWidth, viewHeight, lookup, maxDistance,
                     touchOnly, true);
}

PickResult PickWorldObjectEveryItem(Scene& scene, const Camera& camera, int mouseX, int mouseY,
                                    int viewWidth, int viewHeight, const MeshLookup& lookup,
                                    float maxDistance, bool touchOnly) {
    return PickWorld(scene, camera, mouseX, mouseY, viewWidth, viewHeight, lookup, maxDistance,
                     touchOnly, false);
}

PickResult PickHudObject(const Scene& scene, uint32_t avatarLocalId, int mouseX, int mouseY,
                         int windowWidth, int windowHeight, const MeshLookup& lookup, int viewportX,
                         int viewportY, int viewportWidth, int viewportHeight) {
    PickResult result;
    if (viewportWidth <= 0 || viewportHeight <= 0) {
        viewportX = 0;
        viewportY = 0;
        viewportWidth = windowWidth;
        viewportHeight = windowHeight;
    }
    if (windowWidth <= 0 || windowHeight <= 0 || avatarLocalId == 0) return result;
    const std::vector<HudRenderItem> items =
        scene.CollectHudAttachments(MakeObjectKey(0, avatarLocalId));
    if (items.empty()) return result;

    // The HUD camera looks along +X from 5 m behind, so the screen's right is -Y and up is +Z.
    const float aspect = float(viewportWidth) / float(viewportHeight);
    const glm::mat4 view = glm::lookAtRH(glm::vec3(-5, 0, 0), glm::vec3(0), glm::vec3(0, 0, 1));
    const glm::mat4 projection =
        glm::orthoRH_ZO(-aspect / 2.0f, aspect / 2.0f, -0.5f, 0.5f, 0.1f, 20.0f);
    Ray ray;
    if (!Unproject(glm::inverse(projection * view),
                   2.0f * float(mouseX - viewportX) / float(viewportWidth) - 1.0f,
                   1.0f - 2.0f * float(mouseY - viewportY) / float(viewportHeight), ray)) {
        return result;
    }

    float best = kFarAway;
    for (const HudRenderItem& item : items) {
        const glm::mat4 placed =
            glm::translate(glm::mat4(1.0f), HudOffset(item.attachmentPoint)) * item.hudMatrix;
        glm::vec3 half;
        for (int i = 0; i < 3; ++i)
            half[i] = (item.scale[i] > 0.001f ? item.scale[i] : 0.1f) * 0.5f;
        float boxDistance = 0.0f;
        if (!RayIntersectsOrientedBox(ray.origin, ray.direction, TranslationOf(placed),
                                      RotationOf(placed), -half, half, boxDistance)) {
            continue;
        }
        const glm::mat4 model = item.meshId.IsNull() ? placed : ScaleAxes(placed, item.scale);
        const PrimHit hit = TestPrimGeometry(ray, model, boxDistance, item.meshId, item.sculptId,
                                             item.volume, item.scale, lookup);
        if (!hit.hit || !(hit.distance < best)) continue;
        best = hit.distance;
        FillSurface(result, ray, hit);
        result.localId = item.localId;
        result.key = item.localId;  // heads-up prims are the agent's own, in the root region
        result.objectId = item.fullId;
        result.ownerId = item.ownerId;
    }
    return result;
}

}  // namespace kt
