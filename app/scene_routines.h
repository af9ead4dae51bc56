#pragma once

// Small routines the main loop's stages share: the view-frustum test used for culling, the
// sky-keyframe blend behind the renderer's environment override, the stamps of the per-object
// GPU caches, and helpers that build records for picking, touching and editing. Pure functions
// of their arguments.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "msg/object_messages.h"
#include "msg/object_requests.h"
#include "msg/packed_volume_params.h"
#include "msg/texture_entry.h"
#include "render/scene_lighting.h"
#include "services/environment.h"
#include "world/picking.h"
#include "world/scene.h"

namespace kt::app {

// (a, b, c, d): a point p is in front when a p.x + b p.y + c p.z + d >= 0.
using Plane = glm::vec4;
// Left, right, bottom, top, near, far.
using Frustum = std::array<Plane, 6>;

// The planes of a view-projection whose projection maps depth to 0..1.
Frustum ExtractFrustumPlanes(const glm::mat4& viewProjection);
// Divides by the length of (a, b, c); a plane without direction becomes all zero (never culls).
Plane NormalizePlane(const Plane& plane);
// False as soon as one plane has the centre more than `radius` behind it.
bool SphereInFrustum(const Frustum& planes, const glm::vec3& centre, float radius);

// The 14 override values of one sky: ambient, sunlight colour, blue horizon, blue density (three
// each), haze horizon, haze density.
std::array<float, 14> SkyOverrideValues(const SkySettings& sky);
// The sky at day fraction `x` blended between the keys around it (ascending positions; the blend
// wraps from the last key of the day to the first). No keys: disabled, all zero.
render::EnvironmentOverride EvaluateSkyKeyframes(const std::vector<SkyKeyframe>& keys, float x);

// 64-bit FNV-1a over what of a texture entry is baked into vertices: per face, repeats, offsets,
// rotation, the mapping byte and the colour. Texture ids, glow, fullbright, shininess, bump and
// media are left out: they do not change the geometry.
uint64_t HashRenderState(const msg::DecodedTextureEntry& entry);
// Continues `hash` over the packed shape field by field (the struct has padding, whose bytes are
// not part of the shape) and the scale.
uint64_t HashCompositeKey(uint64_t hash, const msg::PackedVolumeParams& volume,
                          const glm::vec3& scale);

// The sRGB transfer function.
float LinearToSrgb(float linear);

// The touched point of a pick, for ObjectGrab.
msg::SurfaceInfo MakeGrabSurfaceInfo(const PickResult& pick);

struct ViewportRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
ViewportRect MakeViewportRect(int32_t width, int32_t height);

// Orders (local id, face) keys: local id first, then face.
bool CompareIntPair(const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b);

// The owner may modify the object (bit 0x4000 of the owner mask).
bool HasModifyPermission(const msg::ObjectPropertiesMsg& properties);

// Whether the avatar wears something on a head point (2 skull, 11 and 12 the ears, 17 the nose).
// HUD points and points above 17 never count.
bool HasHeadAttachment(const Scene& scene, ObjectKey avatar);

}  // namespace kt::app
