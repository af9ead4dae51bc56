#version 450
#extension GL_GOOGLE_include_directive : require

// Rigged mesh attachments, each vertex skinned with up to four weighted joints.
#include "bones.glsl"

layout(set = 2, binding = 0) uniform RiggedBlock {
    mat4 mvp;
    mat4 model;
    vec4 tint;
    vec4 uvTransform;
    float faceIndex;  // -1: the face's own texture; 0..10: the wearer's bake channel
} block;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in uvec4 inJoints;
layout(location = 4) in vec4 inWeights;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) flat out vec4 outTint;
layout(location = 4) flat out float outFaceIndex;

void main() {
    mat4 skin = SkinFourJoints(inJoints, inWeights);
    vec4 posed = skin * vec4(inPosition, 1.0);
    gl_Position = block.mvp * posed;
    outWorld = (block.model * posed).xyz;
    outNormal = mat3(block.model) * mat3(skin) * inNormal;
    outUv = inUv * block.uvTransform.zw + block.uvTransform.xy;
    outTint = block.tint;
    outFaceIndex = block.faceIndex;
}
