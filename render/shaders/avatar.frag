#version 450
#extension GL_GOOGLE_include_directive : require

// Skinned avatars: the baked texture of the vertex's body part, lit like world meshes.
#define ENV_SET 3
#include "lighting.glsl"
#include "bake_textures.glsl"

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) flat in int inPart;

layout(location = 0) out vec4 outColor;

void main() {
    vec4 base = SampleBake(inPart, inUv);
    outColor = vec4(Light(base.rgb, inNormal, inWorld), base.a);
}
