// Mesh assets come from other users of the grid: any bytes must decode without a fault, and every
// index of every face must stay inside that face.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "world/mesh_asset.h"

// The texture-coordinate diagnostics go to a scratch per-user folder, not the real one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char folder[] = "/tmp/kt_mesh_fuzz_XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("APPDATA", folder, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kt::avatar::DecodedMesh mesh = kt::DecodeMeshAsset(data, size, kt::Uuid{});
    for (const kt::MeshFace& face : mesh.staticFaces) {
        for (uint32_t index : face.indices) {
            if (index >= face.vertices.size()) std::abort();
        }
    }
    for (const kt::RiggedMeshFace& face : mesh.riggedFaces) {
        for (uint32_t index : face.indices) {
            if (index >= face.vertices.size()) std::abort();
        }
    }
    kt::DecodeMeshWeights(data, size, size / 3);
    return 0;
}
