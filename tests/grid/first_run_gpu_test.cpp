// The first run as a newcomer lives it: scripts/run.sh with no grid named, on a display of the
// test's own and a fresh per-user folder. The script starts the local grid and the viewer; the
// name and password the README gives are typed into the login screen; region A's green land and
// the other avatar (its skin a magenta no other thing there has) show on the screen; closing the
// window ends the viewer, the grid and the script, leaving no process of the script's group.
// The build under test stands in for the release build (KT_RUN_BUILD_DIR), unless
// KT_FIRST_RUN_BUILD_DIR names another one made already (such as build/release); the grid serves
// on a port of the test's choosing (KT_LOCAL_GRID_PORT) so runs side by side never meet.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "grid/test_grid.h"
#include "rml/element_document.h"
#include "tests/core/temp_folder.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/rml_clicks.h"
#include "tests/support/test_keyring.h"
#include "tests/support/viewer_process.h"
#include "tests/support/viewer_screen.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_window.h"

namespace kt::grid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::XwdScreen;

constexpr auto kStartTimeout = 180s;  // a debug build with sanitizers on a software GPU
constexpr std::array<uint8_t, 3> kLoginBar{0x1e, 0x24, 0x30};

std::string BuildDir() {
    const char* dir = std::getenv("KT_FIRST_RUN_BUILD_DIR");
    return dir && *dir ? dir : KT_BUILD_DIR;
}

