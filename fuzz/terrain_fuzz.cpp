// Land payloads come from simulators: any bytes must decode without a fault into patches whose
// numbers stay inside the region grid.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "world/heightmap.h"
#include "world/terrain_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::Heightmap map;
    for (const kt::TerrainPatch& patch : kt::DecodeLayerData(data, size)) {
        if (patch.patchX < 0 || patch.patchX > 31 || patch.patchY < 0 || patch.patchY > 31)
            std::abort();
        map.ApplyPatch(patch.patchX, patch.patchY, patch.heights);
    }
    return 0;
}
