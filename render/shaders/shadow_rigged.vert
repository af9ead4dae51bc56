#version 450
#extension GL_GOOGLE_include_directive : require

// Rigged attachments seen from the sun, skinned with up to four joints per vertex.
#include "bones.glsl"

layout(set = 2, binding = 0) uniform RiggedShadow {
    mat4 model;
    mat4 lightViewProj;
    vec4 uvTransform;
} block;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in uvec4 inJoints;
layout(location = 4) in vec4 inWeights;

layout(location = 0) out vec2 outUv;

void main() {
    mat4 skin = SkinFourJoints(inJoints, inWeights);
    gl_Position = block.lightViewProj * block.model * skin * vec4(inPosition, 1.0);
    outUv = inUv * block.uvTransform.zw + block.uvTransform.xy;
}
