#pragma once

// The world map window's region search, as the session installs it: a name goes to the simulator
// as a MapNameRequest; an empty text asks for the one grid cell of the region in which the world
// was entered. The replies come back as MapBlockReply.

#include <cstdint>
#include <functional>
#include <string>

#include "msg/circuit.h"

namespace kt::session {

// Sends the search for `text`. (entryX, entryY) is the grid cell of the entry region.
void SearchMapRegions(msg::Circuit& circuit, uint16_t entryX, uint16_t entryY,
                      const std::string& text);

// The search callback for the map window: it keeps the entry region's cell, taken from its
// handle ((1000, 1000) when the handle is 0), and the circuit, which must outlive the callback.
std::function<void(const std::string&)> MakeMapSearch(msg::Circuit& circuit,
                                                      uint64_t entryRegionHandle);

}  // namespace kt::session
