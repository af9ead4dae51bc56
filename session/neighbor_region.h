#pragma once

// One region next to the root region: its address, its offset from the root, its own child
// circuit (its land and objects arrive there), its heightmap and terrain parameters, and its
// seed capability.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/uuid.h"
#include "msg/circuit.h"
#include "render/buffer.h"
#include "world/heightmap.h"

namespace kt::session {

// A region handle holds the region's south-west corner in global metres: X in the high 32 bits,
// Y in the low 32 bits.
constexpr uint32_t RegionGridX(uint64_t handle) { return static_cast<uint32_t>(handle >> 40); }
constexpr uint32_t RegionGridY(uint64_t handle) {
    return static_cast<uint32_t>((handle >> 8) & 0xffffff);
}
// Whether two different regions touch at an edge or a corner.
constexpr bool RegionsAdjacent(uint64_t a, uint64_t b) {
    const int64_t dx = int64_t(RegionGridX(a)) - int64_t(RegionGridX(b));
    const int64_t dy = int64_t(RegionGridY(a)) - int64_t(RegionGridY(b));
    return a != b && dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
}
constexpr uint64_t MakeRegionHandle(uint32_t globalX, uint32_t globalY) {
    return (static_cast<uint64_t>(globalX) << 32) | globalY;
}

// Metres from the root region's corner to the region's corner; west and south are negative.
struct RegionOffset {
    float x = 0.0f;
    float y = 0.0f;
};
RegionOffset OffsetFromRoot(uint64_t handle, uint64_t rootHandle);

struct NeighborRegion {
    uint64_t handle = 0;
    int32_t index = 0;  // the region index of its objects' keys; 0 is the root
    std::string name;   // from its handshake; empty until then
    std::string simIp;  // dotted text
    uint16_t port = 0;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::unique_ptr<msg::Circuit> circuit;  // may be empty for the old root kept after a crossing
    Heightmap heightmap;
    bool terrainDirty = false;
    int64_t lastTerrainBuild = 0;  // steady-clock nanoseconds, main loop
    render::Buffer terrainVertexBuffer;
    render::Buffer terrainIndexBuffer;
    uint32_t terrainIndexCount = 0;
    std::array<float, 4> startHeights{0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> heightRanges{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<Uuid, 4> detailTextureIds{};
    std::string seedCapability;
    // Seed URLs already asked for: one seed request per neighbour and URL, however often the
    // simulator repeats EstablishAgentCommunication.
    std::string requestedSeed;
};

}  // namespace kt::session
