// The eleven textures of a textured draw (set 0, bindings 0 to 10): an avatar's baked body
// parts in order head, upper body, lower body, hair, eyes, first auxiliary, skirt, left arm,
// left leg, second and third auxiliary; a single-texture draw has its texture in all eleven.
layout(set = 0, binding = 0) uniform sampler2D bake0;
layout(set = 0, binding = 1) uniform sampler2D bake1;
layout(set = 0, binding = 2) uniform sampler2D bake2;
layout(set = 0, binding = 3) uniform sampler2D bake3;
layout(set = 0, binding = 4) uniform sampler2D bake4;
layout(set = 0, binding = 5) uniform sampler2D bake5;
layout(set = 0, binding = 6) uniform sampler2D bake6;
layout(set = 0, binding = 7) uniform sampler2D bake7;
layout(set = 0, binding = 8) uniform sampler2D bake8;
layout(set = 0, binding = 9) uniform sampler2D bake9;
layout(set = 0, binding = 10) uniform sampler2D bake10;

// Binding `channel` (clamped to 0..10) at `uv`. The gradients are taken before the choice, since
// the channel may change from one triangle to the next inside a pixel quad.
vec4 SampleBake(int channel, vec2 uv) {
    vec2 dx = dFdx(uv);
    vec2 dy = dFdy(uv);
    switch (clamp(channel, 0, 10)) {
    case 0: return textureGrad(bake0, uv, dx, dy);
    case 1: return textureGrad(bake1, uv, dx, dy);
    case 2: return textureGrad(bake2, uv, dx, dy);
    case 3: return textureGrad(bake3, uv, dx, dy);
    case 4: return textureGrad(bake4, uv, dx, dy);
    case 5: return textureGrad(bake5, uv, dx, dy);
    case 6: return textureGrad(bake6, uv, dx, dy);
    case 7: return textureGrad(bake7, uv, dx, dy);
    case 8: return textureGrad(bake8, uv, dx, dy);
    case 9: return textureGrad(bake9, uv, dx, dy);
    default: return textureGrad(bake10, uv, dx, dy);
    }
}
