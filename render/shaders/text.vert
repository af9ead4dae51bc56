#version 450
#extension GL_GOOGLE_include_directive : require

// Name-tag text and plates.
#include "billboard_vertex.glsl"
