#pragma once

// Vertex and face records of all generated and decoded geometry: prims, sculpts, grass, terrain,
// water, decoded mesh assets, picking and the renderer's vertex buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kt {

// Uploaded to vertex buffers as is with a stride of 52 bytes; the pipelines' vertex input
// descriptions rely on the offsets checked below.
struct MeshVertex {
    glm::vec3 position{0.0f};  // metres in the object's frame
    glm::vec3 normal{0.0f};    // not necessarily of unit length
    float layerBlend = 0.0f;   // the terrain's texture-layer coordinate; 0 from other producers
    glm::vec2 uv{0.0f};
    glm::vec4 color{1.0f};  // RGBA
};

static_assert(sizeof(MeshVertex) == 52, "MeshVertex must stay 52 tightly packed bytes");
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, layerBlend) == 24);
static_assert(offsetof(MeshVertex, uv) == 28);
static_assert(offsetof(MeshVertex, color) == 36);

// One numbered face: a triangle list into its own vertices. `face` is the face's number within
// its source (the prim face, or the index of the submesh in a mesh asset).
struct MeshFace {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    uint32_t face = 0;
};

// Vertex of skinned geometry, uploaded as is with a stride of 64 bytes; the rigged pipeline reads
// the joints as four 32-bit integers.
struct RiggedMeshVertex {
    glm::vec3 position{0.0f};  // bind-shape-transformed position
    glm::vec3 normal{0.0f};    // bind-shape normal matrix applied, not renormalised
    glm::vec2 uv{0.0f};
    glm::ivec4 joints{0};     // indices into the mesh's joint names; empty slots hold 0
    glm::vec4 weights{0.0f};  // empty slots hold 0
};

static_assert(sizeof(RiggedMeshVertex) == 64, "RiggedMeshVertex must stay 64 tightly packed bytes");
static_assert(offsetof(RiggedMeshVertex, normal) == 12);
static_assert(offsetof(RiggedMeshVertex, uv) == 24);
static_assert(offsetof(RiggedMeshVertex, joints) == 32);
static_assert(offsetof(RiggedMeshVertex, weights) == 48);

struct RiggedMeshFace {
    std::vector<RiggedMeshVertex> vertices;
    std::vector<uint32_t> indices;
    uint32_t face = 0;
};

}  // namespace kt
