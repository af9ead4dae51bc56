// The sun direction of each time-of-day mode, the mode keys, and the pace of terrain rebuilds on
// the loop's clock.
#include "app/time_of_day_stage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/terrain_stage.h"
#include "session/session_state.h"
#include "grid/test_simulator.h"

namespace kt::app {
namespace {

using kt::test::ManualClock;

void ExpectNear(const glm::vec3& a, const glm::vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
}

TEST(SunDirectionTest, DayFractionsPlaceTheSun) {
    ExpectNear(ComputeSunDirection(0.25f), {1.0f, 0.0f, 0.0f});
    ExpectNear(ComputeSunDirection(0.5f), {0.0f, -0.243f, 0.970f});
    ExpectNear(ComputeSunDirection(0.75f), {-1.0f, 0.0f, 0.0f});
    EXPECT_LT(ComputeSunDirection(0.0f).z, -0.9f);
}

TEST(SunDirectionTest, ModesGiveTheirDirections) {
    ManualClock clock;
    session::TimeOfDayClock tod(clock.NowFunction());
    // Before the first region time: the four-hour cycle, starting at midday.
    ExpectNear(SunDirectionFor(tod), ComputeSunDirection(0.5f));
    clock.Advance(int64_t{3600} * 1'000'000'000);  // a quarter of the cycle later
    ExpectNear(SunDirectionFor(tod), ComputeSunDirection(0.75f));
    const std::pair<int, glm::vec3> fixed[] = {{2, glm::normalize(glm::vec3(0.95f, -0.2f, 0.15f))},
                                               {3, glm::normalize(glm::vec3(0.1f, -0.25f, 0.96f))},
                                               {4, glm::normalize(glm::vec3(-0.95f, -0.2f, 0.15f))},
                                               {5, glm::normalize(glm::vec3(0.0f, -0.3f, -0.95f))}};
    for (const auto& [mode, sun] : fixed) {
        tod.mode = mode;
        ExpectNear(SunDirectionFor(tod), sun);
    }
    tod.mode = 0;
    ASSERT_TRUE(tod.SyncToSunPhase(glm::pi<float>()));
    const glm::vec3 synced = SunDirectionFor(tod);
    // A phase that is not a number is refused; the sun stays where it was and finite.
    EXPECT_FALSE(tod.SyncToSunPhase(NAN));
    const glm::vec3 after = SunDirectionFor(tod);
    EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.y) && std::isfinite(after.z));
    ExpectNear(after, synced);
}

TEST(TimeOfDayKeysTest, KeysSelectModesAndLogTheLabel) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}};
    for (const auto& [key, mode] : cases) {
        session::SessionState state;
        LoopState loop(state);
        loop.input.timeOfDayKey = key;
        ::testing::internal::CaptureStdout();
        RunTimeOfDayKeys(loop);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(state.timeOfDay.mode, mode);
        EXPECT_EQ(loop.input.timeOfDayKey, -1);
        EXPECT_EQ(out,
                  "[Environment] Time of day mode set to: " + state.timeOfDay.GetLabel() + "\n");
        state.tasks.Shutdown();
    }
    // Key 5 twice stays at the cycle: it selects, it does not advance.
    session::SessionState state;
    LoopState loop(state);
    for (int i = 0; i < 2; ++i) {
        loop.input.timeOfDayKey = 5;
        ::testing::internal::CaptureStdout();
        RunTimeOfDayKeys(loop);
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(state.timeOfDay.mode, 1);
    state.tasks.Shutdown();
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TerrainStageTest, PatchesEvery100MsRebuildAboutTwiceASecond) {
    ManualClock clock;
    session::SessionState state;
    LoopState loop(state);
    loop.lastRootTerrainBuild = clock.Now();
    PatchHeights patch{};
    ::testing::internal::CaptureStdout();
    const int64_t start = clock.Now();
    int64_t nextPatch = start;
    for (int frame = 0; frame * 16 <= 2000; ++frame) {
        loop.frameTime = start + int64_t{frame} * 16'000'000;
        if (loop.frameTime >= nextPatch) {
            state.rootHeightmap.ApplyPatch(0, 0, patch);
            state.terrainDirty.store(true);
            nextPatch += 100'000'000;
        }
        RunTerrainStage(loop);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "Terrain mesh rebuilt ("), 3u) << out;
    EXPECT_NE(out.find("Terrain mesh rebuilt (6 patches received so far)\n"), std::string::npos)
        << out;
    EXPECT_TRUE(loop.terrainItems.empty());
    state.tasks.Shutdown();
}

// A region whose land is rebuilt changes the seams of the regions west and south of it: they are
// rebuilt too, and nothing east or north of it is.
TEST(TerrainStageTest, ARebuiltRegionRebuildsTheRegionsWestAndSouthOfIt) {
    session::SessionState state;
    LoopState loop(state);
    auto add = [&](uint64_t handle, float x, float y) {
        auto region = std::make_unique<session::NeighborRegion>();
        region->offsetX = x;
        region->offsetY = y;
        region->heightmap.patchesApplied = 1;
        session::NeighborRegion* raw = region.get();
        state.neighbors[handle] = std::move(region);
        return raw;
    };
    session::NeighborRegion* east = add(1, 256.0f, 0.0f);
    session::NeighborRegion* west = add(2, -256.0f, 0.0f);
    session::NeighborRegion* north = add(3, 0.0f, 256.0f);
    east->terrainDirty = true;
    const int64_t first = kTerrainRebuildIntervalNs * 4;
    loop.frameTime = first;
    ::testing::internal::CaptureStdout();
    RunTerrainStage(loop);
    EXPECT_EQ(east->lastTerrainBuild, first);
    EXPECT_TRUE(state.terrainDirty.load()) << "the root lies west of the rebuilt region";
    EXPECT_FALSE(west->terrainDirty);
    EXPECT_FALSE(north->terrainDirty);
    // The root's rebuild in the next frame brings the west neighbour's in the same frame.
    const int64_t second = first + kTerrainRebuildIntervalNs * 2;
    loop.frameTime = second;
    RunTerrainStage(loop);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "Terrain mesh rebuilt ("), 1u) << out;
    EXPECT_FALSE(state.terrainDirty.load());
    EXPECT_EQ(west->lastTerrainBuild, second) << "the west neighbour's seam is the root's edge";
    EXPECT_EQ(north->lastTerrainBuild, 0) << "north of the root: its seam did not change";
    EXPECT_EQ(east->lastTerrainBuild, first);
    state.tasks.Shutdown();
}

}  // namespace
}  // namespace kt::app
