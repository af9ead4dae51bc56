/*
 * Turns the clock's mode into a unit vector towards the sun and switches that mode on a key press.
 * RunTimeOfDayKeys writes the mode that SunDirectionFor reads, the session's clock being the link
 * between them; the moving modes go through ComputeSunDirection.
 */
#include "app/time_of_day_stage.h"

#include <cmath>
#include <iostream>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>

#include "session/session_state.h"

namespace kt::app {

namespace {

constexpr double kCycleSeconds = 14400.0;
constexpr double kCycleStartOffset = 7200.0;  // the cycle starts at midday

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

glm::vec3 ComputeSunDirection(float dayFraction) {
    const float a = (dayFraction - 0.25f) * glm::two_pi<float>();
    // The length before normalising lies between 1 and about 1.03, so it is never zero. At 0.5 the
    // vector is (0, -0.25, 1), at 0 it is (0, 0.25, -1).
    return glm::normalize(glm::vec3(std::cos(a), -0.25f * std::sin(a), std::sin(a)));
}

glm::vec3 SunDirectionFor(const session::TimeOfDayClock& clock) {
    glm::vec3 sun(0.0f, 0.0f, 1.0f);
    switch (clock.mode) {
        case 2:
            sun = glm::normalize(glm::vec3(0.95f, -0.2f, 0.15f));
            break;
        case 3:
            sun = glm::normalize(glm::vec3(0.1f, -0.25f, 0.96f));
            break;
        case 4:
            sun = glm::normalize(glm::vec3(-0.95f, -0.2f, 0.15f));
            break;
        case 5:
            sun = glm::normalize(glm::vec3(0.0f, -0.3f, -0.95f));
            break;
        default:
            if (clock.mode == 0 && clock.synced) {
                sun = ComputeSunDirection(clock.GetDayFraction());
            } else {
                // The clock counts nanoseconds. At the start 7200 / 14400 gives 0.5; an hour later
                // 10800 / 14400 gives 0.75, sunset; after two hours it wraps to 0.
                const double seconds = static_cast<double>(clock.Now() - clock.startTime) / 1e9;
                sun = ComputeSunDirection(static_cast<float>(
                    std::fmod(seconds + kCycleStartOffset, kCycleSeconds) / kCycleSeconds));
            }
            break;
    }
    return Finite(sun) ? sun : glm::normalize(glm::vec3(0.1f, -0.25f, 0.96f));
}

int TimeOfDayModeForKey(int key) {
    static constexpr int kModes[] = {0, 2, 3, 4, 5, 1};
    return key >= 0 && key <= 5 ? kModes[key] : -1;
}

void RunTimeOfDayKeys(LoopState& loop) {
    int32_t& key = loop.input.timeOfDayKey;
    if (key < 0) return;
    const int mode = TimeOfDayModeForKey(key);
    // Cleared before the mode is checked, so a press acts once and an unknown key is used up too.
    key = -1;
    if (mode < 0) return;
    session::TimeOfDayClock& clock = loop.session.timeOfDay;
    clock.mode = mode;
    std::cout << "[Environment] Time of day mode set to: " << clock.GetLabel() << "\n";
}

}  // namespace kt::app
