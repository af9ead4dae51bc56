#pragma once

// Smooth closed surfaces swept along a path of cross-sections, each vertex skinned to at most
// two joints of a chain: the building block of the generated avatar body.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kt::avatar_tool {

// A vertex bound to joint `a`, with share `blend` of joint `b` (0 when bound to `a` alone).
struct SkinBinding {
    int a = 0;
    int b = 0;
    float blend = 0.0f;
};

struct SurfaceVertex {
    glm::vec3 position{};
    glm::vec3 normal{};
    glm::vec2 uv{};
    SkinBinding skin;
};

// Triangles wound counter-clockwise seen from outside.
struct Surface {
    std::vector<SurfaceVertex> vertices;
    std::vector<uint32_t> indices;
};

// One key of a sweep: the centre of the cross-section and its half sizes along the frame's
// first axis (`up` made perpendicular to the path) and second axis.
struct Section {
    glm::vec3 centre;
    float radiusU;
    float radiusV;
};

// A joint of the chain a sweep is skinned to, with the half length of the zone over which a
// section passes from the joint's parent in the chain to it.
struct ChainJoint {
    int joint;
    float blendHalfLength = 0.0f;
};

struct Loft {
    std::vector<Section> keys;      // at least two, along the path
    glm::vec3 up{0, 0, 1};          // reference of the cross-section's first axis
    float exponent = 2.0f;          // superellipse power of the cross-section (2: ellipse)
    float startCap = 0.0f;          // length of the rounded cap before the first key
    float endCap = 0.0f;            // and after the last one
    int columns = 32;               // vertices around
    int rows = 32;                  // sections along, caps not counted
    int capRows = 8;                // sections of each cap, the pole not counted
    std::vector<ChainJoint> chain;  // first joint: everything before the second joint's zone
    glm::vec4 uvRect{0, 0, 1, 1};   // uMin, vMin, uMax, vMax of the surface in its texture
    // Moves a point of the surface outward along its cross-section's radial direction (a nose
    // on a head); none when empty. Takes the point and returns the extra distance.
    std::function<float(const glm::vec3&)> bump;
};

// The closed surface of the sweep: rounded caps end it at two poles; a seam of repeated
// positions runs along it for the texture coordinates, and normals are shared across seams.
Surface BuildLoft(const Loft& loft);

// Normals from the triangles, averaged over every vertex at the same position, pointing out.
void ComputeNormals(Surface& surface);

// Appends `from` to `to`.
void AppendSurface(Surface& to, const Surface& from);

// Model-space bind position of a joint.
glm::vec3 JointPosition(int joint);

}  // namespace kt::avatar_tool
