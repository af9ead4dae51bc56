// Prims meshed per second for the common and the heaviest shapes, and mesh assets decoded per
// second (bytes of input per second).

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "grid/mesh_asset_writer.h"
#include "world/mesh_asset.h"
#include "world/prim_mesher.h"

namespace {

// Decoding writes texture-coordinate diagnostics; keep them out of the real per-user folder.
const bool kScratchFolder = [] {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    static char folder[] = "/tmp/kt_prim_bench_XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("APPDATA", folder, 1);
    return true;
}();

// Unpacking the parameters happens inside the timed loop, so each measured item is the unpacking
// and the meshing together.
void MeshShape(benchmark::State& state, const kt::msg::PackedVolumeParams& packed) {
    const glm::vec3 scale(1.0f, 2.0f, 0.5f);
    size_t vertices = 0;
    for (auto _ : state) {
        kt::PrimMesh mesh = kt::BuildVolumeMesh(kt::UnpackVolumeParams(packed), scale);
        for (const kt::MeshFace& f : mesh.faces) vertices += f.vertices.size();
        benchmark::DoNotOptimize(mesh);
    }
    state.SetItemsProcessed(state.iterations());
    // The sum covers every iteration, so dividing by the iteration count gives the vertices of one
    // mesh, however many times the loop ran.
    state.counters["vertices"] = benchmark::Counter(double(vertices) / double(state.iterations()));
}

void BM_MeshBox(benchmark::State& state) { MeshShape(state, kt::msg::PackedVolumeParams{}); }

void BM_MeshSphere(benchmark::State& state) {
    kt::msg::PackedVolumeParams p;
    p.pathCurve = 0x20;
    p.profileCurve = 0x05;
    MeshShape(state, p);
}

void BM_MeshTorusMaxRevolutions(benchmark::State& state) {
    kt::msg::PackedVolumeParams p;
    p.pathCurve = 0x20;
    p.profileCurve = 0x00;
    p.pathRevolutions = 255;
    MeshShape(state, p);
}

// The faces differ only in the third position coordinate, which is shifted by the face number.
kt::test::ByteVec SampleAsset(uint16_t verticesPerFace, int faces) {
    std::vector<kt::test::SubmeshSpec> submeshes;
    for (int f = 0; f < faces; ++f) {
        kt::test::SubmeshSpec s;
        for (uint16_t i = 0; i < verticesPerFace; ++i) {
            // The casts wrap modulo 65536, which spreads the values over the 16-bit range: for i =
            // 16000, i * 37 is 592000 and is stored as 2176.
            s.positions.push_back({uint16_t(i * 37), uint16_t(i * 91), uint16_t(i * 13 + f)});
            s.normals.push_back({uint16_t(i * 7), 32768, 65535});
            s.texCoords.push_back({uint16_t(i * 11), uint16_t(i * 5)});
        }
        // Each vertex starts a triangle with the two after it, so 1000 vertices give 998
        // triangles; i + 2 is computed as int, so fewer than three vertices give none.
        for (uint16_t i = 0; i + 2 < verticesPerFace; ++i) {
            s.triangles.insert(s.triangles.end(), {i, uint16_t(i + 1), uint16_t(i + 2)});
        }
        s.hasPositionDomain = true;
        s.hasTexDomain = true;
        submeshes.push_back(s);
    }
    return kt::test::Concat(
        {kt::test::AssetHeader(), kt::test::Zlib(kt::test::GeometryBlock(submeshes))});
}

void BM_DecodeMeshAsset(benchmark::State& state) {
    const kt::test::ByteVec asset = SampleAsset(uint16_t(state.range(0)), 4);
    for (auto _ : state) {
        kt::avatar::DecodedMesh mesh = kt::DecodeMeshAsset(asset.data(), asset.size(), kt::Uuid{});
        benchmark::DoNotOptimize(mesh);
    }
    // The size is that of the finished asset, so the byte rate counts the geometry block in its
    // compressed form.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(asset.size()));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MeshBox);
BENCHMARK(BM_MeshSphere);
BENCHMARK(BM_MeshTorusMaxRevolutions);
BENCHMARK(BM_DecodeMeshAsset)->Arg(1000)->Arg(16000);
