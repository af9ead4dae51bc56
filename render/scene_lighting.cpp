/*
 * Derives a frame's light colours, uniform block and shadow matrix from the direction towards the
 * sun. ComputeLighting chooses the colours, and MakeSceneUniforms packs them with the matrix that
 * ComputeLightMatrix can supply. The functions share no state, so equal arguments give equal
 * results.
 */
#include "render/scene_lighting.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace kt::render {

namespace {

// Has to match the real shadow map width, or the snapping in ComputeLightMatrix uses the wrong
// grid.
constexpr float kShadowMapTexels = 2048.0f;
constexpr float kFogDistance = 384.0f;

}  // namespace

Lighting ComputeLighting(const glm::vec3& d, const EnvironmentOverride& o) {
    // Day weight: 0 with the sun at or below the horizon, 1 from d.z = 0.5 up. At d.z = 0.25 both
    // H and G are 0.5, which makes fogScale 0.53.
    const float H = std::clamp(2.0f * d.z, 0.0f, 1.0f);
    const float G = 1.0f - H;
    // Direct sunlight fades separately: it is 0.1 at the horizon, gone at d.z = -0.1 and full from
    // 0.9.
    const float w = std::clamp(d.z + 0.1f, 0.0f, 1.0f);
    Lighting l;
    l.fogScale = 0.06f * G + H;
    if (!o.enabled) {
        l.sunColor = w * glm::vec3(G + H, 0.96f * H + 0.5f * G, 0.88f * H + 0.2f * G);
        l.ambient = glm::vec3(0.4f * H + 0.1f * G, 0.42f * H + 0.11f * G, 0.47f * H + 0.17f * G);
        l.fog = glm::vec3(0.68f * H + 0.04f * G, 0.82f * H + 0.06f * G, 0.95f * H + 0.1f * G);
        // These built-in colours already darken through G, so the fog scale is not applied a
        // second time.
        l.blockFog = l.fog;
        return l;
    }
    const float* v = o.values;
    l.sunColor = w * glm::vec3(v[3], v[4], v[5]);
    l.ambient = (0.45f * G + H) * glm::vec3(v[0], v[1], v[2]);
    const float haze = std::clamp(v[12], 0.0f, 1.0f);
    // Haze blends the horizon colour towards white: haze 0.25 turns a channel of 0.6 into 0.25 +
    // 0.75 * 0.6 = 0.7.
    l.fog = glm::vec3(haze) + (1.0f - haze) * glm::vec3(v[6], v[7], v[8]);
    l.blockFog = l.fog * l.fogScale;
    return l;
}

SceneUniforms MakeSceneUniforms(const glm::mat4& lightViewProj, const glm::vec3& d,
                                const Lighting& lighting, const glm::vec3& eye, float time) {
    SceneUniforms u;
    u.lightViewProj = lightViewProj;
    u.sunDirection = glm::vec4(d, d.z);
    u.sunColor = glm::vec4(lighting.sunColor, 1.0f);
    u.ambient = glm::vec4(lighting.ambient, 1.0f);
    u.fog = glm::vec4(lighting.blockFog, kFogDistance);
    u.eyeAndTime = glm::vec4(eye, time);
    return u;
}

glm::mat4 ComputeLightMatrix(const glm::vec3& sunDirection, const glm::vec3& focus,
                             float halfSize) {
    glm::vec3 d = glm::normalize(sunDirection);
    // Nearly vertical light: tilt it a little so the look-at with up +z stays defined.
    if (std::fabs(d.z) > 0.99f) d = glm::vec3(0.1f, 0.1f, d.z) / std::sqrt(d.z * d.z + 0.02f);
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    // This view looks at the origin, not the focus, so its texel grid stays fixed in the world
    // while the focus moves.
    const glm::mat4 v0 = glm::lookAtRH(200.0f * d, glm::vec3(0.0f), up);

    // World size of one texel: a halfSize of 64 gives 128 / 2048 = 0.0625, and an x of 1.03 then
    // snaps down to 1.0. Depth is left alone because it does not shift texels sideways.
    const float texel = 2.0f * halfSize / kShadowMapTexels;
    glm::vec4 f = v0 * glm::vec4(focus, 1.0f);
    f.x = std::floor(f.x / texel) * texel;
    f.y = std::floor(f.y / texel) * texel;
    const glm::vec3 snapped = glm::vec3(glm::inverse(v0) * f);

    // The eye sits 200 from the snapped focus, so the depth range 1 to 400 reaches 199 towards the
    // sun and 200 beyond the focus.
    const glm::mat4 view = glm::lookAtRH(snapped + 200.0f * d, snapped, up);
    glm::mat4 proj = glm::orthoRH_ZO(-halfSize, halfSize, -halfSize, halfSize, 1.0f, 400.0f);
    proj[1][1] = -proj[1][1];
    return proj * view;
}

}  // namespace kt::render
