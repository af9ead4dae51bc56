#version 450
#extension GL_GOOGLE_include_directive : require

// The selected mesh again, every vertex pushed out along its normal so that the back faces show
// as a rim around the object. The push is scaled so that it measures the outline width in the
// world, whatever the object's own scale.
#include "selection_block.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;

void main() {
    float worldLength = length(mat3(selection.model) * inNormal);
    vec3 push = worldLength > 1e-6 ? inNormal * (selection.params.x / worldLength) : vec3(0.0);
    gl_Position = selection.mvp * vec4(inPosition + push, 1.0);
}
