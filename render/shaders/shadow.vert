#version 450
#extension GL_GOOGLE_include_directive : require

// Terrain and static meshes seen from the sun.
#include "shadow_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;

layout(location = 0) out vec2 outUv;

void main() {
    gl_Position = pc.lightMvp * vec4(inPosition, 1.0);
    outUv = inUv * pc.uvTransform.zw + pc.uvTransform.xy;
}
