#pragma once

// The one sun that lights the scene: the colours it gives from its height or from the region's
// environment settings, the uniform block every lit shader reads, and the light matrix of the
// shadow map.

#include <cstddef>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kt::render {

// The uniform block at binding 1 of the scene environment set (144 bytes).
struct SceneUniforms {
    glm::mat4 lightViewProj{1.0f};  // identity without a shadow map
    glm::vec4 sunDirection{0.0f};   // unit, towards the sun; w = z again
    glm::vec4 sunColor{0.0f};       // w 1
    glm::vec4 ambient{0.0f};        // w 1
    glm::vec4 fog{0.0f};            // colour times the fog scale; w = fog distance 384
    glm::vec4 eyeAndTime{0.0f};     // camera eye; w = time in seconds
};
static_assert(sizeof(SceneUniforms) == 144);
static_assert(offsetof(SceneUniforms, sunDirection) == 64);
static_assert(offsetof(SceneUniforms, fog) == 112);
static_assert(offsetof(SceneUniforms, eyeAndTime) == 128);

// The region's sky keyframes interpolated at the time of day: ambient 0-2, sunlight 3-5, blue
// horizon 6-8, blue density 9-11, haze horizon 12, haze density 13 (unused).
struct EnvironmentOverride {
    bool enabled = false;
    float values[14] = {};
};

struct Lighting {
    glm::vec3 sunColor{0.0f};
    glm::vec3 ambient{0.0f};
    glm::vec3 fog{0.0f};       // unscaled: the clear colour and the sky's fog
    float fogScale = 1.0f;     // k
    glm::vec3 blockFog{0.0f};  // what the uniform block carries
};

// The lighting of a frame from the unit sun direction and the environment override.
Lighting ComputeLighting(const glm::vec3& sunDirection, const EnvironmentOverride& environment);

SceneUniforms MakeSceneUniforms(const glm::mat4& lightViewProj, const glm::vec3& sunDirection,
                                const Lighting& lighting, const glm::vec3& eye, float time);

// Orthographic sun view of 2 x `halfSize` metres around `focus`, snapped to whole texels of a
// 2048-texel shadow map so that shadows do not shimmer as the camera moves; depth 0..1 and y
// flipped for Vulkan.
glm::mat4 ComputeLightMatrix(const glm::vec3& sunDirection, const glm::vec3& focus, float halfSize);

}  // namespace kt::render
