#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

// A decoded texture: the result of DecodeJ2C, also what sculpt meshing reads.
struct DecodedImage {
    bool ok = false;
    std::string error;   // failure text; empty on success
    uint32_t width = 0;  // of the first component; 0 on failure
    uint32_t height = 0;
    int32_t channels = 4;       // 3 or 4 once decoded
    std::vector<uint8_t> rgb;   // width * height * 3, rows top to bottom
    std::vector<uint8_t> rgba;  // width * height * 4, same order
};

}  // namespace kt
