#version 450

// The handle's own vertex colour times the block's colour factor.
layout(location = 0) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = inColor;
}
