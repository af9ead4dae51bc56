// Hostile JPEG-2000 codestreams: decoding reads nothing outside the input or a component.
#include "services/j2c.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Images the decoder accepts may still need a gigabyte of OpenJPEG's own buffers; the harness
    // keeps to small ones by the size and component count the SIZ marker declares.
    if (size >= 42 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51) {
        const uint64_t w = Be32(data + 8) - uint64_t{std::min(Be32(data + 16), Be32(data + 8))};
        const uint64_t h = Be32(data + 12) - uint64_t{std::min(Be32(data + 20), Be32(data + 12))};
        const uint64_t comps = (uint64_t{data[40]} << 8) | data[41];
        if (w * h * comps > (uint64_t{1} << 22)) return 0;
    }
    const std::vector<uint8_t> input(data, data + size);
    const kt::DecodedImage image = kt::DecodeJ2C(input);
    if (image.ok && image.rgba.size() != size_t{image.width} * image.height * 4) __builtin_trap();
    return 0;
}
