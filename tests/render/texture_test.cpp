/*
 * Checks the texture helpers in two layers: size, mip and pixel-layout functions run on plain
 * arrays, then Texture itself runs on the device of the GpuTest fixture. The device tests create a
 * texture through the shared ctx, read its levels back with ReadLevel and compare the bytes with
 * what was uploaded. They assert `ready` before touching ctx. A texture that was created is
 * destroyed by hand with that same ctx before its test ends.
 */
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

// Each level halves both sides, rounding down but never below 1, and the chain ends at 1x1. For
// 5x3 that is 5/2 = 2 and 3/2 = 1, then 1x1, so three levels. In 1x7 the width stays at 1 while
// the height goes 7, 3, 1. An empty size has no levels, so the inner loop does not run for it.
TEST(TextureMips, LevelCountAndSizes) {
    struct Case {
        uint32_t w, h;
        std::vector<VkExtent2D> levels;
    };
    const Case cases[] = {
        {1, 1, {{1, 1}}},
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
        {2, 2, {{2, 2}, {1, 1}}},
        {256,
         128,
         {{256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}},
        {1, 7, {{1, 7}, {1, 3}, {1, 1}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(MipLevelCount(c.w, c.h), c.levels.size()) << c.w << "x" << c.h;
        for (uint32_t i = 0; i < c.levels.size(); ++i) {
            const VkExtent2D e = MipLevelExtent(c.w, c.h, i);
            EXPECT_EQ(e.width, c.levels[i].width) << c.w << "x" << c.h << " level " << i;
            EXPECT_EQ(e.height, c.levels[i].height) << c.w << "x" << c.h << " level " << i;
        }
    }
    // The longer side alone sets the count: 16384 is 2^14, which gives 14 + 1 levels. The largest
    // 32-bit side has its top bit at position 31 and gives 32, so the calculation must not round
    // the side up and wrap to 0.
    EXPECT_EQ(MipLevelCount(16384, 1), 15u);
    EXPECT_EQ(MipLevelCount(0xFFFFFFFFu, 1), 32u);
}

// Both sides must lie between 1 and the limit, inclusive, and each is tested alone: 4097x1 fails
// although it has few pixels. The last case would slip past a check on a 32-bit product, because
// 0xFFFFFFFF squared wraps to 1.
TEST(TextureSize, ZeroAndOversizedAreRefused) {
    struct Case {
        uint32_t w, h, max;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, 4096, true},
        {4096, 4096, 4096, true},
        {0, 16, 4096, false},
        {16, 0, 4096, false},
        {4097, 1, 4096, false},
        {1, 4097, 4096, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 16384, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextureSizeAllowed(c.w, c.h, c.max), c.ok) << c.w << "x" << c.h;
    }
}

TEST(TexturePixels, RgbExpandsWithOpaqueAlpha) {
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(ExpandRGBToRGBA(rgb, 2, 2),
              (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

// The pitch is the number of bytes from the start of one row to the start of the next. Two RGBA
// pixels need 8 bytes, so pitch 12 skips 4 bytes after each row and pitch 8 is already packed.
TEST(TexturePixels, RowsAreRepackedFromAnyPitchOfAtLeastARow) {
    // Two rows of two pixels, each row followed by padding bytes 0xEE.
    const uint8_t padded[] = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                              9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<uint8_t> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> out;
    ASSERT_TRUE(RepackRows(padded, 2, 2, 12, out));
    EXPECT_EQ(out, packed);
    ASSERT_TRUE(RepackRows(packed.data(), 2, 2, 8, out));
    EXPECT_EQ(out, packed);
    // One byte short of a row is refused. The output still held the previous result, so this also
    // checks that a failure empties it and leaves no stale pixels.
    EXPECT_FALSE(RepackRows(padded, 2, 2, 7, out));
    EXPECT_TRUE(out.empty());
}

using TextureDevice = testing::GpuTest;

// The size is asserted first because the loop indexes up to count * 4. A failed ASSERT leaves only
// this helper, so the calling test goes on. Bytes are promoted to int before the subtraction, so a
// negative difference reaches std::abs intact.
void ExpectUniform(const std::vector<uint8_t>& pixels, size_t count, const uint8_t rgba[4],
                   int tolerance, const char* what) {
    ASSERT_EQ(pixels.size(), count * 4) << what;
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_LE(std::abs(pixels[i * 4 + c] - rgba[c]), tolerance)
                << what << " pixel " << i << " channel " << c;
        }
    }
}

TEST_F(TextureDevice, FiveByThreeHasThreeLevelsOfTheSameColour) {
    ASSERT_TRUE(ready);
    const uint8_t colour[4] = {200, 90, 30, 255};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 15; ++i) pixels.insert(pixels.end(), colour, colour + 4);
    Texture t;
    ASSERT_TRUE(t.CreateFromRGBA8(ctx, pixels.data(), 5, 3, "FiveByThree"));
    EXPECT_EQ(t.format, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_NE(t.view, VK_NULL_HANDLE);
    EXPECT_NE(t.sampler, VK_NULL_HANDLE);
    EXPECT_EQ(t.staging.buffer, VK_NULL_HANDLE);  // a static texture keeps no staging memory
    ASSERT_EQ(MipLevelCount(5, 3), 3u);
    const VkExtent2D sizes[3] = {{5, 3}, {2, 1}, {1, 1}};
    for (uint32_t level = 0; level < 3; ++level) {
        const auto read = ReadLevel(t, level, sizes[level].width, sizes[level].height);
        // Level 0 holds the uploaded bytes and must match exactly. The lower levels are computed
        // from it in an sRGB format, so one step of rounding per channel is allowed.
        ExpectUniform(read, sizes[level].width * sizes[level].height, colour, level == 0 ? 0 : 1,
                      ("level " + std::to_string(level)).c_str());
    }
    t.Destroy(ctx);
    t.Destroy(ctx);  // twice is harmless
    EXPECT_EQ(t.image, VK_NULL_HANDLE);
}

TEST_F(TextureDevice, RgbInputAndLinearFlag) {
    ASSERT_TRUE(ready);
    const uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
    Texture fromRgb;
    ASSERT_TRUE(fromRgb.CreateFromRGB8(ctx, rgb, 2, 1, "FromRgb"));
    EXPECT_EQ(fromRgb.format, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_EQ(ReadLevel(fromRgb, 0, 2, 1),
              (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    fromRgb.Destroy(ctx);

    const uint8_t rgba[4] = {1, 2, 3, 4};
    Texture linear;
    // The last argument selects UNORM instead of the default sRGB format, and the debug name may
    // be null. The stored bytes are the same either way; the format changes how they are
    // interpreted.
    ASSERT_TRUE(linear.CreateFromRGBA8(ctx, rgba, 1, 1, nullptr, true));
    EXPECT_EQ(linear.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(ReadLevel(linear, 0, 1, 1), (std::vector<uint8_t>{1, 2, 3, 4}));
    linear.Destroy(ctx);
}

TEST_F(TextureDevice, BadSizesAreRefusedWithALogLine) {
    ASSERT_TRUE(ready);
    // This holds a single pixel, so the refusal has to come before any source data is read: a
    // tooBig x 1 upload would run far past these four bytes.
    const uint8_t pixel[4] = {};
    const uint32_t tooBig = ctx.maxImageDimension2D + 1;
    struct Case {
        uint32_t w, h;
    };
    const Case cases[] = {{0, 0}, {0, 4}, {4, 0}, {tooBig, 1}, {1, tooBig}};
    for (const Case& c : cases) {
        Texture t;
        const std::string line = "Texture: refused size " + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) + " (limit " +
                                 std::to_string(ctx.maxImageDimension2D) + ")\n";
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(t.CreateFromRGBA8(ctx, pixel, c.w, c.h));
        EXPECT_FALSE(t.CreateFromRGB8(ctx, pixel, c.w, c.h));
        EXPECT_FALSE(t.CreateDynamicRGBA8(ctx, c.w, c.h));
        // All three creation calls refuse with the same line, so the output is that line three
        // times.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + line + line);
        EXPECT_EQ(t.image, VK_NULL_HANDLE);
    }
}

TEST_F(TextureDevice, DynamicUpdatesAcceptEveryPitchOfAtLeastARow) {
    ASSERT_TRUE(ready);
    Texture t;
    ASSERT_TRUE(t.CreateDynamicRGBA8(ctx, 3, 2, "MediaSurface"));
    EXPECT_TRUE(t.dynamic);
    EXPECT_NE(t.staging.buffer, VK_NULL_HANDLE);

    std::vector<uint8_t> packed(3 * 2 * 4);
    // The values run from 1 to 23 * 7 + 1 = 162 without wrapping, so no byte equals the zeros of
    // the cleared image or the 0xCC padding.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7 + 1);
    struct Case {
        uint32_t pitch;
        bool ok;
    };
    const Case cases[] = {{0, true}, {12, true}, {20, true}, {11, false}, {4, false}};
    for (const Case& c : cases) {
        // Pitch 0 means tightly packed rows, here 3 pixels * 4 bytes = 12.
        const uint32_t rowBytes = c.pitch == 0 ? 12 : c.pitch;
        std::vector<uint8_t> source(rowBytes * 2, 0xCC);
        for (uint32_t y = 0; y < 2; ++y) {
            // The copy is limited to the pitch so that the short pitches 11 and 4 do not write
            // past the end of the source.
            std::copy_n(packed.begin() + y * 12, std::min<uint32_t>(12, rowBytes),
                        source.begin() + y * rowBytes);
        }
        // Clear the image first so a skipped upload cannot pass.
        const std::vector<uint8_t> zeros(24, 0);
        ASSERT_TRUE(t.UpdateRGBA8(ctx, zeros.data(), 0));
        ASSERT_EQ(t.UpdateRGBA8(ctx, source.data(), c.pitch), c.ok) << "pitch " << c.pitch;
        if (c.ok) {
            EXPECT_EQ(ReadLevel(t, 0, 3, 2), packed) << "pitch " << c.pitch;
        }
    }
    // Updates fail without crashing for null pixels, and again below once the texture is
    // destroyed.
    EXPECT_FALSE(t.UpdateRGBA8(ctx, nullptr, 0));
    t.Destroy(ctx);
    EXPECT_EQ(t.staging.buffer, VK_NULL_HANDLE);
    EXPECT_FALSE(t.UpdateRGBA8(ctx, packed.data(), 0));

    Texture fixed;
    ASSERT_TRUE(fixed.CreateFromRGBA8(ctx, packed.data(), 3, 2));
    // Only a texture from CreateDynamicRGBA8 takes updates; a static one refuses even data of the
    // right size.
    EXPECT_FALSE(fixed.UpdateRGBA8(ctx, packed.data(), 0));
    fixed.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
