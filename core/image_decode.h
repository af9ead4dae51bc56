#pragma once
// The one way the program turns image file bytes from outside (map tiles, profile pictures,
// interface images) into pixels. Each caller names the formats it expects; the bytes are checked
// by signature and header before the decoder sees them, and 16-bit images are refused, so a
// file of another kind never reaches a decoder its caller did not ask for.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kt {

enum class ImageFormat { Unknown, Png, Jpeg, Jpeg2000 };

// The format the leading bytes announce: the PNG signature, a JPEG start-of-image marker
// followed by a marker, or a raw JPEG-2000 codestream's SOC and SIZ markers.
ImageFormat SniffImageFormat(std::span<const uint8_t> bytes);

// The formats a caller takes.
struct AcceptedImages {
    bool png = false;
    bool jpeg = false;
};
inline constexpr AcceptedImages kJpegImagesOnly{false, true};
inline constexpr AcceptedImages kPngOrJpegImages{true, true};

// The decoder sizes a PNG's buffer from a chunk's declared length before reading the chunk,
// so a few bytes declaring a gigabyte chunk would make it allocate that much: a PNG whose chunk
// runs past the end of the file is refused here. Other formats pass.
std::string ImageContainerProblem(std::span<const uint8_t> bytes);

// The decoder builds each Huffman table of a JPEG from its sixteen code counts without checking
// that they total at most 256, the size of the table, so a table claiming more would write past
// it; nor that each length's codes fit in that many bits, nor that a scan's tables were defined at
// all, and either would make it read a symbol from far past the table: a JPEG holding such a
// table or scan is refused here. The walk over the marker segments stops where
// the file stops making sense, leaving the rest to the decoder. Other formats pass.
std::string JpegContainerProblem(std::span<const uint8_t> bytes);

struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Why the bytes are not an 8-bit image of an accepted format with both sides in 1..maxSide, or
// empty when they are (then `header` holds its format and size). Reads headers only.
std::string ImageHeaderProblem(std::span<const uint8_t> bytes, AcceptedImages accepted,
                               uint32_t maxSide, ImageHeader& header);

// Tightly packed 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    std::string error;  // why the bytes were refused, when not ok
};

// Decodes an image of an accepted format after ImageHeaderProblem found none.
RgbaImage DecodeImageRgba(std::span<const uint8_t> bytes, AcceptedImages accepted,
                          uint32_t maxSide);

}  // namespace kt
