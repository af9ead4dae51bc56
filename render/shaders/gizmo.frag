#version 450

// The handle's colour as the vertex stage gives it (vertex colour times the block's factor).
layout(location = 0) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = inColor;
}
