#version 450

// An orb: a disc in the orb's colour with a soft rim, shaped from the quad's texture coordinate
// (0, 0 at the centre, length 1 at the middle of each edge).
layout(location = 0) in vec2 inUv;
layout(location = 1) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main() {
    float d = length(inUv);
    if (d > 1.0) {
        discard;
    }
    float rim = 1.0 - smoothstep(0.85, 1.0, d);
    outColor = vec4(inColor.rgb, inColor.a * rim);
}
