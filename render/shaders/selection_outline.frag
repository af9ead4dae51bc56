#version 450
#extension GL_GOOGLE_include_directive : require

// The outline colour, added onto the scene with a slow pulse of its strength (full at time 0).
#include "selection_block.glsl"

layout(location = 0) out vec4 outColor;

void main() {
    float pulse = 0.8 + 0.2 * cos(selection.params.y * 3.0);
    outColor = vec4(selection.color.rgb, selection.color.a * pulse);
}
