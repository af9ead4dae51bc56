#version 450

// Static meshes of objects, attachments and heads-up-display items. Each draw's 240-byte mesh
// block comes from its uniform-ring slot as per-instance vertex input (binding 1, the draw's
// first instance picks the slot): mvp, model, uvTransform and tint.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;
layout(location = 5) in mat4 inMvp;
layout(location = 9) in mat4 inModel;
layout(location = 13) in vec4 inUvTransform;
layout(location = 14) in vec4 inTint;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) out vec4 outColor;
layout(location = 4) out float outLayer;
layout(location = 5) flat out vec4 outTint;

void main() {
    gl_Position = inMvp * vec4(inPosition, 1.0);
    outWorld = (inModel * vec4(inPosition, 1.0)).xyz;
    outNormal = mat3(inModel) * inNormal;
    outUv = inUv * inUvTransform.zw + inUvTransform.xy;
    outColor = inColor;
    outLayer = inLayer;
    outTint = inTint;
}
