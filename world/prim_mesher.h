#pragma once

// Prim shapes to triangles: the quantised shape of an object update is unpacked to floats, a 2-D
// profile is built and swept along a straight or circular path into numbered faces whose numbers
// select the object's per-face texture parameters. Pure functions; non-indexed output (every
// triangle has its own three vertices, indices 0, 1, 2, ...).

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "msg/packed_volume_params.h"
#include "world/mesh_types.h"

namespace kt {

// The prim shape as floats, each field in the range UnpackVolumeParams gives it. Twists are in
// turns.
struct VolumeParams {
    uint8_t pathCurve = 0x10;
    uint8_t profileCurve = 0x01;
    float pathBegin = 0.0f;     // 0..1
    float pathEnd = 1.0f;       // pathBegin..1
    float scaleX = 1.0f;        // 0..2
    float scaleY = 1.0f;        // 0..2
    float shearX = 0.0f;        // -0.5..0.5
    float shearY = 0.0f;        // -0.5..0.5
    float twistEnd = 0.0f;      // -1..1
    float twistBegin = 0.0f;    // -1..1
    float radiusOffset = 0.0f;  // -1..1
    float taperX = 0.0f;        // -1..1
    float taperY = 0.0f;        // -1..1
    float revolutions = 1.0f;   // 1..4.825
    float skew = 0.0f;          // -1..1
    float profileBegin = 0.0f;  // 0..1
    float profileEnd = 1.0f;    // profileBegin..1
    float hollow = 0.0f;        // 0..0.95
};

// Path curves and profile shapes (profileCurve & 0x0F).
inline constexpr uint8_t kPathLine = 0x10;
inline constexpr uint8_t kPathCircle = 0x20;
inline constexpr uint8_t kPathCircle2 = 0x30;
inline constexpr uint8_t kProfileCircle = 0;
inline constexpr uint8_t kProfileSquare = 1;
inline constexpr uint8_t kProfileIsoTriangle = 2;
inline constexpr uint8_t kProfileEquilateralTriangle = 3;
inline constexpr uint8_t kProfileRightTriangle = 4;
inline constexpr uint8_t kProfileHalfCircle = 5;

// Numbered faces of one shape. `valid` is false only for a shape that yields no geometry at all;
// faces without indices are never stored.
struct PrimMesh {
    std::vector<MeshFace> faces;
    bool valid = false;
};

// One face's texture parameters. `rotation` in radians; `mapping` 0 default, 2 planar.
struct FaceUvTransform {
    float repeatU = 1.0f;
    float repeatV = 1.0f;
    float offsetU = 0.0f;
    float offsetV = 0.0f;
    float rotation = 0.0f;
    uint8_t mapping = 0;
};

// A row of points of a sweep with each point's texture coordinate.
struct PointRow {
    std::vector<glm::vec3> points;
    std::vector<glm::vec2> uvs;
};

VolumeParams UnpackVolumeParams(const msg::PackedVolumeParams& packed);

// Positions come out multiplied by `scale`, so the world matrix drawing the prim carries none.
PrimMesh BuildVolumeMesh(const VolumeParams& params, const glm::vec3& scale);

// Counter-clockwise profile points in -0.5..0.5; `open` is set for the half circle only.
std::vector<glm::vec2> BuildProfile(uint8_t shape, int segments, float begin, float end,
                                    bool& open);

PrimMesh ExtrudeLinearPath(const VolumeParams& params, const glm::vec3& scale,
                           const std::vector<glm::vec2>& profile, bool polygonal);

PrimMesh RevolveCircularPath(const VolumeParams& params, const glm::vec3& scale,
                             const std::vector<glm::vec2>& profile, bool open);

// Appends the quads between rows `a` and `b` (equal lengths, at least 2 points) with flat normals.
void BuildQuadStrip(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                    const PointRow& a, const PointRow& b, bool closed);

// Appends the quads of the profile edge from point `first` to point `second` along all rings.
void BuildEdgeFaces(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                    const std::vector<PointRow>& rings, size_t first, size_t second);

// Appends a cap of `ring` (a fan around the centre, or a band to `inner` when it is not empty).
void BuildCap(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
              const std::vector<glm::vec3>& ring, const std::vector<glm::vec3>& inner, bool flipped,
              float scaleX, float scaleY);

void EmitCapVertex(std::vector<MeshVertex>& vertices, std::vector<uint32_t>& indices,
                   const glm::vec3& position, const glm::vec3& normal, float invScaleX,
                   float invScaleY, float flipSign);

// Rewrites the texture coordinates of one face's vertices in place.
void ApplyTextureTransform(std::vector<MeshVertex>& vertices, const FaceUvTransform& transform);

}  // namespace kt
