#include "ui/ui_image.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/image_writer.h"

namespace kt::ui {
namespace {

TEST(UiImagePremultiply, PixelsArePremultipliedInLinearLight) {
    struct Case {
        std::array<uint8_t, 4> in, out;
    };
    const Case cases[] = {
        {{255, 0, 0, 0}, {0, 0, 0, 0}},                // invisible colour leaves nothing behind
        {{255, 255, 255, 128}, {188, 188, 188, 128}},  // half of white in linear light
        {{128, 64, 200, 255}, {128, 64, 200, 255}},    // opaque stays as written
        {{0, 0, 0, 128}, {0, 0, 0, 128}},
        {{255, 128, 0, 1}, {13, 3, 0, 1}},
        {{200, 100, 50, 254}, {200, 100, 50, 254}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> px = c.in;
        PremultiplySrgbPixels(px.data(), 1);
        EXPECT_EQ(px, c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << ","
                             << int(c.in[3]);
    }
}

TEST(UiImagePremultiply, EveryOpaqueByteSurvivesTheRoundTrip) {
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(LinearToSrgbByte(SrgbByteToLinear(static_cast<uint8_t>(v))), v);
    }
    EXPECT_NEAR(SrgbByteToLinear(128), 0.2158f, 0.0005f);
    EXPECT_EQ(LinearToSrgbByte(0.5f), 188);
}

TEST(UiImageSize, RefusedSizesNameTheirReason) {
    struct Case {
        int64_t w, h;
        std::size_t bytes;
        uint32_t max;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, 4, 16384, true},
        {0, 16, 0, 16384, false},
        {16, 0, 64, 16384, false},
        {-1, 4, 64, 16384, false},
        {16385, 1, 16385 * 4, 16384, false},
        {16384, 16384, std::size_t{16384} * 16384 * 4, 16384, true},
        {4, 4, 63, 16384, false},
        {4, 4, 64, 16384, true},
        // 2^31 on a side would overflow 32-bit maths: the byte count is compared in 64 bits.
        {int64_t{1} << 31, 2, 16, UINT32_MAX, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UiTextureSizeProblem(c.w, c.h, c.bytes, c.max).empty(), c.ok)
            << c.w << "x" << c.h << " " << c.bytes;
    }
}

TEST(UiImageSource, InjectedNamesAndFilePaths) {
    struct Case {
        const char* source;
        bool injected;
        const char* name;
    };
    const Case cases[] = {
        {"inject://cef-splash?v=12", true, "cef-splash"},
        {"inject://profile_sl_1234", true, "profile_sl_1234"},
        {"inject://x", true, "x"},
        {"inject://", false, ""},  // nine characters: a file name
        {"inject:/x", false, ""},
        {"images/icon.png?v=3", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(InjectedTextureName(c.source, name), c.injected) << c.source;
        if (c.injected) {
            EXPECT_EQ(name, c.name) << c.source;
        }
    }
    EXPECT_EQ(TextureFilePath("images/icon.png?v=3"), "images/icon.png");
    EXPECT_EQ(TextureFilePath("inject://"), "inject://");
}

TEST(UiImageSlots, StrideIsTheBlockRoundedUpToTheAlignment) {
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 72}, {1, 72}, {4, 72}, {16, 80}, {64, 128}, {256, 256}, {72, 72},
    };
    for (const auto& [align, stride] : cases)
        EXPECT_EQ(TransformSlotStride(align), stride) << align;
}

std::vector<uint8_t> Png(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

TEST(UiImageDecode, APngIsDecodedAndPremultiplied) {
    const std::vector<uint8_t> png = Png(2, 1, {255, 0, 0, 0, 255, 255, 255, 128});
    const UiImage image = DecodeUiImage(png, 16384);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 0, 0, 0, 188, 188, 188, 128}));
}

