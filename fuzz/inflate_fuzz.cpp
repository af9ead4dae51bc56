// Hostile compressed payloads: inflating never reads outside the input nor grows past its cap.
#include "core/inflate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    constexpr size_t kCap = size_t{4} << 20;
    if (kt::InflateZlib(data, size, out, kCap) && out.size() > kCap) __builtin_trap();
    size_t consumed = 0;
    if (kt::InflateZlibPrefix(data, size, out, consumed, kCap) && consumed > size) __builtin_trap();
    return 0;
}
