/*
 * Turns a map search text into a request on the circuit: MakeMapSearch binds circuit and grid cell
 * into a callback, and SearchMapRegions chooses between a block and a name request.
 */
#include "session/map_search.h"

#include <iostream>

#include "core/log_text.h"
#include "session/neighbor_region.h"

namespace kt::session {

void SearchMapRegions(msg::Circuit& circuit, uint16_t entryX, uint16_t entryY,
                      const std::string& text) {
    // Only the logged copy is sanitized; the request carries the text as given.
    std::cout << "[WorldMap] Searching regions: " << SanitizeLogText(text) << "\n";
    if (text.empty()) {
        circuit.SendMapBlockRequest(entryX, entryY, entryX, entryY, 0);
    } else {
        circuit.SendMapNameRequest(text);
    }
}

std::function<void(const std::string&)> MakeMapSearch(msg::Circuit& circuit,
                                                      uint64_t entryRegionHandle) {
    uint16_t x = 1000;
    uint16_t y = 1000;
    if (entryRegionHandle != 0) {
        x = static_cast<uint16_t>(RegionGridX(entryRegionHandle));
        y = static_cast<uint16_t>(RegionGridY(entryRegionHandle));
    }
    // The cell is captured by value, so later region changes do not affect it.
    msg::Circuit* target = &circuit;
    return [target, x, y](const std::string& text) { SearchMapRegions(*target, x, y, text); };
}

}  // namespace kt::session
