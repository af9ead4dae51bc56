#version 450
#extension GL_GOOGLE_include_directive : require

// The avatar base mesh seen from the sun, each vertex blended between two joints.
#include "bones.glsl"

#include "shadow_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inPart;
layout(location = 3) in vec2 inUv;
layout(location = 4) in uint inJointA;
layout(location = 5) in uint inJointB;
layout(location = 6) in float inBlend;

layout(location = 0) out vec2 outUv;

void main() {
    mat4 skin = SkinTwoJoints(inJointA, inJointB, inBlend);
    gl_Position = pc.lightMvp * skin * vec4(inPosition, 1.0);
    outUv = inUv * pc.uvTransform.zw + pc.uvTransform.xy;
}
