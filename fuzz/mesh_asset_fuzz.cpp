// Mesh assets come from other users of the grid: any bytes must decode without a fault, and every
// index of every face must stay inside that face.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "world/mesh_asset.h"

// The texture-coordinate diagnostics go to a scratch per-user folder under TMPDIR (the system's
// temporary folder when unset), not the real one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    static std::string folder;
    folder = ((error ? std::filesystem::path("/tmp") : base) / "kt_mesh_fuzz_XXXXXX").string();
    if (mkdtemp(folder.data()) != nullptr) setenv("APPDATA", folder.c_str(), 1);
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
