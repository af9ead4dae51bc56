// The real viewer program's window carries the icon drawn at build time, as a window manager
// reads it from the window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/viewer_process.h"
#include "tests/support/x_window.h"

namespace kt::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 120s;  // a debug build with sanitizers on a software GPU
constexpr char kIconFailure[] = "Window: failed to load UI/app_icon.png";

// Starts the program, waits until its first screen is made and reads its window's icon.
bool StartAndReadIcon(test::ViewerProcess& viewer, const test::ViewerProcess::Options& options,
                      test::WindowIcon& icon) {
    EXPECT_TRUE(viewer.Start(options));
    EXPECT_TRUE(viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout))
        << viewer.Log() << viewer.Output();
    // The window exists by now; the property may trail it by a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (test::ReadWindowIcon(viewer.Pid(), icon)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

uint32_t Argb(uint32_t rgb) { return 0xff000000u | rgb; }

TEST(WindowIcon, TheWindowShowsTheIconInTheThemeColours) {
    test::ViewerProcess viewer;
    test::ViewerProcess::Options o;
    o.program = KT_VIEWER_PROGRAM;
    o.buildDir = KT_BUILD_DIR;
    test::WindowIcon icon;
    ASSERT_TRUE(StartAndReadIcon(viewer, o, icon)) << viewer.Log() << viewer.Output();
    const std::string all = viewer.Log() + viewer.Output();
    EXPECT_EQ(all.find(kIconFailure), std::string::npos) << all;

    ASSERT_EQ(icon.width, 128u);
    ASSERT_EQ(icon.height, 128u);
    const auto at = [&](uint32_t x, uint32_t y) { return icon.pixels[y * icon.width + x]; };
    // Clear outside the rounded square; the panel inside its frame of lines; the accent disc,
    // the green hill, the person in the title text's colour.
    EXPECT_EQ(at(0, 0) >> 24, 0u);
    EXPECT_EQ(at(127, 127) >> 24, 0u);
    EXPECT_EQ(at(64, 5), Argb(0x3a4456));
    EXPECT_EQ(at(14, 64), Argb(0x1e2430));
    EXPECT_EQ(at(40, 50), Argb(0x4da3ff));
    EXPECT_EQ(at(64, 96), Argb(0x3fb950));
    EXPECT_EQ(at(64, 66), Argb(0xe8ecf2));
}

TEST(WindowIcon, WithoutTheFileTheWindowHasNoIconAndTheLogSaysWhy) {
    test::ViewerProcess viewer;
    test::ViewerProcess::Options o;
    o.program = KT_VIEWER_PROGRAM;
    o.buildDir = KT_BUILD_DIR;
    o.leaveOut = {"UI/app_icon.png"};
    test::WindowIcon icon;
    EXPECT_FALSE(StartAndReadIcon(viewer, o, icon));
    const std::string all = viewer.Log() + viewer.Output();
    EXPECT_NE(all.find(kIconFailure), std::string::npos) << all;
}

}  // namespace
}  // namespace kt::app
