/*
 * Turns the screen dump that Xvfb keeps on disk into packed 8-bit RGB. ReadXwdScreen loads the
 * whole file, reads the fixed header as 25 big-endian words, refuses layouts it does not handle
 * and checks the sizes before it writes to `out`, so a failed read leaves the caller's old image
 * in place. Pixels are then put together in the file's own byte order and split by the channel
 * masks.
 */
#include "tests/support/xwd_screen.h"

#include <cstdlib>

#include "tests/core/temp_folder.h"

namespace kt::render::testing {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Scales a masked channel to 8 bits; the mask's shift and width are worked out once per image.
struct ChannelMask {
    explicit ChannelMask(uint32_t mask) : mask(mask) {
        // A zero mask has no lowest set bit for the loop below to find; max stays 0 and the
        // channel reads as 0.
        if (mask == 0) return;
        while (!((mask >> shift) & 1u)) ++shift;
        max = mask >> shift;
    }
    uint8_t operator()(uint32_t pixel) const {
        if (max == 0) return 0;
        // With mask 0xf800 the shift is 11 and max is 31, so a field of 31 gives 255 and one of 16
        // gives 4080 / 31 = 131.
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255u / max);
    }
    uint32_t mask;
    int shift = 0;
    uint32_t max = 0;
};

}  // namespace

std::string XvfbScreenPath() {
    const char* dir = std::getenv("KT_XVFB_FBDIR");
    if (!dir || !*dir) return {};
    return std::string(dir) + "/Xvfb_screen0";
}

bool ReadXwdScreen(const std::string& path, XwdScreen& out, std::string& error) {
    const std::string bytes = test::ReadFile(path);
    if (bytes.empty()) {
        error = "cannot open " + path;
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t kHeader = 100;  // 25 big-endian 32-bit fields
    if (bytes.size() < kHeader) {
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
    // The pixels start after the header and a colour table of 12 bytes per entry, so 256 entries
    // move them by 3072 bytes.
    const uint64_t pixelsAt = uint64_t{headerSize} + uint64_t{colors} * 12;
    // The order matters: pixelsAt is compared with the size first, so the subtraction after it
    // cannot wrap. The 64-bit products keep large header values from overflowing.
    if (headerSize < kHeader || uint64_t{bytesPerLine} < uint64_t{width} * bytesPerPixel ||
        pixelsAt > bytes.size() || uint64_t{bytesPerLine} * height > bytes.size() - pixelsAt) {
        error = "truncated image";
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgb.assign(uint64_t{width} * height * 3, 0);
    const ChannelMask red(redMask), green(greenMask), blue(blueMask);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = &data[pixelsAt + uint64_t{y} * bytesPerLine];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = line + x * bytesPerPixel;
            uint32_t pixel = 0;
            for (uint64_t b = 0; b < bytesPerPixel; ++b) {
                // Order 0 puts the lowest byte first, so byte b moves up by 8 * b; otherwise byte
                // 0 of a 4-byte pixel moves up by 24.
                const uint64_t shift = byteOrder == 0 ? 8 * b : 8 * (bytesPerPixel - 1 - b);
                pixel |= uint32_t{p[b]} << shift;
            }
            uint8_t* rgb = &out.rgb[(uint64_t{y} * width + x) * 3];
            rgb[0] = red(pixel);
            rgb[1] = green(pixel);
            rgb[2] = blue(pixel);
        }
    }
    return true;
}

}  // namespace kt::render::testing
