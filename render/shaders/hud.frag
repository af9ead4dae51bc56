#version 450

// Heads-up-display items: unlit, the face texture times the vertex colour and the item's tint.
layout(set = 0, binding = 0) uniform sampler2D diffuse;

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inColor;
layout(location = 4) in float inLayer;
layout(location = 5) flat in vec4 inTint;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = texture(diffuse, inUv) * inColor * inTint;
}
