#version 450

// Edit handles, placed by their push block.
layout(push_constant) uniform Gizmo {
    mat4 mvp;
    vec4 color;
} gizmo;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in float inLayer;
layout(location = 3) in vec2 inUv;
layout(location = 4) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main() {
    gl_Position = gizmo.mvp * vec4(inPosition, 1.0);
    outColor = inColor * gizmo.color;
}
