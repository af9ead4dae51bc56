#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::render::testing {

// The X screen as Xvfb keeps it in its -fbdir file (an XWD image), read into 8-bit RGB.
struct XwdScreen {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, top row first

    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &rgb[(y * width + x) * 3]; }
};

// Reads a TrueColor ZPixmap XWD file of 24 or 32 bits per pixel. False with `error` set when
// the file is missing, truncated or of another kind.
bool ReadXwdScreen(const std::string& path, XwdScreen& out, std::string& error);

// The path of Xvfb's screen 0 file from KT_XVFB_FBDIR; empty when the variable is unset.
std::string XvfbScreenPath();

}  // namespace kt::render::testing
