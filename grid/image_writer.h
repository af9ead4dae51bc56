#pragma once

// Image files for tests: PNG and JPEG bytes of given pixels through the image writer, and the
// header of a PNG that declares any size. Header only; the program links the image library.

#include <stb_image_write.h>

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

}  // namespace kt::test
