#version 450
#extension GL_GOOGLE_include_directive : require

// Voice orbs.
#include "billboard_vertex.glsl"
