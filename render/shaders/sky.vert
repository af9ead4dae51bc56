#version 450

// One triangle over the whole screen at the far plane; the view ray of each corner goes on to
// the fragment shader.
layout(push_constant) uniform Sky {
    vec4 forward;  // w: tan(fov / 2)
    vec4 right;    // scaled by tan and aspect
    vec4 up;       // scaled by tan
    vec4 sun;      // w: time
    vec4 sunColor;
    vec4 fog;
    vec4 blueDensity;
    vec4 scaledFog;
} sky;

layout(location = 0) out vec3 outRay;

void main() {
    vec2 ndc = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2) * 2.0 - 1.0;
    gl_Position = vec4(ndc, 1.0, 1.0);
    // Vulkan's y runs down the screen.
    outRay = sky.forward.xyz + sky.right.xyz * ndc.x - sky.up.xyz * ndc.y;
}
