#pragma once

// Sculpted prims: an image whose red, green and blue bytes are the x, y and z of a grid of points,
// turned into one non-indexed textured face.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "services/decoded_image.h"
#include "world/mesh_types.h"

namespace kt {

// One face without a face number; the caller textures it with the object's face 0.
struct SculptMesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;  // 0, 1, 2, ... in vertex order
    bool valid = false;
};

// Sculpt type byte: bits 0..2 the kind (which grid edges wrap), 0x40 invert, 0x80 mirror.
inline constexpr uint8_t kSculptKindMask = 0x07;
inline constexpr uint8_t kSculptInvert = 0x40;
inline constexpr uint8_t kSculptMirror = 0x80;

// An image that is not ok, smaller than 2 x 2, or whose RGB bytes do not cover width x height
// pixels gives `valid` false.
SculptMesh BuildSculptMesh(const DecodedImage& image, uint8_t sculptType, const glm::vec3& scale);

}  // namespace kt
