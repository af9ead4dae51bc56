// The joint palette of one skinned or rigged draw: a bone-ring slot picked by the dynamic
// offset of set 1. Joint numbers beyond the palette read its last matrix.
layout(set = 1, binding = 0) uniform Bones {
    mat4 joints[160];
} bones;

mat4 Joint(uint index) {
    return bones.joints[min(index, 159u)];
}

// A base-mesh vertex bound to two joints, `blend` the share of the second.
mat4 SkinTwoJoints(uint jointA, uint jointB, float blend) {
    return (1.0 - blend) * Joint(jointA) + blend * Joint(jointB);
}

// A rigged vertex with up to four weighted joints. Weights that do not add up to one are
// normalised; a vertex without weights follows the first joint.
mat4 SkinFourJoints(uvec4 joints, vec4 weights) {
    float total = weights.x + weights.y + weights.z + weights.w;
    vec4 w = total > 0.0 ? weights / total : vec4(1.0, 0.0, 0.0, 0.0);
    return w.x * Joint(joints.x) + w.y * Joint(joints.y) + w.z * Joint(joints.z) +
           w.w * Joint(joints.w);
}
