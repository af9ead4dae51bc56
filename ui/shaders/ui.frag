#version 450
// Premultiplied vertex colour times a premultiplied texel (white for untextured geometry).

layout(set = 1, binding = 2) uniform sampler2D _tex;

layout(location = 0) in vec2 fragTexCoord;
layout(location = 1) in vec4 fragColor;

layout(location = 0) out vec4 finalColor;

void main() { finalColor = fragColor * texture(_tex, fragTexCoord); }