fs::path SourceDir() {
    const char* dir = std::getenv("KT_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

bool Answers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The processes of a process group (the script's: it leads its own), by their command names.
std::multimap<std::string, pid_t> GroupMembers(pid_t group) {
    std::multimap<std::string, pid_t> out;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A /proc file tells no size: read it as a stream.
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // After the name: state, parent, group.
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3)
            continue;
        if (pgrp == group) out.emplace(stat.substr(open + 1, close - open - 1), std::stol(name));
    }
    return out;
}

std::string Names(const std::multimap<std::string, pid_t>& members) {
    std::string out;
    for (const auto& [name, pid] : members) out += name + "(" + std::to_string(pid) + ") ";
    return out;
}

// What the README tells a newcomer to type: "such as `First Last`" and "the password `...`".
struct ReadmeLogin {
    std::string first, last, password;
};
bool ReadReadmeLogin(ReadmeLogin& out) {
    const std::string readme = test::ReadFile(SourceDir() / "README.md");
    std::smatch name, password;
    if (!std::regex_search(readme, name, std::regex("such as `([^` ]+) ([^` ]+)`")) ||
        !std::regex_search(readme, password, std::regex("the password `([^`]+)`"))) {
        return false;
    }
    out = {name[1], name[2], password[1]};
    return true;
}

// Region A's land as the noon scene shows it: green above red and blue.
bool LooksLikeLand(const uint8_t* p) { return p[1] > p[0] && p[1] > p[2] + 10; }
// The walking avatar's magenta skin, lit or in shade: red and blue well above green.
bool LooksLikeWalker(const uint8_t* p) { return p[0] > p[1] + 50 && p[2] > p[1] + 50; }

// How much of the world part of the screen (between the heads-up bars) passes `looks`.
size_t Count(const XwdScreen& s, bool (*looks)(const uint8_t*), uint32_t top, uint32_t step) {
    size_t n = 0;
    for (uint32_t y = top; y < 660 && y < s.height; y += step) {
        for (uint32_t x = 0; x < s.width; x += step) n += looks(s.Pixel(x, y));
    }
    return n;
}

class FirstRun : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        ASSERT_TRUE(test::DocumentCentres(context, "UI/login.rml",
                                          {"first-name", "last-name", "password"}, centres));
        ASSERT_TRUE(ReadReadmeLogin(login)) << "the README names no name and password to type";
        port = test::FreePort();
        ASSERT_NE(port, 0);
    }

    // scripts/run.sh as a person starts it, on the build under test, with a fresh per-user
    // folder and no grid named unless `env` names one.
    void StartScript(std::map<std::string, std::string> env = {}) {
        test::ChildProcess::Options o;
        o.args = {"bash", (SourceDir() / "scripts/run.sh").string()};
        o.setEnv = std::move(env);
        o.setEnv["KT_RUN_BUILD_DIR"] = BuildDir();
        o.setEnv["KT_LOCAL_GRID_PORT"] = std::to_string(port);
        o.setEnv["APPDATA"] = appData().string();
        o.setEnv["KT_TEST_MESSAGE_BOX"] = "log";
        o.setEnv["DBUS_SESSION_BUS_ADDRESS"] = test::TestKeyring::kNoServiceBus;
        // The viewer's system libraries keep allocations to the end (see viewer_process.cpp);
        // the grid's own exit is checked for leaks by grid_tests.
        o.setEnv["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
        if (!o.setEnv.count("KELTO_LOGIN_URI")) o.unsetEnv = {"KELTO_LOGIN_URI"};
        o.outputFile = (folder.path() / "output.txt").string();
        ASSERT_TRUE(script->Start(o));
        ASSERT_TRUE(WaitForViewerLog("[SplashBrowser] CreateBrowser(")) << Logs();
        ASSERT_EQ(test::WaitForScreenPixel(100, 700, kLoginBar, 4, kStartTimeout), kLoginBar)
            << Logs();
    }

    fs::path appData() const { return folder.path() / "appdata"; }
    std::string ViewerLog() const {
        return test::ReadFile(appData() / "RodarEzaded/logs/rodarezaded.log");
    }
    std::string GridLog() const {
        return test::ReadFile(appData() / "RodarEzaded/logs/local-grid.log");
    }
    std::string Logs() const {
        std::string viewer = ViewerLog();
        if (viewer.size() > 6000) viewer = viewer.substr(viewer.size() - 6000);
        return "--- script ---\n" + test::ReadFile(folder.path() / "output.txt") +
               "\n--- grid ---\n" + GridLog().substr(0, 6000) + "\n--- viewer ---\n" + viewer;
    }
    bool WaitForViewerLog(const std::string& text) {
        return test::WaitFor(
                   [&] { return ViewerLog().find(text) != std::string::npos || script->Wait(0ms); },
                   int(kStartTimeout / 1ms)) &&
               ViewerLog().find(text) != std::string::npos;
    }
    void TypeInto(const char* id, const std::string& text) {
        ASSERT_TRUE(test::XdoClick(centres[id].first, centres[id].second)) << id;
        ASSERT_TRUE(test::XdoType(text)) << id;
    }
    pid_t Member(const std::string& name) const {
        const auto members = GroupMembers(script->Pid());
        const auto it = members.find(name);
        return it == members.end() ? -1 : it->second;
    }
    // The script has ended and no process of its group is left.
    void ExpectAllGone(int* status = nullptr) {
        ASSERT_TRUE(script->Wait(120s, status)) << Names(GroupMembers(script->Pid())) << Logs();
        std::multimap<std::string, pid_t> left;
        EXPECT_TRUE(test::WaitFor(
            [&] {
                left = GroupMembers(script->Pid());
                return left.empty();
            },
            10000))
            << "left behind: " << Names(left);
        EXPECT_FALSE(Answers(port)) << "something still serves the local grid's port";
    }

    test::TempFolder folder;
    std::unique_ptr<test::ChildProcess> script = std::make_unique<test::ChildProcess>();
    std::map<std::string, std::pair<int, int>> centres;
    ReadmeLogin login;
    uint16_t port = 0;
};

