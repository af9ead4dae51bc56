#pragma once

#include <cstdint>
#include <vector>

namespace kt::app {

constexpr int kWaterNormalSize = 256;

// The water's tiling normal map: 256 x 256 RGB bytes, row-major, four wave periods across the
// tile each way, each normal packed as trunc((n * 0.5 + 0.5) * 255).
std::vector<uint8_t> BuildWaterNormalMap();

}  // namespace kt::app
