#pragma once

// Makes JPEG-2000 codestreams with OpenJPEG's own encoder, for decoder tests and benchmarks.
// Header only, so that benchmarks (built without the test tools) can use it too.

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kt::test {

struct J2CComponent {
    uint32_t dx = 1;  // sub-sampling: the component is ceil(width / dx) by ceil(height / dy)
    uint32_t dy = 1;
    std::vector<int32_t> samples;  // row by row
};

namespace j2c_detail {

struct Sink {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

inline OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->bytes.size() < s->position + count) s->bytes.resize(s->position + count);
    std::memcpy(s->bytes.data() + s->position, buffer, count);
    s->position += count;
    return count;
}

inline OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<Sink*>(user);
    s->position = static_cast<uint64_t>(static_cast<OPJ_OFF_T>(s->position) + count);
    if (s->bytes.size() < s->position) s->bytes.resize(s->position);
    return count;
}

inline OPJ_BOOL Seek(OPJ_OFF_T target, void* user) {
    auto* s = static_cast<Sink*>(user);
    s->position = static_cast<uint64_t>(target);
    if (s->bytes.size() < s->position) s->bytes.resize(s->position);
    return OPJ_TRUE;
}

}  // namespace j2c_detail

// A raw codestream of `width` x `height` with the given components, each `precision` bits
// unsigned. `ratio` 0 encodes losslessly; otherwise lossy at about that compression ratio.
// Empty on failure.
inline std::vector<uint8_t> EncodeJ2C(uint32_t width, uint32_t height,
                                      const std::vector<J2CComponent>& components,
                                      uint32_t precision = 8, float ratio = 0) {
    const auto count = static_cast<OPJ_UINT32>(components.size());
    std::vector<opj_image_cmptparm_t> params(count);
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        std::memset(&params[c], 0, sizeof(params[c]));
        params[c].dx = components[c].dx;
        params[c].dy = components[c].dy;
        params[c].w = (width + components[c].dx - 1) / components[c].dx;
        params[c].h = (height + components[c].dy - 1) / components[c].dy;
        params[c].prec = precision;
        params[c].sgnd = 0;
    }
    opj_image_t* image =
        opj_image_create(count, params.data(), count >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr) return {};
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = width;
    image->y1 = height;
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        const size_t n = static_cast<size_t>(params[c].w) * params[c].h;
        std::copy_n(components[c].samples.begin(), std::min(n, components[c].samples.size()),
                    image->comps[c].data);
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // Each resolution level halves the image: small images get fewer than the default six.
    int levels = 1;
    while (levels < 6 && (std::min(width, height) >> levels) > 0) ++levels;
    p.numresolution = levels;
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = ratio;
    p.cp_disto_alloc = 1;
    p.irreversible = ratio > 0 ? 1 : 0;
    p.tcp_mct = count >= 3 && components[0].dx == 1 && components[1].dx == 1 &&
                        components[2].dx == 1 && components[0].dy == 1 && components[1].dy == 1 &&
                        components[2].dy == 1
                    ? 1
                    : 0;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    j2c_detail::Sink sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_write_function(stream, j2c_detail::Write);
    opj_stream_set_skip_function(stream, j2c_detail::Skip);
    opj_stream_set_seek_function(stream, j2c_detail::Seek);
    opj_stream_set_user_data(stream, &sink, nullptr);
    const bool ok = opj_setup_encoder(codec, &p, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) return {};
    return sink.bytes;
}

// A lossless codestream of interleaved 8-bit RGB, and the RGBA (alpha 255) it decodes to.
inline std::vector<uint8_t> EncodeRgbJ2C(uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& rgb) {
    std::vector<J2CComponent> components(3);
    const size_t pixels = static_cast<size_t>(width) * height;
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < pixels && i * 3 + c < rgb.size(); ++i) {
            components[c].samples.push_back(rgb[i * 3 + c]);
        }
    }
    return EncodeJ2C(width, height, components);
}

inline std::vector<uint8_t> RgbToRgba(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    return rgba;
}

}  // namespace kt::test
