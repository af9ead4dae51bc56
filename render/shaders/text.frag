#version 450

// Plate vertices (texture coordinate -1, -1) take their plain colour; glyphs take the atlas's
// coverage as alpha.
layout(set = 0, binding = 0) uniform sampler2D atlas;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main() {
    if (inUv.x < -0.5) {
        outColor = inColor;
        return;
    }
    float coverage = texture(atlas, inUv).a;
    outColor = vec4(inColor.rgb, inColor.a * coverage);
}
