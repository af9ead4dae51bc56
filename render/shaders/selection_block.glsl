// The outline's 160-byte block, one uniform-ring slot per draw (set 0, dynamic offset).
layout(set = 0, binding = 0) uniform Selection {
    mat4 mvp;
    mat4 model;
    vec4 color;   // rgb, a: strength
    vec4 params;  // x: outline width in metres, y: time in seconds
} selection;
