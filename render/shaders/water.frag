#version 450
#extension GL_GOOGLE_include_directive : require

// Water: two samples of the normal map scrolling against each other make the waves; the surface
// mixes a deep water colour lit by the sun with the fog colour it reflects at grazing angles,
// adds the sun's glint and fades into the fog with distance. Never fully opaque.
#include "water_block.glsl"

layout(set = 0, binding = 0) uniform sampler2D normalMap;

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec2 inUv;

layout(location = 0) out vec4 outColor;

const vec3 kDeepWater = vec3(0.03, 0.16, 0.22);
const float kFogDistance = 384.0;

// The normal map is an sRGB texture, so sampling decodes its bytes as colours; encoding the
// value again gives back the stored bytes, which hold the normal.
vec3 StoredValue(vec3 c) {
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(low, high, step(vec3(0.0031308), c));
}

// The map's slopes are halved: steep ripples at grazing angles would turn the water to stripes.
vec3 WaveNormal(vec2 uv) {
    vec3 n = StoredValue(texture(normalMap, uv).rgb) * 2.0 - 1.0;
    return vec3(n.xy * 0.5, n.z);
}

void main() {
    float t = water.eyeAndTime.w;
    vec3 n = WaveNormal(inUv * 0.5 + t * vec2(0.021, 0.013)) +
             WaveNormal(inUv * 0.83 + t * vec2(-0.017, 0.024));
    n = length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);

    vec3 toEye = water.eyeAndTime.xyz - inWorld;
    float dist = length(toEye);
    vec3 v = dist > 0.0 ? toEye / dist : vec3(0.0, 0.0, 1.0);
    vec3 sun = length(water.sun.xyz) > 0.0 ? normalize(water.sun.xyz) : vec3(0.0, 0.0, 1.0);
    float daylight = clamp(water.fog.w, 0.0, 1.0);

    // Reflection grows towards grazing angles but never hides the water's own colour.
    float fresnel = 0.02 + 0.6 * pow(1.0 - max(dot(n, v), 0.0), 5.0);
    vec3 body = kDeepWater * daylight * (0.25 + 0.75 * max(dot(n, sun), 0.0));
    vec3 color = mix(body, water.fog.rgb, fresnel);
    float glint = sun.z > 0.0 ? pow(max(dot(reflect(-sun, n), v), 0.0), 96.0) * daylight : 0.0;
    color += vec3(glint);

    float f = clamp(dist / kFogDistance, 0.0, 1.0);
    color = mix(color, water.fog.rgb, f * f);
    float alpha = min(mix(0.7, 0.95, fresnel) + glint, 0.97);
    outColor = vec4(color, alpha);
}
