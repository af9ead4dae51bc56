#version 450
#extension GL_GOOGLE_include_directive : require

// Terrain patches: the layer coordinate picks the detail textures.
#include "mesh_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) out vec4 outColor;
layout(location = 4) out float outLayer;

void main() {
    gl_Position = mesh.mvp * vec4(inPosition, 1.0);
    outWorld = (mesh.model * vec4(inPosition, 1.0)).xyz;
    outNormal = mat3(mesh.model) * inNormal;
    outUv = inUv * mesh.uvTransform.zw + mesh.uvTransform.xy;
    outColor = inColor;
    outLayer = inLayer;
}
