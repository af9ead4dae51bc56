// Parcel media costs: the music device's work per second of a 128 kb/s MP3 stream (decode,
// convert to f32 stereo at 48 kHz, scale), and one 1024 x 768 browser frame converted from BGRA
// and uploaded to the media surface. The surface needs an X display with a Vulkan driver (Xvfb
// with Mesa's software driver will do).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_device.h"
#include "media/media_browser.h"
#include "media/media_surface.h"
#include "media/mp3_stream_decoder.h"
#include "media/stream_byte_queue.h"

namespace {

using kt::audio::Mp3StreamDecoder;
using kt::audio::StreamByteQueue;

std::string ReadTone() {
    std::ifstream in(KT_TONE_MP3, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One second of music as the device asks for it: 1024-frame periods until 48 000 frames.
void BM_MusicDeviceSecond(benchmark::State& state) {
    const std::string mp3 = ReadTone();
    // The tone is 3 s at 128 kb/s: 16 000 bytes a second, give or take the frame padding.
    if (mp3.size() < 46000 || mp3.size() > 50000) {
        state.SkipWithError("the test tone is not 3 s of 128 kb/s MP3");
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(mp3.data());
    std::vector<uint8_t> period(1024 * kt::audio::kOutputFrameBytes);
    for (auto _ : state) {
        state.PauseTiming();
        Mp3StreamDecoder decoder;
        if (decoder.Probe(bytes, 1024) != Mp3StreamDecoder::ProbeState::Ready) {
            state.SkipWithError("the tone's format was not found");
            return;
        }
        StreamByteQueue queue;
        queue.Push(bytes + 1024, mp3.size() - 1024);
        state.ResumeTiming();
        size_t frames = 0;
        float peak = 0.0f;
        while (frames < 48000) {
            const size_t written = decoder.Render(period.data(), period.size(), queue);
            auto* samples = reinterpret_cast<float*>(period.data());
            for (size_t i = 0; i < written / sizeof(float); ++i) {
                samples[i] *= 0.8f;
                peak = std::max(peak, std::fabs(samples[i]));
            }
            if (written == 0) break;
            frames += written / kt::audio::kOutputFrameBytes;
        }
        if (frames < 48000 || peak < 0.3f) {
            state.SkipWithError("less than a second of audible music came out");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());  // seconds of music
}
BENCHMARK(BM_MusicDeviceSecond)->Unit(benchmark::kMillisecond);

// A browser frame painted and uploaded: the BGRA to RGBA conversion plus the texture update.
void BM_MediaSurfaceFrame(benchmark::State& state) {
    kt::bench::BenchDevice& device = kt::bench::SharedBenchDevice();
    if (!device.ok) {
        state.SkipWithError("no Vulkan window (is DISPLAY set?)");
        return;
    }
    int64_t now = 0;
    kt::media::MediaSurface surface([&] { return now; });
    if (!surface.Open(device.ctx, "http://127.0.0.1:1/", "text/html", 1024, 768)) {
        state.SkipWithError("surface did not open");
        return;
    }
    std::vector<uint8_t> bgra(1024 * 768 * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        now += kt::media::MediaSurface::kUploadIntervalNs;
        surface.Browser()->OnPaint(bgra.data(), 1024, 768, false);
        if (!surface.Update(device.ctx)) {
            state.SkipWithError("frame not uploaded");
            break;
        }
    }
    surface.Close(device.ctx);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bgra.size()));
}
BENCHMARK(BM_MediaSurfaceFrame)->Unit(benchmark::kMillisecond);

}  // namespace
