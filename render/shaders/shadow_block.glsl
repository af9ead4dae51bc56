// The 80-byte push block of the skinned avatar shadow pipeline.
layout(push_constant) uniform Shadow {
    mat4 lightMvp;
    vec4 uvTransform;  // offset u, v, scale u, v
} pc;
