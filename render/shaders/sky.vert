#version 450
#extension GL_GOOGLE_include_directive : require

// One triangle over the whole screen at the far plane; the view ray of each corner goes on to
// the fragment shader.
#include "sky_block.glsl"

layout(location = 0) out vec3 outRay;

void main() {
    vec2 ndc = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2) * 2.0 - 1.0;
    gl_Position = vec4(ndc, 1.0, 1.0);
    // Vulkan's y runs down the screen.
    outRay = sky.forward.xyz + sky.right.xyz * ndc.x - sky.up.xyz * ndc.y;
}
