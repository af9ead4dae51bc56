#version 450

// Static meshes of objects, attachments and heads-up-display items. Each draw's 240-byte mesh
// block (mvp, model, uvTransform, tint, five material vec4s) sits in the uniform ring, read
// through its storage view: the draw's first instance is the block's offset in vec4s, so a run
// of draws shares one set bind.
layout(set = 1, binding = 1, std430) readonly buffer MeshBlocks {
    vec4 v[];
} blocks;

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
layout(location = 5) flat out vec4 outTint;

void main() {
    int b = gl_InstanceIndex;
    mat4 mvp = mat4(blocks.v[b], blocks.v[b + 1], blocks.v[b + 2], blocks.v[b + 3]);
    mat4 model = mat4(blocks.v[b + 4], blocks.v[b + 5], blocks.v[b + 6], blocks.v[b + 7]);
    vec4 uvTransform = blocks.v[b + 8];
    gl_Position = mvp * vec4(inPosition, 1.0);
    outWorld = (model * vec4(inPosition, 1.0)).xyz;
    outNormal = mat3(model) * inNormal;
    outUv = inUv * uvTransform.zw + uvTransform.xy;
    outColor = inColor;
    outLayer = inLayer;
    outTint = blocks.v[b + 9];
}
