// The vertex stage of name tags and voice orbs: each vertex hangs from its anchor, offset in the
// camera's view plane by the 96-byte billboard push block.
layout(push_constant) uniform Billboard {
    mat4 viewProj;
    vec4 cameraRight;
    vec4 cameraUp;
} pc;

layout(location = 0) in vec3 inAnchor;
layout(location = 1) in vec2 inOffset;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inColor;

layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outColor;

void main() {
    vec3 pos = inAnchor + pc.cameraRight.xyz * inOffset.x + pc.cameraUp.xyz * inOffset.y;
    gl_Position = pc.viewProj * vec4(pos, 1.0);
    outUv = inUv;
    outColor = inColor;
}
