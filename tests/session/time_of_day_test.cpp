/*
 * Checks TimeOfDayClock, which turns a sun phase in radians, a day length and a mode into a day
 * fraction (0 is midnight, 0.5 noon) and a label. The tests hand it a time source they control, so
 * elapsed time is exact and nothing sleeps. A sync fixes the starting fraction, and later reads
 * add the time passed since then divided by the day length.
 */
#include "session/time_of_day.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kt::session {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// The returned function reads `t` through `this`, so a FakeNow must outlive its clock and stay in
// place; the tests declare it first for that reason.
struct FakeNow {
    int64_t t = 5 * kSecond;
    std::function<int64_t()> Fn() {
        return [this] { return t; };
    }
};

TEST(TimeOfDay, SunPhaseBecomesTheDayFraction) {
    struct Case {
        float phase;
        float fraction;
    };
    // The phase is divided by 2π and wrapped into one turn: 7.0 gives 1.1141, hence 0.1141, and
    // -1.0 gives -0.1592, hence 0.8408.
    const Case cases[] = {{7.0f, 0.1141f}, {-1.0f, 0.8408f}, {0.0f, 0.0f}, {3.14159265f, 0.5f}};
    for (const Case& c : cases) {
        FakeNow now;
        TimeOfDayClock clock(now.Fn());
        ASSERT_TRUE(clock.SyncToSunPhase(c.phase));
        EXPECT_TRUE(clock.synced);
        EXPECT_NEAR(clock.GetDayFraction(), c.fraction, 1e-3) << c.phase;
    }
}

// A refused phase must leave the clock unsynced and its fraction still usable.
TEST(TimeOfDay, NonFinitePhaseIsRefused) {
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        FakeNow now;
        TimeOfDayClock clock(now.Fn());
        EXPECT_FALSE(clock.SyncToSunPhase(bad));
        EXPECT_FALSE(clock.synced);
        EXPECT_TRUE(std::isfinite(clock.GetDayFraction()));
    }
}

TEST(TimeOfDay, RegionTimeAdvancesWithTheDayLength) {
    FakeNow now;
    TimeOfDayClock clock(now.Fn());
    clock.SyncToSunPhase(0.0f);
    now.t += 3600 * kSecond;  // a quarter of the default 14400 s day
    EXPECT_NEAR(clock.GetDayFraction(), 0.25f, 1e-4);
    // The new length applies to all the time since the sync, not just to what follows: the same
    // 3600 s are now half of 7200 s.
    ASSERT_TRUE(clock.SetDayLengthSeconds(7200.0));
    EXPECT_NEAR(clock.GetDayFraction(), 0.5f, 1e-4);
}

TEST(TimeOfDay, DayLengthCountsOnlyWhenFiniteAndInRange) {
    struct Case {
        double seconds;
        bool taken;
        uint32_t after;
    };
    // Accepted values run from 1 to just below 2147483648, checked before the fraction is cut off,
    // so 2147483647.9 passes and is stored as 2147483647. A refused value keeps the default of
    // 14400.
    const Case cases[] = {
        {1e30, false, 14400},
        {0.0, false, 14400},
        {0.5, false, 14400},
        {-5.0, false, 14400},
        {std::numeric_limits<double>::quiet_NaN(), false, 14400},
        {std::numeric_limits<double>::infinity(), false, 14400},
        {2147483648.0, false, 14400},
        {2147483647.9, true, 2147483647u},
        {1.0, true, 1},
        {10800.7, true, 10800},
    };
    for (const Case& c : cases) {
        TimeOfDayClock clock;
        EXPECT_EQ(clock.SetDayLengthSeconds(c.seconds), c.taken) << c.seconds;
        EXPECT_EQ(clock.dayLength.load(), c.after) << c.seconds;
    }
}

TEST(TimeOfDay, ModesAndLabels) {
    struct Case {
        int32_t mode;
        float fraction;
        const char* label;
    };
    // Modes 2 to 5 pin the fraction and carry fixed labels: sunset says 6:30 PM although 0.75 of a
    // day is 6:00 PM. Mode 9 has no meaning of its own and reads as noon.
    const Case cases[] = {
        {1, 0.5f, "12:00 PM"},           {0, 0.5f, "12:00 PM"},  // not synced: the four-hour cycle
        {2, 0.25f, "Sunrise (6:00 AM)"}, {3, 0.5f, "Midday (12:00 PM)"},
        {4, 0.75f, "Sunset (6:30 PM)"},  {5, 0.0f, "Midnight (12:00 AM)"},
        {9, 0.5f, "12:00 PM"},
    };
    for (const Case& c : cases) {
        FakeNow now;
        TimeOfDayClock clock(now.Fn());
        clock.mode = c.mode;
        EXPECT_NEAR(clock.GetDayFraction(), c.fraction, 1e-6) << c.mode;
        EXPECT_EQ(clock.GetLabel(), c.label) << c.mode;
    }
}

TEST(TimeOfDay, LabelsOfRegionFractions) {
    struct Case {
        float phaseFraction;
        const char* label;
    };
    // Minutes are cut, not rounded: 0.999 of 1440 minutes is 1438.56, which shows as 11:58 PM.
    const Case cases[] = {
        {0.999f, "11:58 PM"}, {0.0f, "12:00 AM"}, {0.25f, "6:00 AM"}, {0.75f, "6:00 PM"}};
    for (const Case& c : cases) {
        FakeNow now;
        TimeOfDayClock clock(now.Fn());
        clock.SyncToSunPhase(c.phaseFraction * 6.2831855f);
        EXPECT_EQ(clock.GetLabel(), c.label) << c.phaseFraction;
    }
}

}  // namespace
}  // namespace kt::session