TEST(UiImageDecode, BadInputIsRefusedWithAReason) {
    const std::vector<uint8_t> wide = Png(40, 1, std::vector<uint8_t>(160, 255));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t max;
    };
    const Case cases[] = {
        {"empty", {}, 16384},
        {"not an image", {'h', 'e', 'l', 'l', 'o'}, 16384},
        {"truncated png", std::vector<uint8_t>(wide.begin(), wide.begin() + 40), 16384},
        {"wider than the GPU", wide, 32},
        // A picture without pixel data: the decoder fails without giving a reason of its own.
        {"no image data",
         {137, 80,  78, 71,  13, 10, 26, 10, 0,  0,  0,  13, 73,  72,  68,  82,
          0,   0,   0,  2,   0,  0,  2,  8,  2,  0,  0,  0,  0,   253, 212, 1,
          21,  158, 66, 215, 0,  0,  0,  0,  73, 69, 78, 68, 174, 66,  96,  130},
         16384},
    };
    for (const Case& c : cases) {
        const UiImage image = DecodeUiImage(c.bytes, c.max);
        EXPECT_FALSE(image.ok) << c.what;
        EXPECT_FALSE(image.error.empty()) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
    }
}

// The image library sizes its buffer from a chunk's declared length before reading it: a chunk
// declaring a gigabyte in a file of a hundred bytes is refused before the library sees it,
// wherever it sits, while whole files (and bytes after IEND) still decode.
TEST(UiImageDecode, AChunkLongerThanTheFileIsRefusedBeforeDecoding) {
    const std::vector<uint8_t> png = Png(2, 2, std::vector<uint8_t>(16, 200));
    ASSERT_TRUE(ImageContainerProblem(png).empty());
    const std::vector<uint8_t> huge = {0x44, 0xae, 0x42, 0x60, 'I', 'D', 'A', 'T', 0x78, 0x9c};
    const std::size_t afterHeader = 8 + 12 + 13;  // signature, IHDR chunk
    std::vector<uint8_t> early(png.begin(), png.begin() + afterHeader);
    early.insert(early.end(), huge.begin(), huge.end());
    std::vector<uint8_t> trailing = png;
    trailing.insert(trailing.end(), huge.begin(), huge.end());
    std::vector<uint8_t> noCrc(png.begin(), png.end() - 4);

    EXPECT_EQ(ImageContainerProblem(early), "PNG chunk runs past the end of the file");
    EXPECT_EQ(ImageContainerProblem(noCrc), "PNG chunk runs past the end of the file");
    const UiImage refused = DecodeUiImage(early, 16384);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "PNG chunk runs past the end of the file");

    EXPECT_TRUE(ImageContainerProblem(trailing).empty());
    EXPECT_TRUE(DecodeUiImage(trailing, 16384).ok);
    const std::vector<uint8_t> bmp = {'B', 'M', 0xff, 0xff, 0xff, 0x7f};
    EXPECT_TRUE(ImageContainerProblem(bmp).empty());  // only PNG chunks are walked
}

