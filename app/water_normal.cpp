/*
 * Works out two wave slopes for each texel, turns them into a unit normal and packs that into
 * three bytes.
 */
#include "app/water_normal.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace kt::app {

std::vector<uint8_t> BuildWaterNormalMap() {
    constexpr float kTwoPi = 6.2831855f;
    // This is 1/256 and has to change together with kWaterNormalSize, or the waves no longer meet
    // at the tile's edges.
    constexpr float kInvSize = 0.00390625f;
    std::vector<uint8_t> pixels(static_cast<size_t>(kWaterNormalSize) * kWaterNormalSize * 3);
    const auto pack = [](float c) { return static_cast<uint8_t>((c * 0.5f + 0.5f) * 255.0f); };
    for (int y = 0; y < kWaterNormalSize; ++y) {
        const float v = static_cast<float>(y) * kInvSize * kTwoPi * 4.0f;
        for (int x = 0; x < kWaterNormalSize; ++x) {
            const float u = static_cast<float>(x) * kInvSize * kTwoPi * 4.0f;
            const float a = 0.3f * std::cos(2.0f * u + v) + 0.5f * std::cos(u);
            const float b = 0.3f * std::sin(2.0f * v - u) + 0.5f * std::sin(v);
            // At x = y = 0 the slopes are 0.8 and 0, which gives the bytes 47, 127, 227.
            const glm::vec3 n = glm::normalize(glm::vec3(-a, -b, 1.0f));
            uint8_t* p = &pixels[3 * (static_cast<size_t>(kWaterNormalSize) * y + x)];
            p[0] = pack(n.x);
            p[1] = pack(n.y);
            p[2] = pack(n.z);
        }
    }
    return pixels;
}

}  // namespace kt::app
