#pragma once

// The two regions of the session journey: A ("Ahern", cell 1000, 1000), where the login lands
// the agent on a green hill, and B ("Brook", cell 1001, 1000) east of it, with sand-coloured
// land on a lower hill at its west edge, where a teleport lands the agent facing west, a few
// metres from the border with A.

#include "grid/scripted_region.h"

namespace kt::app::journey {

inline test::ScriptedRegionSpec RegionA() {
    test::ScriptedRegionSpec s;
    s.name = "Ahern";
    s.gridX = 1000;
    s.gridY = 1000;
    return s;
}

inline test::ScriptedRegionSpec RegionB() {
    test::ScriptedRegionSpec s;
    s.name = "Brook";
    s.gridX = 1001;
    s.gridY = 1000;
    s.hill.centreX = 16.0f;
    s.hill.peak = 30.0f;
    s.terrainColours = {
        {{0x9a, 0x8a, 0x50}, {0x90, 0x82, 0x4a}, {0xa0, 0x90, 0x56}, {0x94, 0x86, 0x4c}}};
    s.arrival = {6.0f, 128.0f, s.hill.HeightAt(6.0f, 128.0f) + 1.0f};
    s.lookAt = {-1.0f, 0.0f, 0.0f};
    return s;
}

}  // namespace kt::app::journey
