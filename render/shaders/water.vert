#version 450
#extension GL_GOOGLE_include_directive : require

// The water plane: world-space vertices, texture coordinates of 16 m tiles.
#include "water_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec2 outUv;

void main() {
    gl_Position = water.viewProj * vec4(inPosition, 1.0);
    outWorld = inPosition;
    outUv = inUv;
}
