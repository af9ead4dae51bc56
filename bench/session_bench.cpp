// What a session costs: the real viewer program on the X display (DISPLAY and KT_XVFB_FBDIR, as
// scripts/bench.sh sets them) logs in to the loopback grid, arrives in scripted region A, gets a
// crowd of 2,000 box prims and 20 other avatars besides the box, mesh and avatar a person meets
// there, walks, hears chat, teleports to region B through the world map and walks back over
// the border into A, and is closed. One run reports:
// - the iteration time: from Return on the filled login form to the first screen that shows
//   A's land under its sky;
// - frames_per_second and cpu_ms_per_frame: presented frames per second and the main thread's
//   CPU time per presented frame while the crowd is in view, the agent walks and chat arrives;
// - rss_step3_mb, rss_step9_mb and rss_growth_mb: the program's resident memory once the crowd
//   is drawn, and again once the walk back has brought A's crowd back; the run fails when the
//   growth exceeds kMaxGrowthMb;
// - beside each resident figure, the program's own "Memory:" line logged after the same frame:
//   the GPU allocator's blocks and allocations, the object textures and their bytes, the mesh
//   buffers, the decoded meshes kept on the CPU, the scene's records, the interface's
//   elements and the C heap in use, held free and mapped in large blocks (counters ending
//   _step3 and _step9).
// Frames are counted from the program's own log line of every 120th presented frame.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/memory_report.h"
#include "bench/rml_bench_support.h"
#include "rml/element_document.h"
#include "tests/app/session_journey.h"
#include "tests/support/rml_clicks.h"
#include "tests/support/scripted_crowd.h"
#include "grid/scripted_region.h"
#include "grid/test_grid.h"
#include "tests/support/test_keyring.h"
#include "grid/test_simulator.h"
#include "tests/support/viewer_process.h"
#include "tests/support/viewer_screen.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_window.h"
#include "ui/world_map_floater.h"

namespace {

using Clock = std::chrono::steady_clock;
using kt::test::ScriptedRegion;
using kt::test::SimFrequency;
using kt::test::TestSimulator;
using kt::test::XwdScreen;
using namespace std::chrono_literals;

constexpr auto kDeadline = 180s;
// The program logs every 120th presented frame; with the crowd on a software GPU that can take
// minutes.
constexpr auto kFrameLineDeadline = 1200s;
// The agent's own avatar, the other one and the crowd's 20.
constexpr size_t kAvatarsDrawn = 22;
// Leaving A and coming back to the same crowd may keep caches, not grow without end.
constexpr double kMaxGrowthMb = 192.0;
constexpr kt::test::Rgb kPanel{0x1e, 0x24, 0x30};  // login bar and loading panel

bool Near(const uint8_t* p, const kt::test::Rgb& rgb, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(p[c]) - int(rgb[c])) > tolerance) return false;
    }
    return true;
}
bool LooksLikeSky(const uint8_t* p) { return p[2] > p[0] + 20 && p[2] >= p[1] && p[2] > 120; }
bool LooksLikeLand(const uint8_t* p) { return p[1] > p[0] && p[1] > p[2] + 10; }
bool LooksRed(const uint8_t* p) { return p[0] > 120 && p[1] < 70 && p[2] < 70; }
bool LooksYellow(const uint8_t* p) { return p[0] > 120 && p[1] > 90 && p[2] < 70; }

// A's green hill fills the lower screen in front of the agent, the sky the upper one, and the
// loading panel is gone.
bool ShowsLandOfA(const XwdScreen& s) {
    return s.width >= 1280 && s.height >= 720 && !Near(s.Pixel(350, 300), kPanel, 2) &&
           LooksLikeSky(s.Pixel(320, 80)) && LooksLikeSky(s.Pixel(960, 80)) &&
           LooksLikeLand(s.Pixel(320, 620)) && LooksLikeLand(s.Pixel(960, 620));
}

size_t Count(const XwdScreen& s, bool (*looks)(const uint8_t*)) {
    size_t n = 0;
    for (uint32_t y = 0; y < s.height; y += 2) {
        for (uint32_t x = 0; x < s.width; x += 2) n += looks(s.Pixel(x, y));
    }
    return n;
}

