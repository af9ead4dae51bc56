// The 80-byte push block of the terrain, static-mesh and avatar shadow pipelines.
layout(push_constant) uniform Shadow {
    mat4 lightMvp;
    vec4 uvTransform;  // offset u, v, scale u, v
} pc;
