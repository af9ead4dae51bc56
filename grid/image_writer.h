#pragma once

// Image files for tests: PNG and JPEG bytes of given pixels through the image writer, the
// header of a PNG that declares any size, and 16-bit images. Header only; the program links the
// image writer and zlib.

#include <stb_image_write.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt::test {

namespace image_writer_detail {
inline void Append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}
}  // namespace image_writer_detail

// `rgba` holds w * h * 4 bytes, rows top to bottom.
inline std::string PngBytes(int w, int h, const std::vector<uint8_t>& rgba) {
    std::string out;
    stbi_write_png_to_func(image_writer_detail::Append, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

inline std::string JpegBytes(int w, int h, const std::vector<uint8_t>& rgba, int quality = 95) {
    std::string out;
    stbi_write_jpg_to_func(image_writer_detail::Append, &out, w, h, 4, rgba.data(), quality);
    return out;
}

// w * h pixels of one colour.
inline std::vector<uint8_t> SolidRgba(int w, int h, uint8_t r, uint8_t g, uint8_t b,
                                      uint8_t a = 255) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return px;
}

// A small real PNG whose header is rewritten to declare w x h (its checksum no longer matches;
// readers that check the header size first never get that far).
inline std::string PngDeclaring(uint32_t w, uint32_t h) {
    std::string png = PngBytes(1, 1, SolidRgba(1, 1, 0, 0, 0));
    // Width and height follow the signature (8), the chunk length (4) and "IHDR" (4).
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
        png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xff);
    }
    return png;
}

// A binary PNM that declares 1024 x 1024 pixels of 16-bit samples and holds none: 19 bytes.
inline const std::string kSixteenBitPnm = "P6 1024 1024 65535\n";

// A whole, valid PNG of w x h RGB pixels with 16-bit samples (every sample `value`).
inline std::string Png16Bytes(uint32_t w, uint32_t h, uint16_t value = 0x8000) {
    auto be32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        const std::string body = type + data;
        out += body;
        be32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr +=
        std::string("\x10\x02\x00\x00\x00", 5);  // 16 bits, RGB, deflate, no filter, no interlace
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw += '\0';
        for (uint32_t x = 0; x < w * 3; ++x) {
            raw += static_cast<char>(value >> 8);
            raw += static_cast<char>(value & 0xff);
        }
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace kt::test
