// The water's 112-byte push block. The plane is already in world space.
layout(push_constant) uniform Water {
    mat4 viewProj;
    vec4 eyeAndTime;  // camera eye; w: time in seconds
    vec4 sun;         // unit direction towards the sun
    vec4 fog;         // fog colour times the fog scale k; w: k
} water;
