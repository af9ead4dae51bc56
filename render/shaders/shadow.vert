#version 450

// Terrain and static meshes seen from the sun. Each draw's light matrix and uv transform (the
// first 80 bytes of its uniform-ring slot) come as per-instance vertex input at binding 1, the
// draw's first instance picking the slot.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;
layout(location = 5) in mat4 inLightMvp;
layout(location = 9) in vec4 inUvTransform;  // offset u, v, scale u, v

layout(location = 0) out vec2 outUv;

void main() {
    gl_Position = inLightMvp * vec4(inPosition, 1.0);
    outUv = inUv * inUvTransform.zw + inUvTransform.xy;
}
