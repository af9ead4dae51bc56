/*
 * Pins the generated water normal map to exact bytes at three pixels and checks that pixels 64
 * columns apart match.
 */
#include "app/water_normal.h"

#include <gtest/gtest.h>

#include <array>

namespace kt::app {
namespace {

TEST(WaterNormalTest, PixelsFollowTheWaveSums) {
    const std::vector<uint8_t> pixels = BuildWaterNormalMap();
    ASSERT_EQ(pixels.size(), 196608u);
    // The expected bytes are truncated, not rounded: at (0, 0) red is (-0.625 + 1) / 2 * 255,
    // about 47.9, and stays 47.
    const struct {
        int x, y;
        std::array<uint8_t, 3> rgb;
    } cases[] = {
        // a = 0.8, b = 0: normalize(-0.8, 0, 1).
        {0, 0, {47, 127, 227}},
        {8, 8, {111, 65, 237}},
        {100, 200, {180, 118, 242}},
    };
    for (const auto& c : cases) {
        const uint8_t* p = &pixels[3 * (256 * c.y + c.x)];
        EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), c.rgb) << c.x << "," << c.y;
    }
    // Four periods across the tile: column 64 starts the second period of u.
    for (int y : {0, 77, 255}) {
        const uint8_t* a = &pixels[3 * (256 * y + 1)];
        const uint8_t* b = &pixels[3 * (256 * y + 65)];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1) << y;
    }
}

}  // namespace
}  // namespace kt::app
