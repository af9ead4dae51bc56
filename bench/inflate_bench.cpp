// Inflate throughput in bytes of output per second: InflateZlib beside a bare zlib loop over the
// same stream into a buffer of the right size, so the cost of the layer (trying the window bits,
// growing the output) shows as the gap between the two.

#include "core/inflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

namespace {

// Mesh-like data: runs of small integers with some noise, about 4:1 under zlib.
std::vector<uint8_t> Plain(size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>((i / 16) % 64 + ((x >> 24) & 7));
    }
    return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& plain) {
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, plain.data(), plain.size(), 6) != Z_OK) return {};
    out.resize(size);
    return out;
}

struct Data {
    std::vector<uint8_t> plain;
    std::vector<uint8_t> packed;
};

const Data& Sample(size_t n) {
    static std::vector<std::pair<size_t, Data>> cache;
    for (const auto& [size, data] : cache) {
        if (size == n) return data;
    }
    Data d;
    d.plain = Plain(n);
    d.packed = Compress(d.plain);
    cache.emplace_back(n, std::move(d));
    return cache.back().second;
}

void BM_InflateZlib(benchmark::State& state) {
    const Data& d = Sample(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out;
    if (!kt::InflateZlib(d.packed.data(), d.packed.size(), out) || out != d.plain) {
        state.SkipWithError("InflateZlib did not give back the plain bytes");
        return;
    }
    for (auto _ : state) {
        const bool ok = kt::InflateZlib(d.packed.data(), d.packed.size(), out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(d.plain.size()));
}

void BM_BareZlib(benchmark::State& state) {
    const Data& d = Sample(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(d.plain.size());
    if (d.packed.empty()) {
        state.SkipWithError("the sample did not compress");
        return;
    }
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 47);
        zs.next_in = const_cast<Bytef*>(d.packed.data());
        zs.avail_in = static_cast<uInt>(d.packed.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        if (rc != Z_STREAM_END || zs.total_out != d.plain.size()) {
            state.SkipWithError("zlib did not inflate the sample whole");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(d.plain.size()));
}

// Each size runs bare zlib and then InflateZlib back to back, so that the two figures compared
// come from the same few seconds of a shared machine.
BENCHMARK(BM_BareZlib)->Arg(16 << 10);
BENCHMARK(BM_InflateZlib)->Arg(16 << 10);
BENCHMARK(BM_BareZlib)->Arg(1 << 20);
BENCHMARK(BM_InflateZlib)->Arg(1 << 20);
BENCHMARK(BM_BareZlib)->Arg(16 << 20);
BENCHMARK(BM_InflateZlib)->Arg(16 << 20);

}  // namespace
