#pragma once

// Resident memory by owner: what the GPU allocator holds, the uploaded textures and meshes, the
// scene's records, the CPU copies of decoded meshes, the interface's elements and the C heap,
// logged as one
// "Memory:" line after every 120th presented frame (the renderer's own frame line) so a
// benchmark reading the log can put them beside the process's resident size.

#include <cstdint>
#include <string>
#include <string_view>

namespace kt::app {

struct LoopState;

struct MemoryFigures {
    uint64_t frame = 0;  // the presented frame the figures were read after
    uint64_t gpuBlocks = 0;
    uint64_t gpuBlockBytes = 0;
    uint64_t gpuAllocations = 0;
    uint64_t gpuAllocationBytes = 0;
    uint64_t textures = 0;          // uploaded object textures
    uint64_t textureBytes = 0;      // their device memory, mip levels included
    uint64_t meshBytes = 0;         // vertex and index buffers of every mesh cache
    uint64_t decodedMeshBytes = 0;  // CPU copies of decoded mesh vertices and indices
    uint64_t sceneRecords = 0;      // object and avatar records
    uint64_t documentElements = 0;  // elements of every open interface document
    // The C library's allocator, every thread's heap together (a software GPU driver's own
    // records among them): bytes in use, bytes held free, and large blocks mapped on their own
    // (a software driver's device memory among them).
    uint64_t heapBytes = 0;
    uint64_t heapFreeBytes = 0;
    uint64_t heapMappedBytes = 0;

    bool operator==(const MemoryFigures&) const = default;
};

// The figures of the loop as it stands; a piece the loop lacks (no device, no interface) counts
// zero.
MemoryFigures CollectMemoryFigures(const LoopState& loop);

// "Memory: frame #N gpuBlocks=N gpuBlockBytes=N ... documentElements=N" without a newline.
std::string FormatMemoryLine(const MemoryFigures& figures);

// Reads a line FormatMemoryLine made (anything before "Memory: frame #" is skipped); false when
// the line is no such line or a figure is missing or not a number.
bool ParseMemoryLine(std::string_view line, MemoryFigures& out);

// Logs the line when the renderer's presented-frame count has reached a new multiple of 120
// since `presentedBefore` (the count before this frame).
void LogMemoryAfterFrameLine(const LoopState& loop, uint64_t presentedBefore);

}  // namespace kt::app
