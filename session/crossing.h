#pragma once

// A border crossing: the destination becomes the root region, by promoting the neighbour's
// child circuit in place or by switching the root circuit to the new simulator.

#include <cstdint>

#include "msg/region_messages.h"

namespace kt::session {

struct SessionState;

void OnCrossedRegion(SessionState& state, const msg::CrossedRegionMsg& message);

// Removes one region's objects with their GPU meshes and per-avatar records (after a device
// wait when there is a GPU).
void DropRegionObjects(SessionState& state, uint32_t regionIndex);
// Destroys a neighbour's terrain buffers (after a device wait when there is a GPU).
struct NeighborRegion;
void DestroyNeighborTerrain(SessionState& state, NeighborRegion& region);

}  // namespace kt::session