TEST_F(FirstRun, TheReadmesLoginReachesRegionAAndClosingTheWindowEndsEverything) {
    ASSERT_NO_FATAL_FAILURE(StartScript());
    ASSERT_GT(Member("kt-local-grid"), 0) << Names(GroupMembers(script->Pid())) << Logs();
    EXPECT_TRUE(Answers(port));

    TypeInto("first-name", login.first);
    TypeInto("last-name", login.last);
    TypeInto("password", login.password);
    ASSERT_TRUE(test::XdoKey("Return"));
    ASSERT_TRUE(
        test::WaitFor([&] { return GridLog().find("arrived in Ahern") != std::string::npos; },
                      int(kStartTimeout / 1ms)))
        << Logs();

    // Green land fills much of the lower screen and the walker stands on it.
    XwdScreen shown;
    const bool seen = test::WaitForScreen(
        [&](const XwdScreen& s) {
            const size_t cells = size_t(1280 / 4) * ((660 - 380) / 4);
            return s.width >= 1280 && s.height >= 720 &&
                   Count(s, LooksLikeLand, 380, 4) * 4 > cells &&
                   Count(s, LooksLikeWalker, 40, 2) >= 60;
        },
        kStartTimeout, &shown);
    test::SaveScreenPng(shown, std::string(KT_BUILD_DIR) + "/screenshots/first-run.png");
    ASSERT_TRUE(seen) << "land pixels " << Count(shown, LooksLikeLand, 380, 4) << ", walker pixels "
                      << Count(shown, LooksLikeWalker, 40, 2) << "\n"
                      << Logs();
    // The grid greeted the agent by the name typed.
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return ViewerLog().find("Guide Walker: Hello, " + login.first) != std::string::npos;
        },
        60000))
        << Logs();

    const pid_t viewer = Member("rodarezaded");
    ASSERT_GT(viewer, 0) << Names(GroupMembers(script->Pid()));
    ASSERT_TRUE(test::CloseWindowsOf(viewer));
    int status = -1;
    ASSERT_NO_FATAL_FAILURE(ExpectAllGone(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Logs();
    const std::string grid = GridLog();
    EXPECT_NE(grid.find("[LocalGrid] POST / 200"), std::string::npos) << grid.substr(0, 4000);
    EXPECT_NE(grid.find("[LocalGrid] stopped"), std::string::npos) << grid.substr(0, 4000);
}

// Ctrl-C at the terminal (SIGINT to the script's whole group) while the login screen shows:
// with no grid named the script started one, and it goes too; with a grid named, or one already
// answering at the address, the script started none.
TEST_F(FirstRun, CtrlCEndsEverythingAndAGridNamedOrAnsweringIsUsedAsItIs) {
    struct Case {
        const char* what;
        bool name;    // KELTO_LOGIN_URI names a grid
        bool occupy;  // a grid already answers at the local grid's address
    };
    for (const Case& c : {Case{"no grid", false, false}, Case{"grid named", true, false},
                          Case{"address answers", false, true}}) {
        SCOPED_TRACE(c.what);
        test::TestGrid other;
        ASSERT_TRUE(c.occupy ? other.Start(port) : other.Start());
        std::map<std::string, std::string> env;
        if (c.name) env["KELTO_LOGIN_URI"] = other.LoginUri();
        ASSERT_NO_FATAL_FAILURE(StartScript(env));
        const bool started = Member("kt-local-grid") > 0;
        EXPECT_EQ(started, !c.name && !c.occupy) << Names(GroupMembers(script->Pid()));
        if (!c.occupy) {
            EXPECT_EQ(Answers(port), started);
        }
        ASSERT_EQ(::kill(-script->Pid(), SIGINT), 0);
        other.Stop();
        ASSERT_NO_FATAL_FAILURE(ExpectAllGone());
        if (started) {
            EXPECT_NE(GridLog().find("[LocalGrid] stopped"), std::string::npos) << Logs();
        }
        // The next run starts afresh.
        script = std::make_unique<test::ChildProcess>();
        std::error_code ec;
        fs::remove_all(appData(), ec);
        port = test::FreePort();
    }
}

}  // namespace
}  // namespace kt::grid
