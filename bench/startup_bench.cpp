// How long a person waits: from starting the viewer program until its login screen is on the
// screen, and from pressing Return on a filled login form until the region simulator receives
// the circuit's UseCircuitCode. The real program runs on the X display (DISPLAY and
// KT_XVFB_FBDIR, as scripts/bench.sh sets them) against the loopback test grid and simulator;
// each iteration is one fresh start, timed by hand so the start-up and the shutdown around the
// measured stretch stay outside it.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "msg/message_reader.h"
#include "grid/test_grid.h"
#include "tests/support/test_keyring.h"
#include "grid/test_simulator.h"
#include "tests/support/viewer_process.h"
#include "tests/support/xwd_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using kt::test::SimFrequency;
using kt::test::TestSimulator;
using namespace std::chrono_literals;

constexpr auto kDeadline = 120s;
// The login screen's bottom bar, where nothing else of the program draws that colour.
constexpr int kBarX = 100;
constexpr int kBarY = 700;
constexpr std::array<uint8_t, 3> kBarColour{0x1e, 0x24, 0x30};

bool ScreenShowsLoginBar() {
    kt::render::testing::XwdScreen screen;
    std::string error;
    if (!kt::render::testing::ReadXwdScreen(kt::render::testing::XvfbScreenPath(), screen, error) ||
        screen.width <= kBarX || screen.height <= kBarY) {
        return false;
    }
    const uint8_t* p = screen.Pixel(kBarX, kBarY);
    for (int c = 0; c < 3; ++c) {
        if (std::abs(p[c] - kBarColour[c]) > 4) return false;
    }
    return true;
}

// Polls the screen until the login bar shows (or, with `shown` false, until it is gone).
bool WaitForLoginBar(bool shown, Clock::duration timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (ScreenShowsLoginBar() == shown) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// One loopback grid with a region simulator, and the viewer options that point at them.
struct Grid {
    bool Start(benchmark::State& state) {
        if (kt::render::testing::XvfbScreenPath().empty() || !std::getenv("DISPLAY")) {
            state.SkipWithError("needs the virtual X server (DISPLAY and KT_XVFB_FBDIR)");
            return false;
        }
        if (!grid.Start()) {
            state.SkipWithError("the loopback grid did not start");
            return false;
        }
        sim.ActAsRegion(grid.Account().agentId, grid.Account().sessionId, "Ahern");
        grid.SetSimulator("127.0.0.1", sim.Port());
        return true;
    }
    kt::test::ViewerProcess::Options Options(const std::string& appData) {
        kt::test::ViewerProcess::Options o;
        o.program = KT_VIEWER_PROGRAM;
        o.buildDir = KT_BUILD_DIR;
        o.appData = appData;
        o.env["KELTO_LOGIN_URI"] = grid.LoginUri();
        // No keyring: the saved login below holds its password as an older file does.
        o.env["DBUS_SESSION_BUS_ADDRESS"] = kt::test::TestKeyring::kNoServiceBus;
        return o;
    }
    kt::test::TestGrid grid;
    TestSimulator sim;
};

// Ends a viewer by SIGTERM and checks it ended well; false (with the error set) otherwise.
bool StopViewer(kt::test::ViewerProcess& viewer, benchmark::State& state) {
    int status = 0;
    if (!viewer.Signal(SIGTERM) || !viewer.WaitExit(kDeadline, &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        state.SkipWithError("the viewer did not end with status 0");
        return false;
    }
    // The next start is timed from a screen without the login bar.
    if (!WaitForLoginBar(false, kDeadline)) {
        state.SkipWithError("the login bar stayed on the screen after the viewer ended");
        return false;
    }
    return true;
}

void BM_StartToLoginScreen(benchmark::State& state) {
    Grid g;
    if (!g.Start(state)) return;
    if (!WaitForLoginBar(false, kDeadline)) {
        state.SkipWithError("the screen already shows the login bar");
        return;
    }
    for (auto _ : state) {
        kt::test::ViewerProcess viewer;
        const Clock::time_point start = Clock::now();
        if (!viewer.Start(g.Options(""))) {
            state.SkipWithError("the viewer did not start");
            return;
        }
        if (!WaitForLoginBar(true, kDeadline)) {
            state.SkipWithError("no login screen");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The screen is the login screen, not a fatal exit that happened to draw the colour.
        if (!viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kDeadline)) {
            state.SkipWithError("the login screen's splash browser was not made");
            return;
        }
        if (!StopViewer(viewer, state)) return;
    }
}
BENCHMARK(BM_StartToLoginScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReturnToUseCircuitCode(benchmark::State& state) {
    Grid g;
    if (!g.Start(state)) return;
    const kt::test::GridAccount& account = g.grid.Account();
    std::string folder = (std::filesystem::temp_directory_path() / "kt-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }

    for (auto _ : state) {
        if (!kt::test::WriteSavedLogin(folder, account.first, account.last, account.password)) {
            state.SkipWithError("the saved login could not be written");
            break;
        }
        kt::test::ViewerProcess viewer;
        if (!viewer.Start(g.Options(folder)) || !WaitForLoginBar(true, kDeadline) ||
            !viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kDeadline)) {
            state.SkipWithError("no login screen");
            break;
        }
        // The pointer over the splash area gives the window the keyboard; nothing there reacts
        // to a click.
        if (!kt::test::XdoClick(640, 200)) {
            state.SkipWithError("xdotool failed");
            break;
        }
        g.sim.ClearReceived();
        const Clock::time_point start = Clock::now();
        if (!kt::test::XdoKey("Return") ||
            !g.sim.WaitForCount(SimFrequency::Low, TestSimulator::kUseCircuitCode, 1,
                                static_cast<int>(kDeadline / 1ms))) {
            state.SkipWithError("no UseCircuitCode after Return");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The circuit is the one the grid handed out for this account.
        const kt::test::SimMessage use =
            g.sim.ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode)[0];
        kt::msg::MessageReader reader(use.body);
        if (reader.ReadU32() != 987654321u || reader.ReadUuid() != account.sessionId ||
            reader.ReadUuid() != account.agentId) {
            state.SkipWithError("UseCircuitCode does not carry the login's circuit and ids");
            break;
        }
        if (!StopViewer(viewer, state)) break;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ReturnToUseCircuitCode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
