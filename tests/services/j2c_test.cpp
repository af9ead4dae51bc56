/*
 * Checks JPEG 2000 decoding against images whose samples are computed here, so that each expected
 * pixel is known exactly. Plane makes the samples, EncodeJ2C turns them into a codestream, and
 * DecodeJ2C has to give them back as both RGB and RGBA. One path also sends the stream through a
 * local HTTP server and FetchTexture first. The failure tests damage a stream or rewrite the size
 * in its header, then compare the error text and check that no pixels are left.
 */
#include "services/j2c.h"

#include <gtest/gtest.h>

#include "services/asset_fetch.h"
#include "grid/http_test_server.h"
#include "grid/j2c_writer.h"

#include <string>
#include <vector>

namespace kt {
namespace {

using test::EncodeJ2C;
using test::J2CComponent;

// Distinct, position-dependent samples so that a swapped row, column or component shows.
J2CComponent Plane(uint32_t w, uint32_t h, int seed, int maxValue = 255) {
    // A step right adds 37, a step down 101 and the next component 53, wrapped at maxValue + 1.
    // For x=1, y=2, seed=1 and 255 that is 292 % 256 = 36. With a 12-bit maximum nothing wraps at
    // the sizes used here, so many samples exceed 255 and exercise the clamp.
    J2CComponent c;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            c.samples.push_back(
                static_cast<int32_t>((x * 37 + y * 101 + seed * 53) % (maxValue + 1)));
        }
    }
    return c;
}

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// channels is the count the decoder should report, not the number of components: 3 without alpha
// and 4 with it, so grey gives 3 and grey with alpha gives 4.
struct ComponentCase {
    const char* name;
    uint32_t components;
    uint32_t precision;
    int32_t channels;
};

class J2CDecode : public ::testing::TestWithParam<ComponentCase> {};

// Codestreams from OpenJPEG's own encoder, served and fetched like a texture, decode to the exact
// samples (lossless), clamped to 0..255 and laid out as grey, grey+alpha, RGB or RGBA.
TEST_P(J2CDecode, FetchedTextureDecodesToExactPixels) {
    const ComponentCase& c = GetParam();
    const uint32_t w = 13, h = 7;
    const int maxValue = (1 << c.precision) - 1;
    std::vector<J2CComponent> planes;
    for (uint32_t i = 0; i < c.components; ++i)
        planes.push_back(Plane(w, h, static_cast<int>(i), maxValue));
    const auto codestream = EncodeJ2C(w, h, planes, c.precision);
    ASSERT_FALSE(codestream.empty());

    test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    test::ScriptedReply reply;
    reply.body.assign(codestream.begin(), codestream.end());
    reply.contentType = "image/x-j2c";
    // The reply sits at "/tex/" while the fetch is given "/tex", so this works only if
    // FetchTexture extends the base URL itself.
    server.Reply("/tex/", reply);
    const AssetFetchResult fetched =
        FetchTexture(server.Url("/tex"), Uuid::FromString("11111111-2222-3333-4444-555555555555"));
    ASSERT_TRUE(fetched.ok) << fetched.error;

    const DecodedImage image = DecodeJ2C(fetched.bytes);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.error, "");
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.channels, c.channels);
    // Both buffers are filled whatever the channel count. For 13 x 7 pixels that is 273 and 364
    // bytes.
    ASSERT_EQ(image.rgb.size(), size_t{w} * h * 3);
    ASSERT_EQ(image.rgba.size(), size_t{w} * h * 4);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        const uint8_t first = Clamp(planes[0].samples[i]);
        // Starts from opaque grey and then overrides what the components supply. Two components
        // mean grey and alpha, not two colours, and a fifth component is ignored.
        uint8_t r = first, g = first, b = first, a = 255;
        if (c.components >= 3) {
            g = Clamp(planes[1].samples[i]);
            b = Clamp(planes[2].samples[i]);
            if (c.components >= 4) a = Clamp(planes[3].samples[i]);
        } else if (c.components == 2) {
            a = Clamp(planes[1].samples[i]);
        }
        // ASSERT stops at the first wrong sample; one layout mistake would otherwise report
        // hundreds of lines.
        ASSERT_EQ(image.rgb[i * 3 + 0], r) << i;
        ASSERT_EQ(image.rgb[i * 3 + 1], g) << i;
        ASSERT_EQ(image.rgb[i * 3 + 2], b) << i;
        ASSERT_EQ(image.rgba[i * 4 + 0], r) << i;
        ASSERT_EQ(image.rgba[i * 4 + 1], g) << i;
        ASSERT_EQ(image.rgba[i * 4 + 2], b) << i;
        ASSERT_EQ(image.rgba[i * 4 + 3], a) << i;
    }
}

