#version 450

// Cut-out texels (alpha below one half) cast no shadow; everything else only writes depth.
layout(set = 0, binding = 0) uniform sampler2D diffuse;

layout(location = 0) in vec2 inUv;

void main() {
    if (texture(diffuse, inUv).a < 0.5) {
        discard;
    }
}
