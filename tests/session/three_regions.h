#pragma once

// Three regions of one loopback grid for session tests: Alpha at cell (1000, 1000), Beta east of
// it at (1001, 1000) and Gamma north of it at (1000, 1001). Each has a test simulator in region
// mode and its own seed capability, event queue and environment on the grid. Also the main
// loop's turn for the parts a session test drives: circuits, events and task results.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "msg/circuit.h"
#include "session/event_dispatch.h"
#include "session/neighbors.h"
#include "session/region_handlers.h"
#include "session/session_state.h"
#include "grid/test_grid.h"
#include "grid/test_simulator.h"

namespace kt::session::testing {

// One main-loop turn of the parts a session test owns.
inline void Turn(SessionState& state) {
    state.rootCircuit.Pump();
    PumpNeighborCircuits(state);
    PumpEvents(state);
    DrainSessionResults(state);
}

// Turns until `done` holds (true) or `timeoutMs` pass (false).
inline bool PumpUntil(SessionState& state, const std::function<bool()>& done,
                      int timeoutMs = 8000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Turn(state);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class ThreeRegions {
public:
    enum Index { kAlpha = 0, kBeta = 1, kGamma = 2 };
    static constexpr std::array<const char*, 3> kNames{"Alpha", "Beta", "Gamma"};
    static constexpr std::array<std::array<uint32_t, 2>, 3> kCells{
        {{1000, 1000}, {1001, 1000}, {1000, 1001}}};

    // Starts the grid and the three simulators for this agent; false when a socket or the
    // server cannot be opened. `detail` names each region's terrain detail textures.
    bool Start(const Uuid& agentId, const Uuid& sessionId,
               const std::array<std::array<Uuid, 4>, 3>& detail = {}) {
        if (!grid.Start()) return false;
        for (int i = 0; i < 3; ++i) {
            if (!sims[i].IsRunning()) return false;
            region[i] = grid.AddRegion(kNames[i], kCells[i][0], kCells[i][1]);
            grid.SetRegionSimulator(region[i], "127.0.0.1", sims[i].Port());
            test::TestSimulator::RegionAct act;
            act.agentId = agentId;
            act.sessionId = sessionId;
            act.name = kNames[i];
            act.regionHandle = grid.RegionHandle(region[i]);
            act.terrainDetail = detail[i];
            sims[i].ActAsRegion(act);
        }
        return true;
    }

    uint64_t Handle(int i) const { return grid.RegionHandle(region[i]); }
    test::EventSimulator Simulator(int i) const { return grid.RegionSimulator(region[i]); }
    std::string SeedUrl(int i) const { return grid.RegionSeedUrl(region[i]); }
    std::string EventQueueUrl(int i) const { return grid.RegionEventQueueUrl(region[i]); }
    void QueueEvents(int i, std::vector<test::GridEvent> events) {
        grid.QueueEvents(region[i], std::move(events));
    }

    test::TestGrid grid;
    std::array<test::TestSimulator, 3> sims;
    std::array<size_t, 3> region{};
};

}  // namespace kt::session::testing