// The names become part of the test names, so gtest needs them unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, J2CDecode,
                         ::testing::Values(ComponentCase{"grey", 1, 8, 3},
                                           ComponentCase{"grey_alpha", 2, 8, 4},
                                           ComponentCase{"rgb", 3, 8, 3},
                                           ComponentCase{"rgba", 4, 8, 4},
                                           ComponentCase{"five", 5, 8, 4},
                                           // 12-bit samples above 255 saturate.
                                           ComponentCase{"grey_12_bit", 1, 12, 3},
                                           ComponentCase{"rgb_12_bit", 3, 12, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(J2CDecodeFailures, BadInputsFailWithTheirTexts) {
    const auto good = EncodeJ2C(8, 8, {Plane(8, 8, 0)});
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> garbage(200, 0x5a);
    // Only the two-byte start marker is left, so the stream begins correctly but has no size
    // marker to read.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 2);
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {{}, "empty input"},
        {garbage, "opj_read_header failed"},
        {headerOnly, "opj_read_header failed"},
    };
    for (const auto& [input, error] : cases) {
        const DecodedImage image = DecodeJ2C(input);
        EXPECT_FALSE(image.ok) << error;
        EXPECT_EQ(image.error, error);
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        // A failed image reports 4 channels even though it has no pixels, so the channel count
        // says nothing about success.
        EXPECT_EQ(image.channels, 4);
        EXPECT_TRUE(image.rgb.empty());
        EXPECT_TRUE(image.rgba.empty());
    }
}

// The size marker (SIZ) follows the start marker: FF4F FF51, length, capabilities, then the
// image and tile sizes as big-endian 32-bit numbers.
void SetDeclaredSize(std::vector<uint8_t>& codestream, uint32_t w, uint32_t h) {
    const auto put = [&](size_t at, uint32_t v) {
        // Most significant byte first: 16385 is 0x4001 and becomes 00 00 40 01.
        codestream[at] = static_cast<uint8_t>(v >> 24);
        codestream[at + 1] = static_cast<uint8_t>(v >> 16);
        codestream[at + 2] = static_cast<uint8_t>(v >> 8);
        codestream[at + 3] = static_cast<uint8_t>(v);
    };
    ASSERT_EQ(codestream[2], 0xFF);
    ASSERT_EQ(codestream[3], 0x51);
    put(8, w);   // Xsiz
    put(12, h);  // Ysiz
    put(24, w);  // XTsiz
    put(28, h);  // YTsiz
}

TEST(J2CDecodeFailures, OversizedImagesAreRefused) {
    // The first two have just 262160 pixels, so it is the side that gets them refused. The third
    // has a longest side one below theirs, but 134234112 pixels.
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {16385, 16}, {16, 16385}, {16384, 8193}};  // too wide, too tall, above 64 megapixels
    for (const auto& [w, h] : sizes) {
        auto codestream = EncodeJ2C(16, 16, {Plane(16, 16, 1)});
        ASSERT_GT(codestream.size(), 32u);
        SetDeclaredSize(codestream, w, h);
        const DecodedImage image = DecodeJ2C(codestream);
        EXPECT_FALSE(image.ok) << w << "x" << h;
        EXPECT_EQ(image.error, "image too large") << w << "x" << h;
        EXPECT_TRUE(image.rgba.empty());
    }
}

// The limit is inclusive and applies to width and height separately: 2048 passes a limit of 2048,
// while 2049 fails on either side.
TEST(J2CDecodeFailures, TheCallersSideLimitHoldsAfterTheHeader) {
    struct Case {
        uint32_t w, h, limit;
        bool ok;
    };
    for (const Case c :
         {Case{2048, 16, 2048, true}, Case{2049, 16, 2048, false}, Case{16, 2049, 2048, false},
          Case{16, 16, 16, true}, Case{17, 16, 16, false}}) {
        auto codestream = EncodeJ2C(16, 16, {Plane(16, 16, 1)});
        SetDeclaredSize(codestream, c.w, c.h);
        const DecodedImage image = DecodeJ2C(codestream, c.limit);
        if (c.ok) {
            // Within the limit the header passes; the doctored stream may still fail to decode.
            EXPECT_NE(image.error, "image too large") << c.w << "x" << c.h;
        } else {
            EXPECT_FALSE(image.ok) << c.w << "x" << c.h;
            EXPECT_EQ(image.error, "image too large") << c.w << "x" << c.h;
            EXPECT_TRUE(image.rgba.empty());
        }
    }
    // A real image at its limit decodes whole.
    const DecodedImage whole = DecodeJ2C(EncodeJ2C(16, 16, {Plane(16, 16, 1)}), 16);
    EXPECT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.rgba.size(), 16u * 16u * 4u);
}

TEST(J2CDecodeEdges, SubSampledComponentsAreStretchedWithoutReadingOutside) {
    const uint32_t w = 8, h = 6;
    // The second and third planes are 4 x 3 for an 8 x 6 image, and a step of 2 in both directions
    // tells the encoder that each sample covers a 2 x 2 block.
    std::vector<J2CComponent> planes = {Plane(w, h, 0), Plane(w / 2, h / 2, 1),
                                        Plane(w / 2, h / 2, 2)};
    planes[1].dx = planes[1].dy = 2;
    planes[2].dx = planes[2].dy = 2;
    const auto codestream = EncodeJ2C(w, h, planes);
    ASSERT_FALSE(codestream.empty());
    const DecodedImage image = DecodeJ2C(codestream);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t{y} * w + x;
            // Integer division picks the sample that covers the pixel, without blending. Pixel (5,
            // 3) has i = 29 and half = 1 * 4 + 2 = 6. The largest value is 2 * 4 + 3 = 11, the
            // last of the 12 samples.
            const size_t half = size_t{y / 2} * (w / 2) + x / 2;
            EXPECT_EQ(image.rgb[i * 3 + 0], planes[0].samples[i]);
            EXPECT_EQ(image.rgb[i * 3 + 1], planes[1].samples[half]);
            EXPECT_EQ(image.rgb[i * 3 + 2], planes[2].samples[half]);
        }
    }
}

}  // namespace
}  // namespace kt
