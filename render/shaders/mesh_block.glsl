// The 240-byte mesh block, one uniform-ring slot per draw (set 1, dynamic offset).
layout(set = 1, binding = 0) uniform MeshBlock {
    mat4 mvp;
    mat4 model;
    vec4 uvTransform;
    vec4 tint;
    vec4 material[5];
} mesh;
