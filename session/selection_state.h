#pragma once

// Which root-region objects the user has selected, is editing, or opened the pie menu on. Local
// ids of region 0 only (0 = none): a neighbour's local id never goes to the root circuit.

#include <cstdint>

#include "core/uuid.h"

namespace kt::session {

struct SelectionState {
    uint32_t selectedLocalId = 0;   // last sent ObjectSelect; deselected before another is
    uint32_t editLocalId = 0;       // the object whose handles are shown
    Uuid editObjectId;              // its full id: a kill or renumbering is noticed by it
    uint32_t pieTargetLocalId = 0;  // the object the open pie menu refers to (0 for an avatar)

    // A crossing or teleport renumbers region 0, so every id here would name another object.
    void Clear() { *this = SelectionState{}; }
};

}  // namespace kt::session
