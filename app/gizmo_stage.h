#pragma once

// Dragging the edit handles of the object being edited: a move arrow slides it along a world
// axis, a rotate ring turns it about one; each frame of a drag sends MultipleObjectUpdate.

#include "app/main_loop.h"

namespace kt::app {

// MultipleObjectUpdate update types.
inline constexpr uint32_t kUpdatePosition = 1;
inline constexpr uint32_t kUpdateRotation = 2;

// Step 14. Leaves edit first when the edited object is gone from the root region or the local
// id now names another object (a kill, teleport or crossing).
void RunGizmoStage(LoopState& loop);

// Esc: leaves edit. A visible edit window is hidden (its close callback clears the selection);
// otherwise the selection is cleared here, deselecting the selected object.
void LeaveEdit(LoopState& loop);

}  // namespace kt::app
