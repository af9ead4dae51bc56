// Checks image bytes from outside before the decoder sees them, then decodes them.
#include "core/image_decode.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <iterator>

#include "core/stb_image_build.h"

namespace kt {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

uint32_t BigEndian32(std::span<const uint8_t> bytes, std::size_t pos) {
    return (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
           (uint32_t{bytes[pos + 2]} << 8) | uint32_t{bytes[pos + 3]};
}

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Jpeg2000:
            return "JPEG-2000";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

std::string AcceptedNames(AcceptedImages accepted) {
    if (accepted.png && accepted.jpeg) return "a PNG or JPEG image";
    if (accepted.png) return "a PNG image";
    if (accepted.jpeg) return "a JPEG image";
    return "an image";
}

std::string SizeProblem(uint32_t width, uint32_t height, uint32_t maxSide) {
    if (width < 1 || height < 1) return "empty size";
    if (width > maxSide || height > maxSide)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) +
               " is larger than " + std::to_string(maxSide) + " x " + std::to_string(maxSide);
    return {};
}

// The decoder's reason for its last failure (kept per thread); some failures leave it empty.
std::string DecoderReason(const char* fallback) {
    const char* reason = stb::FailureReason();
    return reason && *reason ? reason : fallback;
}

}  // namespace

ImageFormat SniffImageFormat(std::span<const uint8_t> bytes) {
    if (bytes.size() >= sizeof kPngSignature &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
        return ImageFormat::Png;
    if (bytes.size() >= 4 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return ImageFormat::Jpeg;
    if (bytes.size() >= 4 && bytes[0] == 0xff && bytes[1] == 0x4f && bytes[2] == 0xff &&
        bytes[3] == 0x51)
        return ImageFormat::Jpeg2000;
    return ImageFormat::Unknown;
}

std::string ImageContainerProblem(std::span<const uint8_t> bytes) {
    if (SniffImageFormat(bytes) != ImageFormat::Png) return {};
    // Each chunk: 4-byte big-endian length, 4-byte type, the data, 4-byte CRC.
    std::size_t pos = sizeof kPngSignature;
    while (bytes.size() - pos >= 8) {
        const uint32_t length = BigEndian32(bytes, pos);
        if (length > bytes.size() - pos - 8 || bytes.size() - pos - 8 - length < 4)
            return "PNG chunk runs past the end of the file";
        const bool end = std::equal(bytes.begin() + pos + 4, bytes.begin() + pos + 8, "IEND");
        pos += 12 + std::size_t{length};
        if (end) break;
    }
    return {};
}

std::string JpegContainerProblem(std::span<const uint8_t> bytes) {
    if (SniffImageFormat(bytes) != ImageFormat::Jpeg) return {};
    // The walk follows the decoder's: bytes between segments that are not a marker are skipped
    // one by one, and a segment is read to its declared length even past the end of the file,
    // where every byte reads as zero.
    const std::size_t size = bytes.size();
    const auto at = [&](std::size_t i) -> std::size_t { return i < size ? bytes[i] : 0; };
    // The decoder keeps its Huffman tables in memory it never clears, so a scan that names a
    // table no segment defined would decode with whatever that memory held.
    bool defined[2][4] = {};  // DC and AC tables, four slots each
    bool progressive = false;
    std::size_t pos = 2;  // past the start-of-image marker
    while (pos < size) {
        if (bytes[pos] != 0xff) {
            ++pos;
            continue;
        }
        while (pos < size && bytes[pos] == 0xff) ++pos;  // fill bytes
        if (pos == size) break;
        const uint8_t marker = bytes[pos++];
        if (marker == 0xd9) break;                                           // end of image
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
        const std::size_t length = (at(pos) << 8) | at(pos + 1);
        if (marker == 0xc2) progressive = true;
        if (marker == 0xc4 && length > 2) {
            // Tables: a class and slot byte, sixteen code counts, then that many symbols.
            std::size_t table = pos + 2;
            std::size_t left = length - 2;
            while (left > 0 && table < size) {
                std::size_t codes = 0;
                for (std::size_t n = 1; n <= 16; ++n) codes += at(table + n);
                if (codes > 256) return "JPEG Huffman table of more than 256 codes";
                // Canonical codes: each length's codes follow the last of the length before,
                // doubled; the last code of length n must still fit in n bits.
                std::size_t next = 0;
                for (std::size_t n = 1; n <= 16; ++n) {
                    const std::size_t count = at(table + n);
                    next += count;
                    if (count > 0 && next > (std::size_t{1} << n))
                        return "JPEG Huffman table with more codes of a length than it holds";
                    next <<= 1;
                }
                const std::size_t kind = at(table) >> 4, slot = at(table) & 15;
                if (kind <= 1 && slot <= 3) defined[kind][slot] = true;
                if (left <= 17 + codes) break;
                left -= 17 + codes;
                table += 17 + codes;
            }
        }
        if (marker == 0xda) {
            // A scan: its component count, a selector and table byte per component, then the
            // spectral start. A progressive scan from 0 reads DC tables only, any other AC ones.
            const std::size_t components = at(pos + 2);
            const bool dcScan = at(pos + 3 + 2 * components) == 0;
            for (std::size_t i = 0; i < components; ++i) {
                const std::size_t tables = at(pos + 4 + 2 * i), dc = tables >> 4, ac = tables & 15;
                if (((!progressive || dcScan) && dc <= 3 && !defined[0][dc]) ||
                    ((!progressive || !dcScan) && ac <= 3 && !defined[1][ac]))
                    return "JPEG scan with a Huffman table no segment defined";
            }
        }
        pos += std::max<std::size_t>(length, 2);
        if (marker == 0xda) {
            // Entropy-coded data runs to the next marker: 0xff, any fill bytes, then a byte other
            // than a stuffed zero or a restart, as the decoder's bit reader finds it.
            while (pos < size) {
                if (bytes[pos] != 0xff) {
                    ++pos;
                    continue;
                }
                std::size_t next = pos + 1;
                while (next < size && bytes[next] == 0xff) ++next;
                if (next < size &&
                    (bytes[next] == 0 || (bytes[next] >= 0xd0 && bytes[next] <= 0xd7))) {
                    pos = next + 1;
                    continue;
                }
                if (next == size) pos = size;
                break;
            }
        }
    }
    return {};
}

std::string ImageHeaderProblem(std::span<const uint8_t> bytes, AcceptedImages accepted,
                               uint32_t maxSide, ImageHeader& header) {
    header = {};
    if (bytes.empty()) return "empty file";
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return "file too large";
    const ImageFormat format = SniffImageFormat(bytes);
    if ((format != ImageFormat::Png || !accepted.png) &&
        (format != ImageFormat::Jpeg || !accepted.jpeg))
        return std::string("not ") + AcceptedNames(accepted) + " (" + FormatName(format) + ")";
    if (std::string problem = ImageContainerProblem(bytes); !problem.empty()) return problem;
    if (std::string problem = JpegContainerProblem(bytes); !problem.empty()) return problem;
    // The first chunk of a PNG is its 13-byte header: width, height, then the bit depth. Its size
    // is judged here, as the decoder's own limit would only give its reason for any format.
    if (format == ImageFormat::Png) {
        if (bytes.size() < 33 || BigEndian32(bytes, 8) != 13 ||
            !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR"))
            return "PNG without its header chunk";
        if (bytes[24] != 1 && bytes[24] != 2 && bytes[24] != 4 && bytes[24] != 8)
            return "16-bit or unknown PNG bit depth " + std::to_string(bytes[24]);
        if (std::string problem =
                SizeProblem(BigEndian32(bytes, 16), BigEndian32(bytes, 20), maxSide);
            !problem.empty())
            return problem;
    }
    if (stb::Is16Bit(bytes)) return "16-bit image";
    int w = 0, h = 0, channels = 0;
    if (!stb::Info(bytes, &w, &h, &channels)) return DecoderReason("unreadable image header");
    if (std::string problem = SizeProblem(static_cast<uint32_t>(std::max(w, 0)),
                                          static_cast<uint32_t>(std::max(h, 0)), maxSide);
        !problem.empty())
        return problem;
    header.format = format;
    header.width = static_cast<uint32_t>(w);
    header.height = static_cast<uint32_t>(h);
    return {};
}

RgbaImage DecodeImageRgba(std::span<const uint8_t> bytes, AcceptedImages accepted,
                          uint32_t maxSide) {
    RgbaImage image;
    ImageHeader header;
    if (std::string problem = ImageHeaderProblem(bytes, accepted, maxSide, header);
        !problem.empty()) {
        image.error = std::move(problem);
        return image;
    }
    int w = 0, h = 0;
    std::vector<uint8_t> pixels = stb::LoadRgba(bytes, &w, &h);
    if (pixels.empty()) {
        image.error = DecoderReason("decode failed");
        return image;
    }
    // The decoder reads the header again; its size must be the one checked above.
    if (static_cast<uint32_t>(w) != header.width || static_cast<uint32_t>(h) != header.height) {
        image.error = "decoded size differs from the header";
        return image;
    }
    image.width = header.width;
    image.height = header.height;
    image.rgba = std::move(pixels);
    image.ok = true;
    return image;
}

}  // namespace kt
