// The sky's 128-byte push block, read by both stages.
layout(push_constant) uniform Sky {
    vec4 forward;      // w: tan(fov / 2)
    vec4 right;        // scaled by tan and aspect
    vec4 up;           // scaled by tan
    vec4 sun;          // w: time
    vec4 sunColor;
    vec4 fog;
    vec4 blueDensity;  // with the region's environment: k x blue density, w 1
    vec4 scaledFog;
} sky;
