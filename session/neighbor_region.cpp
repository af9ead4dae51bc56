/*
 * Turns two region handles into the distance in metres between their corners.
 */
#include "session/neighbor_region.h"

namespace kt::session {

RegionOffset OffsetFromRoot(uint64_t handle, uint64_t rootHandle) {
    // Signed before subtracting: 256000 minus 256256 gives -256 instead of wrapping.
    int64_t dx = static_cast<int64_t>(handle >> 32) - static_cast<int64_t>(rootHandle >> 32);
    int64_t dy =
        static_cast<int64_t>(handle & 0xffffffffu) - static_cast<int64_t>(rootHandle & 0xffffffffu);
    return {static_cast<float>(dx), static_cast<float>(dy)};
}

}  // namespace kt::session
