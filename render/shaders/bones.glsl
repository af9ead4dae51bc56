// The joint palette of one skinned or rigged draw: a bone-ring slot picked by the dynamic
// offset of set 1. Joint numbers beyond the palette read its last matrix.
layout(set = 1, binding = 0) uniform Bones {
    mat4 joints[160];
} bones;

mat4 Joint(uint index) {
    return bones.joints[min(index, 159u)];
}
