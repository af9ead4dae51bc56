#version 450
#extension GL_GOOGLE_include_directive : require

// Terrain: four detail textures blended by the layer coordinate (0 to 3), lit like the world.
#define ENV_SET 2
#include "lighting.glsl"

layout(set = 0, binding = 0) uniform sampler2D detail0;
layout(set = 0, binding = 1) uniform sampler2D detail1;
layout(set = 0, binding = 2) uniform sampler2D detail2;
layout(set = 0, binding = 3) uniform sampler2D detail3;

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inColor;
layout(location = 4) in float inLayer;

layout(location = 0) out vec4 outColor;

void main() {
    float layer = clamp(inLayer, 0.0, 3.0);
    vec3 a = texture(detail0, inUv).rgb;
    vec3 b = texture(detail1, inUv).rgb;
    vec3 c = texture(detail2, inUv).rgb;
    vec3 d = texture(detail3, inUv).rgb;
    vec3 albedo = layer < 1.0 ? mix(a, b, layer)
                : layer < 2.0 ? mix(b, c, layer - 1.0)
                              : mix(c, d, layer - 2.0);
    outColor = vec4(Light(albedo, inNormal, inWorld), 1.0);
}
