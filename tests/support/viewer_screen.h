#pragma once

// What the real program shows and leaves behind, read as a person (or a reviewer) would: the
// virtual X screen polled until a check holds, screenshots written as PNG files, and the GPU
// allocator's end-of-run statistics dump.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/xwd_screen.h"

namespace kt::test {

using render::testing::XwdScreen;

// The X screen as it is now; false when Xvfb's screen file cannot be read.
bool GrabScreen(XwdScreen& out);

// Reads the screen every 100 ms until `check` holds (true) or `timeout` passes (false); `last`,
// when given, receives the last screen read either way.
bool WaitForScreen(const std::function<bool(const XwdScreen&)>& check,
                   std::chrono::milliseconds timeout, XwdScreen* last = nullptr);

// Waits until the pixel at (x, y) is within `tolerance` of `rgb` in every channel; the pixel
// seen last either way.
std::array<uint8_t, 3> WaitForScreenPixel(
    int x, int y, const std::array<uint8_t, 3>& rgb, int tolerance = 4,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Writes the screen as an RGB PNG file, making its folder; false when it could not.
bool SaveScreenPng(const XwdScreen& screen, const std::string& path);

// The allocator's statistics dump (written when the device ends) counts no live allocation.
bool AllocationDumpNothingLive(const std::string& dump);

}  // namespace kt::test
