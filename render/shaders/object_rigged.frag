#version 450
#extension GL_GOOGLE_include_directive : require

// Rigged faces: their own texture or the wearer's bake channel, times the face tint, lit like
// world meshes. Cut-out texels (alpha below one half) are dropped, as the shadow pass drops them.
#define ENV_SET 3
#include "lighting.glsl"
#include "bake_textures.glsl"

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) flat in vec4 inTint;
layout(location = 4) flat in float inFaceIndex;

layout(location = 0) out vec4 outColor;

void main() {
    // A face with its own texture has it in every binding, so binding 0 serves.
    int channel = inFaceIndex < -0.5 ? 0 : int(inFaceIndex + 0.5);
    vec4 base = SampleBake(channel, inUv) * inTint;
    if (base.a < 0.5) {
        discard;
    }
    outColor = vec4(Light(base.rgb, inNormal, inWorld), base.a);
}
