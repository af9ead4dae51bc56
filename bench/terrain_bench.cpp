// Terrain meshes built per second from a full heightmap, and LayerData groups decoded per second.

#include <cmath>

#include <benchmark/benchmark.h>

#include "world/terrain_mesh.h"
#include "world/terrain_patch.h"

namespace {

void BM_BuildTerrainMesh(benchmark::State& state) {
    kt::Heightmap map;
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            // Heights are stored row by row and stay within 12 to 28, since the sine and cosine
            // product lies between -1 and 1.
            map.heights[size_t(r) * 256 + size_t(c)] =
                20.0f + 8.0f * std::sin(0.05f * float(c)) * std::cos(0.07f * float(r));
        }
    }
    kt::TerrainParams params;
    params.startHeights = {10, 12, 14, 16};
    params.heightRanges = {40, 50, 60, 70};
    for (auto _ : state) {
        kt::TerrainMesh mesh = kt::BuildTerrainMesh(map, params);
        benchmark::DoNotOptimize(mesh);
    }
    state.SetItemsProcessed(state.iterations());
}

// A group of 16 patches with every coefficient set, packed as a simulator sends them.
std::vector<uint8_t> DenseGroup() {
    std::vector<uint8_t> bytes;
    int bit = 0;
    // Fills each byte from its top bit down. A new byte is appended only when the bit position has
    // wrapped to 0, so bytes.back() exists whenever a set bit is stored.
    auto put = [&](uint32_t b) {
        if (bit == 0) bytes.push_back(0);
        if (b & 1u) bytes.back() |= uint8_t(0x80u >> bit);
        bit = (bit + 1) % 8;
    };
    // Sends the lowest byte first, each group with its high bit first. For bits(3000, 16), 3000 is
    // 0x0BB8, so B8 goes out before 0B; a 12-bit value sends its low 8 bits, then its top 4.
    auto bits = [&](uint32_t value, int n) {
        for (int group = 0; n > 0; ++group) {
            const int take = n < 8 ? n : 8;
            const uint32_t part = (value >> (8 * group)) & ((1u << take) - 1u);
            for (int i = take - 1; i >= 0; --i) put((part >> i) & 1u);
            n -= take;
        }
    };
    bits(264, 16);
    bits(16, 8);
    bits('L', 8);
    // A patch takes 66 header bits and 256 times 15 coefficient bits, 3906 in all, so most patches
    // start inside a byte.
    for (uint32_t p = 0; p < 16; ++p) {
        bits(0x2A, 8);
        bits(0x41A00000u, 32);  // 20.0f
        bits(3000, 16);
        bits(p, 10);
        for (int k = 0; k < 256; ++k) {
            put(1);
            put(1);
            put(k & 1);
            bits(uint32_t(k * 37 % 4096), 12);
        }
    }
    bits(0x61, 8);
    return bytes;
}

void BM_DecodeLayerData(benchmark::State& state) {
    const std::vector<uint8_t> group = DenseGroup();
    for (auto _ : state) {
        auto patches = kt::DecodeLayerData(group.data(), group.size());
        benchmark::DoNotOptimize(patches);
    }
    // Items are patches, 16 per decoded group.
    state.SetItemsProcessed(state.iterations() * 16);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(group.size()));
}

}  // namespace

BENCHMARK(BM_BuildTerrainMesh);
BENCHMARK(BM_DecodeLayerData);
