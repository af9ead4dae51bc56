#pragma once

// Land rebuilds: a region whose patches keep arriving gets a new terrain mesh at most every
// 0.5 s, the root region's through the renderer, each neighbour's into its own buffers; the
// neighbours' terrains are listed for drawing.

#include "app/main_loop.h"

namespace kt::app {

// Least time between two rebuilds of one region's terrain.
inline constexpr int64_t kTerrainRebuildIntervalNs = 500'000'000;

// Step 19.
void RunTerrainStage(LoopState& loop);

}  // namespace kt::app
