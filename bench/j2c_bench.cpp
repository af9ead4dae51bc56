// DecodeJ2C throughput in megapixels per second, beside a bare loop of the same OpenJPEG calls on
// the same codestream (no size checks, no conversion to RGB and RGBA), so that the wrapper's
// overhead is the ratio of the two.

#include "services/j2c.h"

#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <cstring>
#include <vector>

#include "grid/j2c_writer.h"

namespace {

// A photograph-like texture: smooth gradients with some texture, lossy at about 10:1 as grid
// textures are.
std::vector<uint8_t> Codestream(uint32_t side, uint32_t components) {
    std::vector<kt::test::J2CComponent> planes(components);
    for (uint32_t c = 0; c < components; ++c) {
        planes[c].samples.resize(size_t{side} * side);
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                // The mask applies to the whole sum and keeps samples within 0 to 255, so the
                // gradients wrap around. For x = 100, y = 40, c = 1: 200 + 80 + 125 % 17 = 286,
                // stored as 30.
                planes[c].samples[size_t{y} * side + x] =
                    static_cast<int32_t>((x * (c + 1) + y * 2 + ((x * y) >> 5) % 17) & 0xff);
            }
        }
    }
    return kt::test::EncodeJ2C(side, side, planes, 8, 10.0f);
}

// Read cursor over a codestream that it does not own; OpenJPEG hands it to the three callbacks
// below as user data.
struct Memory {
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
};

// Copies at most what is left and returns that count; OpenJPEG takes -1 as the end of the stream.
// With 10 bytes and position 8, a request for 4 copies 2, and the next call returns -1.
OPJ_SIZE_T Read(void* out, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<Memory*>(user);
    if (m->position >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const uint64_t k = std::min<uint64_t>(n, m->size - m->position);
    std::memcpy(out, m->data + m->position, k);
    m->position += k;
    return k;
}
// The position may pass the end here; Read then reports the end instead of copying.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<Memory*>(user);
    m->position += static_cast<uint64_t>(n);
    return n;
}
OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
    static_cast<Memory*>(user)->position = static_cast<uint64_t>(to);
    return OPJ_TRUE;
}

// Counts pixels, not samples, so the number of components does not scale the figure. One pass at
// side 1024 adds 1.048576 megapixels, and kIsRate divides the total by the measured time.
void SetRate(benchmark::State& state, uint32_t side) {
    state.counters["MPix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * side * side / 1e6, benchmark::Counter::kIsRate);
}

void BM_DecodeJ2C(benchmark::State& state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    // Encoded before the loop, so only decoding is timed.
    const auto bytes = Codestream(side, static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        const kt::DecodedImage image = kt::DecodeJ2C(bytes);
        if (!image.ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.rgba.data());
    }
    SetRate(state, side);
}

void BM_BareOpenJpeg(benchmark::State& state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    const auto bytes = Codestream(side, static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) {
        // A new cursor for each pass, since decoding moves the position away from 0.
        Memory memory{bytes.data(), bytes.size(), 0};
        opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
        opj_stream_set_read_function(stream, Read);
        opj_stream_set_skip_function(stream, Skip);
        opj_stream_set_seek_function(stream, Seek);
        // The null free function leaves memory alone when the stream is destroyed; it lives on the
        // stack.
        opj_stream_set_user_data(stream, &memory, nullptr);
        opj_stream_set_user_data_length(stream, memory.size);
        // J2K selects the raw codestream, without the JP2 file wrapper.
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        opj_setup_decoder(codec, &parameters);
        opj_image_t* image = nullptr;
        // The header must be read first, as it creates the image that opj_decode fills; a failed
        // step skips the rest.
        const bool ok = opj_read_header(stream, codec, &image) &&
                        opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
        // Reached after a failed decode too; opj_image_destroy accepts the null image left when no
        // header was read.
        opj_image_destroy(image);
        opj_destroy_codec(codec);
        opj_stream_destroy(stream);
    }
    SetRate(state, side);
}

// {side, components}: a 1024 x 1024 RGB texture and a 512 x 512 RGBA one.
BENCHMARK(BM_DecodeJ2C)->Args({1024, 3})->Args({512, 4})->Unit(benchmark::kMillisecond);
// The same sizes as above, so that each result has its counterpart.
BENCHMARK(BM_BareOpenJpeg)->Args({1024, 3})->Args({512, 4})->Unit(benchmark::kMillisecond);

}  // namespace
