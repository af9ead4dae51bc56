#pragma once

// Decoder of mesh assets: compressed binary-LLSD blocks holding an optional skin and arrays of
// quantised submeshes. Mesh assets are uploaded by other users, so every byte is hostile: every
// length and count is checked against its block, inflation is capped, and indices are checked
// against their face.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "core/uuid.h"
#include "world/mesh_types.h"

namespace kt::avatar {

// A decoded mesh asset. `jointNames` are as they appear in the asset; the joints of rigged
// vertices index them (not the skeleton).
struct DecodedMesh {
    bool valid = false;
    bool rigged = false;
    std::vector<MeshFace> staticFaces;
    std::vector<RiggedMeshFace> riggedFaces;
    std::vector<std::string> jointNames;
    std::vector<glm::mat4> inverseBindMatrices;
    glm::mat4 bindShapeMatrix{1.0f};
};

}  // namespace kt::avatar

namespace kt {

// One vertex's influences as read from a Weights stream; -1 marks an empty slot.
struct VertexWeights {
    glm::ivec4 joints{-1};
    glm::vec4 weights{0.0f};
};

// Bounds on what one asset may make the decoder allocate.
inline constexpr size_t kMeshBlockInflateCap = size_t{64} << 20;   // per compressed block
inline constexpr size_t kMeshAssetInflateCap = size_t{256} << 20;  // all blocks of one asset
inline constexpr size_t kMeshMaxBlocks = 12;
// Rigged vertices index at most this many joints (the renderer's joint palette).
inline constexpr size_t kMeshJointPaletteSize = 160;
// Skin lists longer than this can never be indexed usefully; the rest is ignored.
inline constexpr size_t kMeshMaxSkinEntries = 1024;
// Nesting depth up to which binary LLSD values are skipped; deeper input ends the block.
inline constexpr int kMaxLlsdSkipDepth = 64;

// Decodes one mesh asset: the geometry block with the most vertices as static or rigged faces,
// plus the skin. Never throws; `assetId` only names the asset in the texture-coordinate
// diagnostics. Safe on two threads at once.
avatar::DecodedMesh DecodeMeshAsset(const uint8_t* data, size_t size, const Uuid& assetId);

// Reads a skin map of one inflated block into `mesh`. True when at least one of "joint_names",
// "inverse_bind_matrix" and "bind_shape_matrix" held an array.
bool ParseMeshSkinBlock(const uint8_t* data, size_t size, avatar::DecodedMesh& mesh);

// The influences of `vertexCount` vertices from a Weights stream; always `vertexCount` entries.
std::vector<VertexWeights> DecodeMeshWeights(const uint8_t* data, size_t size, size_t vertexCount);

// The position just past the binary-LLSD value at `pos`, never more than `size`. Values nested
// deeper than kMaxLlsdSkipDepth skip to `size`.
size_t SkipBinaryLlsdValue(const uint8_t* data, size_t pos, size_t size);

// True when KELTO_DIAG starts with "1"; read once per process.
bool IsMeshDiagEnabled();

// Empties "uvdiag.txt" in the logs folder.
bool ClearUvDiagFile();

}  // namespace kt
