// Base-mesh files are data on disk that anyone may replace: load anything and check that every
// index the loader appended names a vertex it appended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "world/avatar/avatar_mesh.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader writes texture-coordinate diagnostics into the logs folder; keep them away from
    // the user's own per-user folder.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / "kt_base_mesh_fuzz";
    setenv("APPDATA", scratch.c_str(), 1);
    // The loader logs a line for each part it reads or refuses.
    return kt::fuzzing::QuietStdout();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kt::avatar;
    const std::vector<uint8_t> bytes(data, data + size);
    AvatarMesh mesh;
    AddProxyBox(mesh, {0, 0, 0}, {1, 1, 1}, 0, {});  // an earlier part the new one must not reach
    const size_t before = mesh.vertices.size();
    if (!LoadLlmMeshBytes(bytes, "fuzz.llm", 1, mesh, {0, 0, 0}, -1)) {
        if (mesh.vertices.size() != before || mesh.parts.size() != 0) __builtin_trap();
        return 0;
    }
    const AvatarMeshPart& part = mesh.parts.back();
    for (int i = 0; i < part.indexCount; ++i) {
        const uint32_t v = mesh.indices[static_cast<size_t>(part.firstIndex + i)];
        if (v < before || v >= mesh.vertices.size()) __builtin_trap();
    }
    for (const AvatarVertex& v : mesh.vertices) {
        if (v.jointA < 0 || v.jointA >= kJointCount || v.jointB < 0 || v.jointB >= kJointCount ||
            !(v.blend >= 0.0f && v.blend <= 1.0f)) {
            __builtin_trap();
        }
    }
    return 0;
}
