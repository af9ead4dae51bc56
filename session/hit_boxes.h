#pragma once

// Small geometry the main loop draws around avatars and for the edit handles: the translucent hit
// box (the same box avatar picking uses), the collision-volume matrices of rigged joints, and the
// upload of edit-handle geometry into GPU buffers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/buffer.h"
#include "world/avatar/skeleton.h"
#include "world/gizmo.h"
#include "world/mesh_types.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::session {

struct GeometryBuilder {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
};

// Four vertices p0..p3 (texture coordinates (0,0), (1,0), (1,1), (0,1)) and two triangles.
void AddQuad(GeometryBuilder& builder, const glm::vec3& p0, const glm::vec3& p1,
             const glm::vec3& p2, const glm::vec3& p3, const glm::vec3& normal,
             const glm::vec4& colour);
// A square tube of half-width `halfWidth` from a to b: four outward-facing sides, no caps.
// Nothing when the ends (nearly) coincide.
void AddEdgeBar(GeometryBuilder& builder, const glm::vec3& a, const glm::vec3& b, float halfWidth,
                const glm::vec4& colour);

// The hit box in the avatar's frame: six translucent faces, the twelve edges as bars and a ring
// of four bars at 1.067 m.
GeometryBuilder BuildHitBoxGeometry();

// The hit box on the GPU; `indexCount` 0 means not built.
struct HitBoxMesh {
    render::Buffer vertexBuffer;
    render::Buffer indexBuffer;
    uint32_t indexCount = 0;
    void Destroy(render::VulkanContext& vk);
};

// Builds and uploads the hit box unless built. When either buffer cannot be made, the other is
// freed too and the next call tries again. True when built (now or before).
bool BuildHitBoxMeshes(render::VulkanContext& vk, HitBoxMesh& mesh);

// The 26 collision volumes' local matrices (translate x Rz x Ry x Rx x scale), in table order;
// computed once per process.
void BuildCollisionVolumeMatrices(glm::mat4 (&out)[avatar::kCollisionVolumeCount]);

// One set of edit-handle geometry on the GPU.
struct GizmoGpuMesh {
    render::Buffer vertexBuffer;
    render::Buffer indexBuffer;
    uint32_t indexCount = 0;
    int32_t axis = -1;      // kept for the renderer
    uint64_t userData = 0;  // kept for the renderer
};

// Uploads `geometry` and appends it to `list`, logging "[Gizmo] built <name> (<n> verts)". On a
// failed buffer (or empty geometry) logs "[Gizmo] buffer allocation failed for <name>", frees
// what was made and appends nothing.
bool BuildGizmoBuffers(render::VulkanContext& vk, const GizmoMesh& geometry,
                       std::vector<GizmoGpuMesh>& list, const std::string& name);
void DestroyGizmoMeshes(render::VulkanContext& vk, std::vector<GizmoGpuMesh>& list);

}  // namespace kt::session
