#pragma once

// The session's clock of the sun: follows the region's sun phase, or one of the fixed or cycling
// modes the user picks. The main loop reads the day fraction each frame to place the sun.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kt::session {

class TimeOfDayClock {
public:
    static constexpr uint32_t kDefaultDayLength = 14400;  // seconds

    // `now` gives steady-clock nanoseconds; tests pass their own clock. Empty: the steady clock.
    explicit TimeOfDayClock(std::function<int64_t()> now = {});

    // 0 region time, 1 four-hour local cycle, 2 sunrise, 3 midday, 4 sunset, 5 midnight.
    int32_t mode = 0;
    int64_t startTime = 0;  // steady-clock nanoseconds at construction
    int64_t syncTime = 0;   // of the last region time
    bool synced = false;
    float serverFraction = 0.0f;  // the region's day fraction at syncTime
    // Written by the environment task, read by the main thread.
    std::atomic<uint32_t> dayLength{kDefaultDayLength};

    // Takes the region's sun phase (radians) as the day fraction now. A phase that is not a
    // finite number is refused (false, nothing changes).
    bool SyncToSunPhase(float sunPhase);
    // Takes a region day length in seconds when it is finite and 1 .. 2^31-1 after truncation;
    // false (unchanged) otherwise.
    bool SetDayLengthSeconds(double seconds);

    float GetDayFraction() const;
    std::string GetLabel() const;

    int64_t Now() const;

private:
    std::function<int64_t()> now_;
};

}  // namespace kt::session