// Interface images are PNG or JPEG files with 8-bit samples. Every other kind is refused by its
// signature or header before the decoder reads a pixel, 16-bit ones included.
TEST(UiImageDecode, OnlyEightBitPngAndJpegFilesAreDecoded) {
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    const std::vector<uint8_t> png16 = bytes(test::Png16Bytes(4, 4));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;  // empty when the file decodes
    };
    const Case cases[] = {
        {"the 16-bit PNM", bytes(test::kSixteenBitPnm), "not a PNG or JPEG image (unknown)"},
        {"an 8-bit PNM", bytes("P6 1 1 255\n\x01\x02\x03"), "not a PNG or JPEG image (unknown)"},
        {"a 16-bit PNG", png16, "16-bit or unknown PNG bit depth 16"},
        {"a BMP",
         {'B', 'M', 0x3a, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0},
         "not a PNG or JPEG image (unknown)"},
        {"a GIF", bytes("GIF89a\x01\x01\x01\x01"), "not a PNG or JPEG image (unknown)"},
        {"a JPEG-2000 codestream",
         {0xff, 0x4f, 0xff, 0x51, 0, 0x2f},
         "not a PNG or JPEG image (JPEG-2000)"},
        {"an 8-bit PNG", bytes(test::PngBytes(3, 2, test::SolidRgba(3, 2, 9, 8, 7))), ""},
        {"a JPEG", bytes(test::JpegBytes(16, 8, test::SolidRgba(16, 8, 200, 100, 50))), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UiImage image = DecodeUiImage(c.bytes, 16384);
        EXPECT_EQ(image.error, c.error);
        EXPECT_EQ(image.ok, std::string(c.error).empty());
        if (image.ok) {
            EXPECT_GT(image.width, 1u);
            EXPECT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4);
        } else {
            EXPECT_TRUE(image.pixels.empty());
        }
    }
    // Map tiles take JPEG alone.
    ImageHeader header;
    const std::vector<uint8_t> png = bytes(test::PngBytes(2, 2, test::SolidRgba(2, 2, 1, 1, 1)));
    EXPECT_EQ(ImageHeaderProblem(png, kJpegImagesOnly, 1024, header), "not a JPEG image (PNG)");
    const std::vector<uint8_t> jpeg =
        bytes(test::JpegBytes(16, 8, test::SolidRgba(16, 8, 1, 1, 1)));
    EXPECT_EQ(ImageHeaderProblem(jpeg, kJpegImagesOnly, 1024, header), "");
    EXPECT_EQ(header.format, ImageFormat::Jpeg);
    EXPECT_EQ(header.width, 16u);
    EXPECT_EQ(header.height, 8u);
    EXPECT_EQ(ImageHeaderProblem(jpeg, kJpegImagesOnly, 15, header),
              "image of 16 x 8 is larger than 15 x 15");
}

// The decoder trusts a JPEG Huffman table's code counts to total at most 256, the table's size,
// each length's codes to fit in its bits, and a scan's tables to be defined (else it reads a symbol
// from far past the table); a file breaking any of these is refused before the decoder sees it.
TEST(UiImageDecode, AJpegHuffmanTableTheDecoderWouldOverrunIsRefused) {
    const std::string jpeg = test::JpegBytes(16, 8, test::SolidRgba(16, 8, 10, 20, 30));
    const size_t dht = jpeg.find("\xff\xc4");
    ASSERT_NE(dht, std::string::npos);
    const std::vector<uint8_t> good(jpeg.begin(), jpeg.end());
    ASSERT_TRUE(DecodeUiImage(good, 64).ok);
    // The counts follow the marker, the segment length and the table's class byte.
    const size_t counts = dht + 5;
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> counts;  // code length, count
        const char* error;
    };
    const Case cases[] = {
        {"400 codes of lengths 15 and 16",
         {{15, 200}, {16, 200}},
         "JPEG Huffman table of more than 256 codes"},
        {"three codes of one bit",
         {{1, 3}},
         "JPEG Huffman table with more codes of a length than it holds"},
        {"five codes of two bits after none shorter",
         {{1, 0}, {2, 5}},
         "JPEG Huffman table with more codes of a length than it holds"},
        // The first table moved to a slot no scan reads, so a slot a scan reads is undefined.
        {"the first table in slot 3",
         {{0, 3}},
         "JPEG scan with a Huffman table no segment defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        // Length 0 stands for the table's class and slot byte just before the counts.
        for (const auto& [length, count] : c.counts) bytes[counts + length - 1] = count;
        const UiImage image = DecodeUiImage(bytes, 64);
        EXPECT_FALSE(image.ok);
        EXPECT_EQ(image.error, c.error);
        EXPECT_EQ(JpegContainerProblem(bytes), c.error);
    }
}

}  // namespace
}  // namespace kt::ui
