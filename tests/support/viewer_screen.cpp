/*
 * Polls the virtual screen's file until a caller's check accepts what it shows; the pixel wait is
 * that same loop with a colour comparison as its check. Saving a screenshot and judging an
 * allocator dump work alone on data handed to them.
 */
#include "tests/support/viewer_screen.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kt::test {

bool GrabScreen(XwdScreen& out) {
    std::string error;
    const std::string path = render::testing::XvfbScreenPath();
    return !path.empty() && render::testing::ReadXwdScreen(path, out, error);
}

bool WaitForScreen(const std::function<bool(const XwdScreen&)>& check,
                   std::chrono::milliseconds timeout, XwdScreen* last) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The deadline is tested after the check, so even a zero timeout reads the screen once. A
    // failed read counts as a check that does not hold and is tried again.
    for (;;) {
        XwdScreen screen;
        const bool read = GrabScreen(screen);
        const bool ok = read && check(screen);
        // Moved out only after the check has used it; a failed read leaves the previous good
        // screen in `last`.
        if (read && last) *last = std::move(screen);
        if (ok) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::array<uint8_t, 3> WaitForScreenPixel(int x, int y, const std::array<uint8_t, 3>& rgb,
                                          int tolerance, std::chrono::milliseconds timeout) {
    // Stays {0, 0, 0} if no screen was read or the point lay outside them.
    std::array<uint8_t, 3> seen{};
    WaitForScreen(
        [&](const XwdScreen& screen) {
            if (x < 0 || y < 0 || uint32_t(x) >= screen.width || uint32_t(y) >= screen.height)
                return false;
            const uint8_t* p = screen.Pixel(uint32_t(x), uint32_t(y));
            seen = {p[0], p[1], p[2]};
            for (int c = 0; c < 3; ++c) {
                // The tolerance is inclusive: with 4 and a wanted 100, 96 to 104 pass.
                if (std::abs(int(seen[c]) - int(rgb[c])) > tolerance) return false;
            }
            return true;
        },
        timeout);
    return seen;
}

bool SaveScreenPng(const XwdScreen& screen, const std::string& path) {
    if (screen.width == 0 || screen.height == 0) return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // Rows are packed RGB without padding, so a 640 pixel row is 1920 bytes.
    return stbi_write_png(path.c_str(), int(screen.width), int(screen.height), 3, screen.rgb.data(),
                          int(screen.width) * 3) != 0;
}

bool AllocationDumpNothingLive(const std::string& dump) {
    const size_t total = dump.find("\"Total\": {");
    if (total == std::string::npos) return false;
    const std::string count = "\"AllocationCount\": ";
    const size_t at = dump.find(count, total);
    // Takes the first count after the "Total" heading. The comma makes sure the whole number is 0,
    // and a dump lacking either text gives false.
    return at != std::string::npos && dump.compare(at + count.size(), 2, "0,") == 0;
}

}  // namespace kt::test
