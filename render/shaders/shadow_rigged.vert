#version 450

// Rigged attachments seen from the sun, skinned with up to four joints per vertex.
layout(set = 1, binding = 0) uniform Bones {
    mat4 joints[160];
} bones;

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
    float total = inWeights.x + inWeights.y + inWeights.z + inWeights.w;
    vec4 weights = total > 0.0 ? inWeights / total : vec4(1.0, 0.0, 0.0, 0.0);
    mat4 skin = weights.x * bones.joints[min(inJoints.x, 159u)] +
                weights.y * bones.joints[min(inJoints.y, 159u)] +
                weights.z * bones.joints[min(inJoints.z, 159u)] +
                weights.w * bones.joints[min(inJoints.w, 159u)];
    gl_Position = block.lightViewProj * block.model * skin * vec4(inPosition, 1.0);
    outUv = inUv * block.uvTransform.zw + block.uvTransform.xy;
}
