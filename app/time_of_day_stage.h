#pragma once

// The sun: the time-of-day mode keys and the direction the frame's sun light comes from.

#include <glm/vec3.hpp>

#include "app/main_loop.h"
#include "session/time_of_day.h"

namespace kt::app {

// The sun direction of a day fraction: rises in +X at 0.25, highest (tilted towards -Y) at
// 0.5, sets in -X at 0.75, lowest at 0.
glm::vec3 ComputeSunDirection(float dayFraction);

// The sun direction of the clock's mode: the region's sun once synced, the four-hour cycle
// (from midday) before and in cycle mode, a fixed direction in the fixed modes. Always finite.
glm::vec3 SunDirectionFor(const session::TimeOfDayClock& clock);

// The mode a time-of-day key selects (0..5), -1 for another key.
int TimeOfDayModeForKey(int key);

// Step 16: a pressed time-of-day key selects its mode and logs the clock's label.
void RunTimeOfDayKeys(LoopState& loop);

}  // namespace kt::app
