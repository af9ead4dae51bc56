#pragma once

// Which prim or avatar of the world, or which prim of the agent's heads-up display, lies under a
// screen point. Every candidate is first tested against its oriented box; prims and meshes whose
// geometry is available are then tested triangle by triangle, so clicks through holes and past
// curved shapes go by them. Avatars are boxes only. Main thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"
#include "msg/packed_volume_params.h"
#include "world/camera.h"
#include "world/mesh_asset.h"
#include "world/mesh_types.h"
#include "world/scene.h"

namespace kt {

// The box that stands for an avatar in picking and in the hit-box overlay, in the avatar's frame
// (origin at the feet, +X forward).
inline constexpr glm::vec3 kAvatarPickBoxMin{-0.35f, -0.25f, 0.0f};
inline constexpr glm::vec3 kAvatarPickBoxMax{0.35f, 0.25f, 1.9f};

// The decoded mesh of a mesh id, or null while it is not loaded. Must not block.
using MeshLookup = std::function<const avatar::DecodedMesh*(const Uuid&)>;

// The nearest triangle hit of one geometry, in the geometry's own space.
struct MeshHit {
    float t = 0.0f;
    uint32_t face = 0;
    glm::vec2 uv{0.0f};
    glm::vec3 normal{0.0f};  // unit length
};

struct PickResult {
    bool hit = false;
    bool isAvatar = false;
    uint32_t localId = 0;
    ObjectKey key = 0;  // region index and local id: only region 0's objects go to the root circuit
    Uuid objectId;
    Uuid ownerId;              // for avatars their own id
    glm::vec3 position{0.0f};  // world space (HUD space for PickHudObject)
    int32_t faceIndex = -1;    // -1 for hits on a box
    glm::vec2 uv{0.0f};
    glm::vec3 normal{0.0f};
    uint32_t itemLocalId = 0;  // the prim, when the hit was attributed to its avatar
    Uuid itemMeshId;
};

// Möller–Trumbore; hits closer than a millimetre along the ray, or behind it, are misses.
bool RayTriangleIntersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a,
                          const glm::vec3& b, const glm::vec3& c, float& t, float& u, float& v);

// Entry distance (0 from inside) of the ray into a box given in its own frame.
bool RayIntersectsOrientedBox(const glm::vec3& origin, const glm::vec3& direction,
                              const glm::vec3& centre, const glm::quat& rotation,
                              const glm::vec3& boxMin, const glm::vec3& boxMax, float& entry);

// Nearest hit over the faces' triangles; triangles naming a vertex outside their face are skipped
// and equal distances keep the earlier triangle.
void RayVsFaceTriangles(const glm::vec3& origin, const glm::vec3& direction,
                        const std::vector<MeshFace>& faces, float& bestDistance, bool& hit,
                        MeshHit& best);

// Triangle test of a prim's own geometry in its model space: none for a sculpt, the decoded mesh
// for a mesh id, else the prim mesher at `scale`. `geometryTested` tells whether there was any.
bool RaycastPrimGeometry(const Uuid& meshId, const Uuid& sculptId,
                         const msg::PackedVolumeParams& volume, const glm::vec3& scale,
                         const MeshLookup& lookup, const glm::vec3& origin,
                         const glm::vec3& direction, MeshHit& hit, bool& geometryTested);

// `maxDistance` 0 means unlimited; `touchOnly` keeps prims with a touch flag or click action and
// never picks avatars. May rebuild the scene's render list and its picking index; only the items
// whose box the ray may enter are tested.
PickResult PickWorldObject(Scene& scene, const Camera& camera, int mouseX, int mouseY,
                           int viewWidth, int viewHeight, const MeshLookup& lookup,
                           float maxDistance, bool touchOnly);

// The same pick with every item of the render list tested, without the index that
// PickWorldObject searches: the reference the index must always agree with.
PickResult PickWorldObjectEveryItem(Scene& scene, const Camera& camera, int mouseX, int mouseY,
                                    int viewWidth, int viewHeight, const MeshLookup& lookup,
                                    float maxDistance, bool touchOnly);

// The agent's heads-up-display prims under a window point. A viewport without area means the
// whole window.
PickResult PickHudObject(const Scene& scene, uint32_t avatarLocalId, int mouseX, int mouseY,
                         int windowWidth, int windowHeight, const MeshLookup& lookup, int viewportX,
                         int viewportY, int viewportWidth, int viewportHeight);

}  // namespace kt
