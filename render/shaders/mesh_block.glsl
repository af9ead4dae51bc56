// The 240-byte mesh block, one uniform-ring slot per draw (dynamic offset). It is set 1 of the
// terrain pipeline; an includer whose ring comes later defines MESH_SET first.
#ifndef MESH_SET
#define MESH_SET 1
#endif
layout(set = MESH_SET, binding = 0) uniform MeshBlock {
    mat4 mvp;
    mat4 model;
    vec4 uvTransform;
    vec4 tint;
    vec4 material[5];
} mesh;
