/*
 * Decodes a JPEG-2000 codestream from memory with OpenJPEG and turns its separate component planes
 * into interleaved RGB and RGBA buffers. The library pulls its input through the Stream callbacks,
 * which move a position over the caller's bytes. DecodeJ2C sets up stream and codec, reads the
 * header, checks the size, decodes, checks the components and only then fills the output; each
 * step relies on the one before. The decoding state lives in the call itself, so concurrent
 * decodes share only the log output.
 */
#include "services/j2c.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

namespace kt {

namespace {

// The state behind the OpenJPEG input stream: reads straight from the caller's bytes.
struct Jp2MemoryStream {
    const uint8_t* data = nullptr;  // not owned
    uint64_t size = 0;
    // Stays at or below `size`. The callbacks subtract it from `size` in unsigned arithmetic,
    // which would wrap to a huge count if it ever went past.
    uint64_t position = 0;
};

// Copies what is left when fewer bytes remain than asked for: at position 8 of 10, a request for 4
// copies 2 and returns 2.
OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<Jp2MemoryStream*>(user);
    // OpenJPEG takes -1, not 0, as the end of the stream.
    if (s->position >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const uint64_t n = std::min<uint64_t>(count, s->size - s->position);
    std::memcpy(buffer, s->data + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<OPJ_SIZE_T>(n);
}

// Returns the distance really moved, which can be shorter than the one asked for and is negative
// when going back.
OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<Jp2MemoryStream*>(user);
    // Negating the lowest OPJ_OFF_T directly would overflow, so one is added before the negation
    // and again after the conversion. A count of -5 becomes 4, then 5; at position 3 that is cut
    // to 3, and -3 is returned.
    if (count < 0) {
        // Never before the first byte.
        const uint64_t back =
            std::min<uint64_t>(static_cast<uint64_t>(-(count + 1)) + 1, s->position);
        s->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    // Stops at the end: from position 90 of 100, a skip of 20 moves 10 and returns 10.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s->size - s->position);
    s->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL StreamSeek(OPJ_OFF_T target, void* user) {
    auto* s = static_cast<Jp2MemoryStream*>(user);
    // A target equal to the size is allowed, and the next read then reports the end. A refused
    // seek leaves the position as it was.
    if (target < 0 || static_cast<uint64_t>(target) > s->size) return OPJ_FALSE;
    s->position = static_cast<uint64_t>(target);
    return OPJ_TRUE;
}

// Nothing to free: the stream's user data is a local of DecodeJ2C.
void StreamRelease(void*) {}

void OnOpenJpegError(const char* message, void*) {
    std::string text = message != nullptr ? message : "";
    // Ends each message with a newline, so that the next log entry starts on its own line.
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    std::cout << "Jp2Decoder: openjpeg error: " << text << std::flush;
}

// Values outside the range are cut, not scaled: -3 gives 0, and both 300 and 4095 give 255.
uint8_t Clamp(OPJ_INT32 v) { return static_cast<uint8_t>(std::clamp<OPJ_INT32>(v, 0, 255)); }

DecodedImage Failure(std::string error) {
    DecodedImage image;
    image.error = std::move(error);
    return image;
}

// For each output column (or row), the index of the component sample that covers it. A
// component smaller than the first (sub-sampled) is stretched over the image by nearest sample,
// so no index ever leaves the component.
std::vector<uint32_t> SampleMap(uint32_t outSize, uint32_t compSize) {
    std::vector<uint32_t> map(outSize);
    for (uint32_t i = 0; i < outSize; ++i) {
        // Four output columns over a component 2 wide read samples 0, 0, 1, 1. The product is
        // taken in 64 bits because two 32-bit sizes could overflow. `compSize` must not be 0, or
        // the bound below would wrap; DecodeJ2C refuses such components first.
        const uint64_t at = static_cast<uint64_t>(i) * compSize / outSize;
        map[i] = static_cast<uint32_t>(std::min<uint64_t>(at, compSize - 1));
    }
    return map;
}

// Owns what one decode creates; destroys it on every path.
struct DecodeSession {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    // The null tests let DecodeJ2C return at any step, with only part of the session created.
    ~DecodeSession() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
};

}  // namespace

DecodedImage DecodeJ2C(const std::vector<uint8_t>& data, uint32_t maxSide) {
    if (data.empty()) return Failure("empty input");
    const uint64_t sideLimit = std::min(maxSide, kJ2CMaxSide);

    Jp2MemoryStream memory{data.data(), data.size(), 0};
    // Declared after `memory`, so it is destroyed first and the stream never outlives the bytes
    // record it points to.
    DecodeSession session;
    session.stream = opj_stream_default_create(OPJ_TRUE);
    if (session.stream == nullptr) return Failure("opj_stream_default_create failed");
    opj_stream_set_read_function(session.stream, StreamRead);
    opj_stream_set_skip_function(session.stream, StreamSkip);
    opj_stream_set_seek_function(session.stream, StreamSeek);
    opj_stream_set_user_data(session.stream, &memory, StreamRelease);
    // OpenJPEG works out how many bytes are left from this length; the callbacks do not tell it.
    opj_stream_set_user_data_length(session.stream, memory.size);

    // This codec reads bare codestreams; data wrapped in the JP2 file format fails at the header.
    session.codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (session.codec == nullptr) return Failure("opj_setup_decoder failed");
    opj_set_error_handler(session.codec, OnOpenJpegError, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(session.codec, &parameters)) return Failure("opj_setup_decoder failed");

    if (!opj_read_header(session.stream, session.codec, &session.image) ||
        session.image == nullptr) {
        return Failure("opj_read_header failed");
    }
    // The header states the size: refuse an absurd one before the decoder allocates for it.
    const opj_image_t* header = session.image;
    // The corners are unsigned, so reversed ones would wrap to a huge width; they count as 0 here.
    const uint64_t headerWidth = header->x1 > header->x0 ? header->x1 - header->x0 : 0;
    const uint64_t headerHeight = header->y1 > header->y0 ? header->y1 - header->y0 : 0;
    // Both limits are needed: 16384 x 16384 passes the side limit but has 268435456 pixels, over
    // the 67108864 allowed, while 8192 x 8192 meets that number exactly and passes.
    if (headerWidth > sideLimit || headerHeight > sideLimit ||
        headerWidth * headerHeight > kJ2CMaxPixels) {
        return Failure("image too large");
    }
    if (!opj_decode(session.codec, session.stream, session.image) ||
        !opj_end_decompress(session.codec, session.stream)) {
        return Failure("opj_decode failed");
    }

    const opj_image_t* img = session.image;
    if (img->numcomps == 0 || img->comps == nullptr) return Failure("image has no components");
    const uint32_t width = img->comps[0].w;
    const uint32_t height = img->comps[0].h;
    if (width == 0 || height == 0) return Failure("image has no pixels");
    // The output takes its size from the first component, not from the header's corners, so the
    // limits are applied again to the numbers the buffers are made from.
    if (width > sideLimit || height > sideLimit ||
        static_cast<uint64_t>(width) * height > kJ2CMaxPixels) {
        return Failure("image too large");
    }
    // Components after the fourth are ignored.
    const uint32_t used = std::min<uint32_t>(img->numcomps, 4);
    // Sampling below reads `data` without further tests, and SampleMap needs sizes of at least 1,
    // so one bad component fails the whole image.
    for (uint32_t c = 0; c < used; ++c) {
        const opj_image_comp_t& comp = img->comps[c];
        if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0) {
            return Failure("component " + std::to_string(c) + " holds no samples");
        }
    }

    DecodedImage out;
    out.width = width;
    out.height = height;
    // Tells whether the source had alpha: 1 or 3 components give 3; 2, 4 or more give 4. Both
    // buffers are filled in either case.
    out.channels = (img->numcomps == 2 || img->numcomps >= 4) ? 4 : 3;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    out.rgb.resize(static_cast<size_t>(pixels * 3));
    out.rgba.resize(static_cast<size_t>(pixels * 4));

    // Per component: where each output column and row reads from. Components of the first one's
    // size (the usual case) are read in place.
    const OPJ_INT32* planes[4] = {};
    bool direct = true;
    std::vector<uint32_t> columns[4];
    std::vector<uint32_t> rows[4];
    for (uint32_t c = 0; c < used; ++c) {
        const opj_image_comp_t& comp = img->comps[c];
        planes[c] = comp.data;
        // A single component of another size sends all of them through the index tables.
        direct = direct && comp.w == width && comp.h == height;
        columns[c] = SampleMap(width, comp.w);
        rows[c] = SampleMap(height, comp.h);
    }
    // With a 4 x 4 image and a 2 x 2 component, row 3 and column 2 map to row 1 and column 1, so
    // index 1 * 2 + 1 = 3 is read.
    const auto sample = [&](uint32_t c, uint32_t row, uint32_t col) {
        const uint64_t i =
            direct ? static_cast<uint64_t>(row) * width + col
                   : static_cast<uint64_t>(rows[c][row]) * img->comps[c].w + columns[c][col];
        return Clamp(planes[c][i]);
    };
    uint8_t* rgb = out.rgb.data();
    uint8_t* rgba = out.rgba.data();
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            // Alpha starts opaque and stays so for sources with one or three components.
            uint8_t r, g, b, a = 255;
            if (used >= 3) {
                r = sample(0, row, col);
                g = sample(1, row, col);
                b = sample(2, row, col);
                if (used == 4) a = sample(3, row, col);
            } else {
                r = g = b = sample(0, row, col);
                if (used == 2) a = sample(1, row, col);
            }
            rgb[0] = r;
            rgb[1] = g;
            rgb[2] = b;
            rgb += 3;
            rgba[0] = r;
            rgba[1] = g;
            rgba[2] = b;
            rgba[3] = a;
            rgba += 4;
        }
    }
    out.ok = true;
    return out;
}

}  // namespace kt
