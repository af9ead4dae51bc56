#version 450
#extension GL_GOOGLE_include_directive : require

// Fog colour at the horizon fading to a deeper blue overhead, with a glow around the sun.
#include "sky_block.glsl"

layout(location = 0) in vec3 inRay;

layout(location = 0) out vec4 outColor;

void main() {
    vec3 ray = normalize(inRay);
    float height = clamp(ray.z, 0.0, 1.0);
    vec3 zenith = sky.blueDensity.w > 0.5 ? sky.blueDensity.rgb : sky.fog.rgb * vec3(0.45, 0.6, 1.0);
    vec3 horizon = sky.blueDensity.w > 0.5 ? sky.scaledFog.rgb : sky.fog.rgb;
    vec3 color = mix(horizon, zenith, pow(height, 0.5));
    vec3 sunDir = length(sky.sun.xyz) > 0.0 ? normalize(sky.sun.xyz) : vec3(0.0, 0.0, 1.0);
    float glow = pow(max(dot(ray, sunDir), 0.0), 64.0);
    outColor = vec4(color + sky.sunColor.rgb * glow, 1.0);
}
