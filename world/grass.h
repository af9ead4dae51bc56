#pragma once

// Grass objects: clumps of crossed blades scattered over the object's footprint by a generator
// seeded with the object's local id, so one object always gets the same clumps.

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/prim_mesher.h"

namespace kt {

// One indexed face numbered 0: four vertices and twelve indices (both sides) per blade.
PrimMesh BuildGrassMesh(const glm::vec3& scale, uint32_t localId);

}  // namespace kt
