#include "tests/support/xwd_screen.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kt::render::testing {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Scales a masked channel to 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u)) ++shift;
    const uint32_t max = mask >> shift;
    const uint32_t value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(value * 255u / max);
}

}  // namespace

std::string XvfbScreenPath() {
    const char* dir = std::getenv("KT_XVFB_FBDIR");
    if (!dir || !*dir) return {};
    return std::string(dir) + "/Xvfb_screen0";
}

bool ReadXwdScreen(const std::string& path, XwdScreen& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    const size_t kHeader = 100;  // 25 big-endian 32-bit fields
    if (data.size() < kHeader) {
        error = "truncated header";
        return false;
    }
    uint32_t field[25];
    for (int i = 0; i < 25; ++i) field[i] = BigEndian32(&data[static_cast<size_t>(i) * 4]);
    const uint32_t headerSize = field[0], version = field[1], format = field[2];
    const uint32_t width = field[4], height = field[5], byteOrder = field[7];
    const uint32_t bitsPerPixel = field[11], bytesPerLine = field[12], visualClass = field[13];
    const uint32_t redMask = field[14], greenMask = field[15], blueMask = field[16];
    const uint32_t colors = field[19];
    if (version != 7 || format != 2 || visualClass != 4 ||
        (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        error = "not a TrueColor ZPixmap XWD image";
        return false;
    }
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    const uint64_t pixelsAt = uint64_t{headerSize} + uint64_t{colors} * 12;
    if (headerSize < kHeader || uint64_t{bytesPerLine} < uint64_t{width} * bytesPerPixel ||
        pixelsAt > data.size() || uint64_t{bytesPerLine} * height > data.size() - pixelsAt) {
        error = "truncated image";
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgb.assign(uint64_t{width} * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = &data[pixelsAt + uint64_t{y} * bytesPerLine];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = line + x * bytesPerPixel;
            uint32_t pixel = 0;
            for (uint64_t b = 0; b < bytesPerPixel; ++b) {
                const uint64_t shift = byteOrder == 0 ? 8 * b : 8 * (bytesPerPixel - 1 - b);
                pixel |= uint32_t{p[b]} << shift;
            }
            uint8_t* rgb = &out.rgb[(uint64_t{y} * width + x) * 3];
            rgb[0] = Channel(pixel, redMask);
            rgb[1] = Channel(pixel, greenMask);
            rgb[2] = Channel(pixel, blueMask);
        }
    }
    return true;
}

}  // namespace kt::render::testing
