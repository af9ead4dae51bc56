#version 450
#extension GL_GOOGLE_include_directive : require

// The avatar base mesh, each vertex blended between two joints of the avatar's palette.
#include "bones.glsl"
#define MESH_SET 2
#include "mesh_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inPart;
layout(location = 3) in vec2 inUv;
layout(location = 4) in uint inJointA;
layout(location = 5) in uint inJointB;
layout(location = 6) in float inBlend;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) flat out int outPart;

void main() {
    mat4 skin = SkinTwoJoints(inJointA, inJointB, inBlend);
    vec4 posed = skin * vec4(inPosition, 1.0);
    gl_Position = mesh.mvp * posed;
    outWorld = (mesh.model * posed).xyz;
    outNormal = mat3(mesh.model) * mat3(skin) * inNormal;
    outUv = inUv * mesh.uvTransform.zw + mesh.uvTransform.xy;
    outPart = int(inPart + 0.5);
}
