/*
 * Turns a mode and elapsed steady-clock time into a day fraction, where 0 is midnight, and into a
 * text label. A sync stores a fraction with the moment it was taken, and mode 0 extrapolates from
 * that pair; before the first sync it runs the local cycle instead. Modes 2 to 5 ignore the clock.
 */
#include "session/time_of_day.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kt::session {

namespace {

constexpr double kTwoPi = 6.2831855;
constexpr double kCycleSeconds = 14400.0;
constexpr double kCycleStartSeconds = 7200.0;  // the local cycle starts at midday

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TimeOfDayClock::TimeOfDayClock(std::function<int64_t()> now) : now_(std::move(now)) {
    // now_ is already initialized here, so both times come from the caller's clock when one was
    // given.
    startTime = Now();
    syncTime = startTime;
}

int64_t TimeOfDayClock::Now() const { return now_ ? now_() : SteadyNowNs(); }

bool TimeOfDayClock::SyncToSunPhase(float sunPhase) {
    if (!std::isfinite(sunPhase)) return false;
    // Subtracting the floor brings a phase into one turn, negatives included: -pi/2 gives -0.25,
    // which becomes 0.75.
    double x = static_cast<double>(sunPhase) / kTwoPi;
    serverFraction = static_cast<float>(x - std::floor(x));
    // A fraction that rounds up to exactly 1.0f is the start of the next day.
    if (serverFraction >= 1.0f) serverFraction = 0.0f;
    syncTime = Now();
    synced = true;
    return true;
}

bool TimeOfDayClock::SetDayLengthSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 1.0 || seconds >= 2147483648.0) return false;
    dayLength.store(static_cast<uint32_t>(seconds));
    return true;
}

float TimeOfDayClock::GetDayFraction() const {
    switch (mode) {
        case 2:
            return 0.25f;
        case 3:
            return 0.5f;
        case 4:
            return 0.75f;
        case 5:
            return 0.0f;
        default:
            break;
    }
    int64_t now = Now();
    if (mode == 0 && synced) {
        uint32_t length = dayLength.load();
        if (length == 0) length = kDefaultDayLength;
        // With serverFraction 0.9 and 2880 s of a 14400 s day gone, x is 1.1 and the result 0.1.
        double x = static_cast<double>(now - syncTime) / 1e9 / length + serverFraction;
        return static_cast<float>(x - std::floor(x));
    }
    double seconds = static_cast<double>(now - startTime) / 1e9;
    // At construction 7200 / 14400 gives 0.5, midday; an hour later the result is 0.75.
    double f = std::fmod(seconds + kCycleStartSeconds, kCycleSeconds);
    if (f < 0) f += kCycleSeconds;
    return static_cast<float>(f / kCycleSeconds);
}

std::string TimeOfDayClock::GetLabel() const {
    switch (mode) {
        case 2:
            return "Sunrise (6:00 AM)";
        case 3:
            return "Midday (12:00 PM)";
        case 4:
            return "Sunset (6:30 PM)";
        case 5:
            return "Midnight (12:00 AM)";
        default:
            break;
    }
    // A fraction rounded up to 1.0f would give hour 24, which fmod returns to 0. A fraction of
    // 0.77 gives 18.48, so hour 18 and minute 28, shown as 6:28 PM.
    double h = std::fmod(static_cast<double>(GetDayFraction()) * 24.0, 24.0);
    int hour = static_cast<int>(h);
    int minute = static_cast<int>((h - hour) * 60.0);
    int shown = hour % 12 == 0 ? 12 : hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d %s", shown, minute, hour < 12 ? "AM" : "PM");
    return text;
}

}  // namespace kt::session