// The program's resident memory and its main thread's CPU time, from /proc.
double ResidentMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1.0;
}
double MainThreadCpuSeconds(pid_t pid) {
    const std::string p = std::to_string(pid);
    std::ifstream in("/proc/" + p + "/task/" + p + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The program's log read as it grows: its "presented frame #N (..., avatars=A)" lines.
struct FrameMark {
    unsigned long long frame = 0;
    size_t avatars = 0;
    Clock::time_point at;
    double cpuSeconds = 0.0;
};
class FrameLog {
public:
    explicit FrameLog(const kt::test::ViewerProcess& viewer) : viewer_(viewer) {}
    // Waits for a frame line past `after` whose avatar count is at least `avatars`.
    bool Next(unsigned long long after, size_t avatars, FrameMark& out,
              Clock::duration timeout = kFrameLineDeadline) {
        const Clock::time_point end = Clock::now() + timeout;
        while (Clock::now() < end) {
            if (Read(after, avatars, out)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Waits for a "Memory:" line logged after frame `frame` or a later one.
    bool MemoryAfter(unsigned long long frame, kt::app::MemoryFigures& out,
                     Clock::duration timeout = kFrameLineDeadline) {
        const Clock::time_point end = Clock::now() + timeout;
        FrameMark ignored;
        while (Clock::now() < end) {
            Read(~0ull, 0, ignored);
            if (memorySeen_ && memory_.frame >= frame) {
                out = memory_;
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The last frame number logged so far.
    unsigned long long Latest() {
        FrameMark ignored;
        Read(~0ull, 0, ignored);
        return last_;
    }

private:
    bool Read(unsigned long long after, size_t avatars, FrameMark& out) {
        std::ifstream in(viewer_.LogPath(), std::ios::binary);
        in.seekg(std::streamoff(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t lineEnd = chunk.rfind('\n');
        if (lineEnd == std::string::npos) return false;
        offset_ += lineEnd + 1;
        bool found = false;
        std::istringstream lines(chunk.substr(0, lineEnd));
        for (std::string line; std::getline(lines, line);) {
            if (kt::app::ParseMemoryLine(line, memory_)) memorySeen_ = true;
            const size_t at = line.find("Renderer: presented frame #");
            const size_t av = line.find("avatars=");
            if (at == std::string::npos || av == std::string::npos) continue;
            last_ = std::strtoull(line.c_str() + at + 27, nullptr, 10);
            lastAvatars_ = std::strtoull(line.c_str() + av + 8, nullptr, 10);
            if (last_ > after && lastAvatars_ >= avatars) found = true;
        }
        if (!found) return false;
        out.frame = last_;
        out.avatars = lastAvatars_;
        out.at = Clock::now();
        out.cpuSeconds = MainThreadCpuSeconds(viewer_.Pid());
        return true;
    }

    const kt::test::ViewerProcess& viewer_;
    size_t offset_ = 0;
    unsigned long long last_ = 0;
    size_t lastAvatars_ = 0;
    kt::app::MemoryFigures memory_;
    bool memorySeen_ = false;
};

// Where a person clicks: the heads-up bar's map button and the world map window's controls,
// laid out by the program's own documents and window class in a context of the screen's size.
bool LayOut(std::map<std::string, std::pair<int, int>>& centres) {
    rml_bench::NullRenderInterface render;
    rml_bench::QuietSystem system;
    Rml::SetRenderInterface(&render);
    Rml::SetSystemInterface(&system);
    if (!Rml::Initialise()) return false;
    bool ok = true;
    for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"})
        ok = Rml::LoadFontFace(std::string("/usr/share/fonts/truetype/dejavu/") + font) && ok;
    Rml::Context* context = Rml::CreateContext("main", {1280, 720});
    ok = ok && context && kt::test::DocumentCentres(context, "UI/hud.rml", {"btn-map"}, centres);
    if (ok) {
        auto map = std::make_unique<kt::ui::WorldMapFloater>();
        ok = map->Load(context);
        if (ok) {
            map->Show();
            context->Update();
            for (const char* id :
                 {"map-search-input", "map-search-btn", "btn-map-teleport", "btn-close"}) {
                ok = kt::test::ElementCentre(map->GetDocument()->GetElementById(id),
                                             centres[id].first, centres[id].second) &&
                     ok;
            }
        }
        map.reset();
    }
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
    return ok;
}

bool Click(const std::map<std::string, std::pair<int, int>>& centres, const char* id) {
    const auto it = centres.find(id);
    return it != centres.end() && kt::test::XdoClick(it->second.first, it->second.second);
}

class Session {
public:
    explicit Session(benchmark::State& state) : state_(state) {}
    ~Session() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    bool Fail(const std::string& why) {
        state_.SkipWithError((why + "\n" + Tail()).c_str());
        return false;
    }
    std::string Tail() const {
        const std::string log = viewer_.Log();
        return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    }

    bool Run() {
        if (kt::render::testing::XvfbScreenPath().empty() || !std::getenv("DISPLAY"))
            return Fail("needs the virtual X server (DISPLAY and KT_XVFB_FBDIR)");
        std::error_code ec;
        std::filesystem::current_path(KT_BUILD_DIR, ec);
        if (ec || !LayOut(centres_)) return Fail("the program's documents could not be laid out");
        if (!grid_.Start() || !a_.Start() || !b_.Start()) return Fail("the grid did not start");
        return LogInToLand() && CrowdWalkAndChat() && TeleportAndWalkBack() && Close();
    }

    // Return on a remembered login until A's land shows: the iteration's time.
    bool LogInToLand() {
        folder_ = (std::filesystem::temp_directory_path() / "kt-bench-XXXXXX").string();
        if (!::mkdtemp(folder_.data())) return Fail("no temporary folder");
        const kt::test::GridAccount& account = grid_.Account();
        if (!kt::test::WriteSavedLogin(folder_, account.first, account.last, account.password))
            return Fail("the saved login could not be written");
        kt::test::ViewerProcess::Options o;
        o.program = KT_VIEWER_PROGRAM;
        o.buildDir = KT_BUILD_DIR;
        o.appData = folder_;
        o.env["KELTO_LOGIN_URI"] = grid_.LoginUri();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = kt::test::TestKeyring::kNoServiceBus;
        if (!viewer_.Start(o) || !viewer_.WaitForLog("[SplashBrowser] CreateBrowser(", kDeadline))
            return Fail("no login screen");
        if (kt::test::WaitForScreenPixel(100, 700, kPanel, 4, kDeadline) != kPanel)
            return Fail("no login bar");
        // The pointer over the splash area gives the window the keyboard.
        if (!kt::test::XdoClick(640, 200)) return Fail("xdotool failed");
        const Clock::time_point start = Clock::now();
        if (!kt::test::XdoKey("Return")) return Fail("xdotool failed");
        XwdScreen screen;
        bool shown = false;
        while (!shown && Clock::now() < start + kDeadline) {
            shown = kt::test::GrabScreen(screen) && ShowsLandOfA(screen);
            if (!shown) std::this_thread::sleep_for(2ms);
        }
        const Clock::time_point end = Clock::now();
        if (!shown) return Fail("region A's land never showed");
        // The land is A's: the agent completed its movement there and A sent its land.
        if (a_.Sim().ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement).empty() ||
            a_.LandMessagesSent() == 0)
            return Fail("the screen showed land before region A sent any");
        state_.SetIterationTime(std::chrono::duration<double>(end - start).count());
        return true;
    }

    // Steps 3 to 5 with the crowd: box, mesh and avatar, 2,000 prims and 20 avatars; W held for
    // two seconds; a chat line. Frames and CPU are counted from the first frame line once all
    // avatars are drawn to the first one after the chat showed.
    bool CrowdWalkAndChat() {
        const kt::test::HillSpec& hill = a_.Spec().hill;
        const auto onGround = [&](float x, float y, float up) {
            return std::array<float, 3>{x, y, hill.HeightAt(x, y) + up};
        };
        a_.AddBox(onGround(134.0f, 125.5f, 0.5f), {0xff, 0x00, 0x00});
        a_.AddMesh(onGround(134.0f, 130.5f, 0.5f), {0xff, 0xd0, 0x00});
        other_ =
            a_.AddAvatar(onGround(175.0f, 122.0f, 0.0f), "Other", "Walker", {0xc8, 0x90, 0x70});
        kt::test::CrowdSpec spec;
        spec.firstX = 148.0f;
        spec.avatarX = 144.0f;
        spec.avatarSpacing = 1.5f;
        const kt::test::ScriptedCrowdMembers crowd = kt::test::AddCrowd(a_, spec);
        if (crowd.prims.size() != 2000 || crowd.avatars.size() != 20)
            return Fail("the crowd is not 2,000 prims and 20 avatars");
        // Every object and avatar reached the program (it acknowledged each reliable update),
        // and all avatars are drawn: the agent's own, the other one and the crowd's 20.
        if (!kt::test::WaitFor([&] { return a_.Sim().UnackedCount() == 0; }, int(kDeadline / 1ms)))
            return Fail("the program did not acknowledge every object of the crowd");
        FrameMark first;
        if (!frames_.Next(0, kAvatarsDrawn, first))
            return Fail("the frames never drew every avatar of the crowd");
        if (!kt::test::WaitForScreen(
                [](const XwdScreen& s) {
                    return Count(s, LooksRed) > 20 && Count(s, LooksYellow) > 20;
                },
                kDeadline))
            return Fail("the red box or the yellow mesh does not show among the crowd");
        FrameMark start;
        if (!frames_.Next(frames_.Latest(), 0, start)) return Fail("no frame line");
        rssStep3_ = ResidentMb(viewer_.Pid());
        state_.counters["rss_step3_mb"] = rssStep3_;
        if (!RecordMemory(start.frame, "_step3"))
            return Fail("no memory line after the frame, or one without the crowd");

        a_.LimitWalk(2500ms);
        if (!kt::test::XdoKeyDown("w")) return Fail("xdotool failed");
        const Clock::time_point released = Clock::now() + 2s;
        const bool walked =
            kt::test::WaitFor([&] { return a_.WalkSteps() > 0; }, int(kDeadline / 1ms));
        std::this_thread::sleep_until(std::max(released, Clock::now()));
        if (!kt::test::XdoKeyUp("w") || !walked) return Fail("A never heard the forward flag");
        a_.LimitWalk(0ms);
        a_.Say(other_, "Welcome to Ahern");
        if (!viewer_.WaitForLog("Other Walker: Welcome to Ahern", kDeadline))
            return Fail("the chat line did not arrive");

        FrameMark end;
        if (!frames_.Next(frames_.Latest(), 0, end)) return Fail("no frame line after the chat");
        const double seconds = std::chrono::duration<double>(end.at - start.at).count();
        const double count = double(end.frame - start.frame);
        state_.counters["frames_per_second"] = count / seconds;
        state_.counters["cpu_ms_per_frame"] = (end.cpuSeconds - start.cpuSeconds) * 1000.0 / count;
        state_.counters["frames_counted"] = count;
        // Also written at once: a later step that fails drops the counters from the report.
        std::fprintf(
            stderr, "crowd: %.2f presented frames/s, %.2f ms main-thread CPU/frame (%.0f frames)\n",
            count / seconds, (end.cpuSeconds - start.cpuSeconds) * 1000.0 / count, count);
        return true;
    }

    // Steps 8 and 9: the world map's search and teleport to B, then the walk west over the
    // border back into A, until A has told the program its crowd again.
    bool TeleportAndWalkBack() {
        a_.AnswerMapSearches({&a_, &b_});
        a_.TeleportOnRequestTo(b_);
        XwdScreen before;
        if (!kt::test::GrabScreen(before) || !Click(centres_, "btn-map"))
            return Fail("no screen or no click");
        const auto [sx, sy] = centres_["map-search-btn"];
        if (!kt::test::WaitForScreen(
                [&, x = uint32_t(sx), y = uint32_t(sy)](const XwdScreen& s) {
                    const uint8_t* p = before.Pixel(x, y);
                    return !Near(s.Pixel(x, y), {p[0], p[1], p[2]}, 6);
                },
                kDeadline))
            return Fail("no world map window");
        if (!Click(centres_, "map-search-input") || !kt::test::XdoType("Brook") ||
            !Click(centres_, "map-search-btn"))
            return Fail("xdotool failed");
        if (!a_.Sim().WaitForCount(SimFrequency::Low, kt::test::kLowMapNameRequest, 1,
                                   int(kDeadline / 1ms)) ||
            !viewer_.WaitForLog("[WorldMap] MapBlockReply:", kDeadline))
            return Fail("the map search did not reach A");
        if (!Click(centres_, "btn-map-teleport")) return Fail("xdotool failed");
        if (!b_.Sim().WaitForCount(SimFrequency::Low, TestSimulator::kCompleteAgentMovement, 1,
                                   int(kDeadline / 1ms)))
            return Fail("the teleport never reached B");
        if (!Click(centres_, "btn-close")) return Fail("xdotool failed");

        const auto count = [&](uint32_t number) {
            return a_.Sim().ReceivedOf(SimFrequency::Low, number).size();
        };
        const size_t arrivals = count(TestSimulator::kCompleteAgentMovement);
        // A, the region the teleport left, borders B and stays a neighbour over the connection
        // A already knows: B's announcement opens no second circuit, so no new handshake comes.
        const auto announced = [&] { return viewer_.LogCount("Processing EnableSimulator event"); };
        const size_t announcements = announced();
        b_.QueueEnableSimulator(a_);
        if (!kt::test::WaitFor([&] { return announced() > announcements; }, int(kDeadline / 1ms)))
            return Fail("B's EnableSimulator for A never came");
        if (!kt::test::XdoKeyDown("w")) return Fail("xdotool failed");
        const bool crossed = kt::test::WaitFor(
            [&] { return count(TestSimulator::kCompleteAgentMovement) > arrivals; },
            int(kDeadline / 1ms));
        if (!kt::test::XdoKeyUp("w") || !crossed) return Fail("the walk west never crossed into A");
        // A tells its objects and avatars again; once the program has them all and a frame line
        // after that draws every avatar again, memory is read.
        if (!kt::test::WaitFor([&] { return a_.Sim().UnackedCount() == 0; }, int(kDeadline / 1ms)))
            return Fail("the program did not acknowledge A's crowd again");
        FrameMark back;
        if (!frames_.Next(frames_.Latest(), kAvatarsDrawn, back))
            return Fail("A's avatars never showed again");
        rssStep9_ = ResidentMb(viewer_.Pid());
        state_.counters["rss_step9_mb"] = rssStep9_;
        if (!RecordMemory(back.frame, "_step9"))
            return Fail("no memory line after the frame, or one without the crowd");
        state_.counters["rss_growth_mb"] = rssStep9_ - rssStep3_;
        return true;
    }

    // The program's own figures logged after frame `frame`, as counters ending in `step`.
    bool RecordMemory(unsigned long long frame, const std::string& step) {
        kt::app::MemoryFigures m;
        if (!frames_.MemoryAfter(frame, m)) return false;
        const auto mb = [](uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); };
        state_.counters["gpu_blocks_mb" + step] = mb(m.gpuBlockBytes);
        state_.counters["gpu_allocations_mb" + step] = mb(m.gpuAllocationBytes);
        state_.counters["textures" + step] = double(m.textures);
        state_.counters["texture_mb" + step] = mb(m.textureBytes);
        state_.counters["mesh_mb" + step] = mb(m.meshBytes);
        state_.counters["decoded_mesh_mb" + step] = mb(m.decodedMeshBytes);
        state_.counters["scene_records" + step] = double(m.sceneRecords);
        state_.counters["document_elements" + step] = double(m.documentElements);
        state_.counters["heap_mb" + step] = mb(m.heapBytes);
        state_.counters["heap_free_mb" + step] = mb(m.heapFreeBytes);
        state_.counters["heap_mapped_mb" + step] = mb(m.heapMappedBytes);
        // The figures are the program's: the crowd's records are among them.
        return m.sceneRecords >= 2000 + kAvatarsDrawn;
    }

    bool Close() {
        if (!kt::test::CloseWindowsOf(viewer_.Pid())) return Fail("the window was not found");
        int status = 0;
        if (!viewer_.WaitExit(kDeadline, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Fail("the program did not end with status 0");
        if (rssStep3_ <= 0.0 || rssStep9_ <= 0.0) return Fail("resident memory was not read");
        if (rssStep9_ - rssStep3_ > kMaxGrowthMb) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "resident memory grew by %.0f MB between steps 3 and 9 (bound %.0f MB)",
                          rssStep9_ - rssStep3_, kMaxGrowthMb);
            return Fail(why);
        }
        return true;
    }

private:
    benchmark::State& state_;
    std::map<std::string, std::pair<int, int>> centres_;
    std::string folder_;
    kt::test::TestGrid grid_;
    ScriptedRegion a_{grid_, kt::app::journey::RegionA(), true};
    ScriptedRegion b_{grid_, kt::app::journey::RegionB(), false};
    kt::test::ScriptedAvatar other_;
    kt::test::ViewerProcess viewer_;
    FrameLog frames_{viewer_};
    double rssStep3_ = 0.0;
    double rssStep9_ = 0.0;
};

void BM_SessionWithCrowd(benchmark::State& state) {
    state.SetLabel("from Return to region A's land");
    for (auto _ : state) {
        Session session(state);
        if (!session.Run()) break;
    }
}
BENCHMARK(BM_SessionWithCrowd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
