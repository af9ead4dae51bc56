#version 450
// Interface geometry: pixel positions moved by the draw's translation, then by the slot's
// matrix. The vertex colour arrives as 8-bit sRGB premultiplied by alpha; blending happens in
// linear light on the sRGB frame, so the colour is un-premultiplied, decoded and premultiplied
// again. An authored #808080 then shows as 128, as the same texel of an image does.

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inColor0;
layout(location = 2) in vec2 inTexCoord0;

layout(set = 0, binding = 1) uniform UserData {
    mat4 m_transform;
    vec2 m_translate;
};

layout(location = 0) out vec2 fragTexCoord;
layout(location = 1) out vec4 fragColor;

vec3 SrgbToLinear(vec3 c) {
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(low, high, step(vec3(0.04045), c));
}

void main() {
    float a = inColor0.a;
    vec3 straight = a > 0.0 ? clamp(inColor0.rgb / a, 0.0, 1.0) : vec3(0.0);
    fragColor = vec4(SrgbToLinear(straight) * a, a);
    fragTexCoord = inTexCoord0;
    gl_Position = m_transform * vec4(inPosition + m_translate, 0.0, 1.0);
}
