#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "world/avatar/skeleton.h"

namespace kt::avatar {

// One vertex of the shared avatar body as the skinning shader reads it (48 bytes).
struct AvatarVertex {
    glm::vec3 position{};
    glm::vec3 normal{};
    float part = 0.0f;  // the part slot
    glm::vec2 uv{};
    int32_t jointA = 0;  // BoneIndex
    int32_t jointB = 0;  // BoneIndex
    float blend = 0.0f;  // share of jointB; the rest belongs to jointA
};
static_assert(sizeof(AvatarVertex) == 48, "the skinning shader reads 48-byte vertices");

// Part slots: 0 head, 1 upper body, 2 lower body, 3 hair, 4 eyes.
struct AvatarMeshPart {
    int32_t slot = 0;
    int32_t firstIndex = 0;  // position of the part's first index in AvatarMesh::indices
    int32_t indexCount = 0;
};

// The base body every avatar is drawn from, loaded once at start-up.
struct AvatarMesh {
    std::vector<AvatarVertex> vertices;
    std::vector<uint32_t> indices;  // triangle list
    std::vector<AvatarMeshPart> parts;
    std::array<glm::vec3, kJointCount> jointBindPositions{};  // model space, table order
};

// Fills the mesh (cleared first) from the five base-mesh files in "character/" below
// `root` (the working directory when empty). When a body file (head, upper or lower body) is
// missing or unusable, a proxy body of thirteen boxes is appended instead so avatars stay
// visible. Logs to standard output; never fails.
void LoadAvatarMeshes(AvatarMesh& mesh, const std::filesystem::path& root = {});

// Appends one "Avatar Binary Mesh 1.0" file as a part with the given slot. `offset` is added to
// every position; `fixedJoint` (-1 for none) binds every vertex when the file brings no usable
// weights. False, with nothing appended, when the file cannot be read, its header differs, it
// has no vertices or faces, or a face names a vertex the file does not have.
bool LoadLlmMesh(const std::filesystem::path& path, int slot, AvatarMesh& mesh,
                 const glm::vec3& offset, int fixedJoint);

// LoadLlmMesh on the bytes of a file already read; `pathText` names the file in log lines.
bool LoadLlmMeshBytes(const std::vector<uint8_t>& bytes, const std::string& pathText, int slot,
                      AvatarMesh& mesh, const glm::vec3& offset, int fixedJoint);

// Each joint's model-space bind position: its offset plus its parent's position.
void ComputeSkeletonJointPositions(std::array<glm::vec3, kJointCount>& positions);

// One box of six faces in the order +x, -x, +y, -y, +z, -z, textured from rectangles 2, 3, 4,
// 5, 0, 1 of `rects` (each uMin, vMin, uMax, vMax), bound rigidly to the root joint.
void AddProxyBox(AvatarMesh& mesh, const glm::vec3& min, const glm::vec3& max, int slot,
                 const std::array<glm::vec4, 6>& rects);

// Logs the bounds of the vertices from `start` to the end under the part's name.
void LogPartBounds(const AvatarMesh& mesh, size_t start, const std::string& name);

// Texture coordinates of the first 60 loaded parts of a process are dumped into "uvdiag.txt" in
// the logs folder; this starts that count again (a test seam).
void ResetUvDumpCount();

}  // namespace kt::avatar
