/*
 * Gathers counts and byte sizes from the GPU allocator, the loop's caches, the scene, the C heap
 * and the interface documents into one MemoryFigures, then writes them as a line of text or reads
 * such a line back. LogMemoryAfterFrameLine runs after a frame with the count taken before it, and
 * collects and prints only when that frame crossed a logging multiple. FormatMemoryLine and
 * ParseMemoryLine walk the same field table, so names and order agree on both sides. Collecting
 * only reads the loop and changes nothing in it.
 */
#include "app/memory_report.h"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "app/graphics.h"
#include "app/main_loop.h"
#include "render/vulkan_context.h"
#include "rml/context.h"
#include "rml/element_document.h"
#include "session/session_state.h"
#include "ui/ui_manager.h"

namespace kt::app {

namespace {

// The figures in the order the line lists them, with their names.
struct Field {
    const char* name;
    uint64_t MemoryFigures::*member;
};
// This table is the line's format. A figure without an entry is neither written nor parsed, and a
// changed name or order makes lines logged earlier fail to parse. The frame number is absent
// because it follows the prefix directly, without a name.
constexpr Field kFields[] = {
    {"gpuBlocks", &MemoryFigures::gpuBlocks},
    {"gpuBlockBytes", &MemoryFigures::gpuBlockBytes},
    {"gpuAllocations", &MemoryFigures::gpuAllocations},
    {"gpuAllocationBytes", &MemoryFigures::gpuAllocationBytes},
    {"textures", &MemoryFigures::textures},
    {"textureBytes", &MemoryFigures::textureBytes},
    {"meshBytes", &MemoryFigures::meshBytes},
    {"decodedMeshBytes", &MemoryFigures::decodedMeshBytes},
    {"sceneRecords", &MemoryFigures::sceneRecords},
    {"documentElements", &MemoryFigures::documentElements},
    {"heapBytes", &MemoryFigures::heapBytes},
    {"heapFreeBytes", &MemoryFigures::heapFreeBytes},
    {"heapMappedBytes", &MemoryFigures::heapMappedBytes},
};
constexpr std::string_view kPrefix = "Memory: frame #";

uint64_t AllocationBytes(const render::GpuAllocation* allocation) {
    return allocation ? allocation->size : 0;
}

uint64_t BufferBytes(const render::Buffer& buffer) { return AllocationBytes(buffer.allocation); }

template <typename Face>
uint64_t FaceBytes(const Face& face) {
    return BufferBytes(face.vertexBuffer) + BufferBytes(face.indexBuffer);
}

// The rigged meshes' buffers, face by face.
template <typename Map>
uint64_t RiggedBytes(const Map& cache) {
    uint64_t bytes = 0;
    for (const auto& [key, mesh] : cache) {
        for (const auto& face : mesh.faces) bytes += FaceBytes(face);
    }
    return bytes;
}

// The geometry of mesh entries, each once however many entries share it.
template <typename Map>
uint64_t EntryBytes(const Map& cache, std::unordered_set<const session::GpuGeometry*>& counted) {
    uint64_t bytes = 0;
    for (const auto& [key, entry] : cache) {
        // The caller passes one set through several caches, so geometry shared between two caches
        // is still added once. insert().second is false for a pointer already seen, and entries
        // without geometry add nothing.
        if (entry.geometry && counted.insert(entry.geometry.get()).second) {
            bytes += FaceBytes(*entry.geometry);
        }
    }
    return bytes;
}

template <typename Face>
uint64_t DecodedFaceBytes(const std::vector<Face>& faces) {
    uint64_t bytes = 0;
    for (const Face& face : faces) {
        // sizeof does not evaluate its operand, so vertices[0] is fine for an empty face. Sizes
        // are used, not capacities: 6 indices count as 6 * 4 = 24 bytes, whatever the vector has
        // reserved.
        bytes += face.vertices.size() * sizeof(face.vertices[0]) +
                 face.indices.size() * sizeof(uint32_t);
    }
    return bytes;
}

uint64_t CountElements(const Rml::Element& element) {
    // Starts at 1 for the element itself, so a document with two childless children counts 3.
    uint64_t count = 1;
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        if (const Rml::Element* child = element.GetChild(i)) count += CountElements(*child);
    }
    return count;
}

}  // namespace

MemoryFigures CollectMemoryFigures(const LoopState& loop) {
    MemoryFigures f;
    if (loop.graphics) {
        f.frame = loop.graphics->renderer.presentedFrames;
        if (const render::GpuAllocator* allocator = loop.graphics->ctx.allocator) {
            const render::GpuAllocatorTotals totals = allocator->Totals();
            f.gpuBlocks = totals.blockCount;
            f.gpuBlockBytes = totals.blockBytes;
            f.gpuAllocations = totals.allocationCount;
            f.gpuAllocationBytes = totals.allocationBytes;
        }
    }
    const SceneGpuCaches& caches = loop.caches;
    f.textures = caches.textureCache.size();
    for (const auto& [id, entry] : caches.textureCache)
        f.textureBytes += AllocationBytes(entry.texture.allocation);
    const session::ObjectGpuCaches& objects = loop.session.objectCaches;
    std::unordered_set<const session::GpuGeometry*> counted;
    // The operands may be evaluated in any order. The sum stays the same, because shared geometry
    // is counted by whichever call meets it first and skipped by the others.
    f.meshBytes = EntryBytes(caches.staticMeshCache, counted) +
                  RiggedBytes(caches.riggedMeshCache) + EntryBytes(objects.primMeshCache, counted) +
                  EntryBytes(objects.meshObjectCache, counted) +
                  EntryBytes(objects.sculptMeshCache, counted);
    for (const auto& [id, mesh] : caches.decodedMeshes) {
        f.decodedMeshBytes +=
            DecodedFaceBytes(mesh.staticFaces) + DecodedFaceBytes(mesh.riggedFaces);
    }
    f.sceneRecords = loop.session.scene.objects.size() + loop.session.scene.avatars.size();
    // mallinfo2 reports size_t values, where the older mallinfo has int fields that wrap on large
    // heaps.
    const struct mallinfo2 heap = ::mallinfo2();
    f.heapBytes = heap.uordblks;
    f.heapFreeBytes = heap.fordblks;
    f.heapMappedBytes = heap.hblkhd;
    if (loop.ui) {
        if (const Rml::Context* context = loop.ui->GetContext()) {
            for (int i = 0; i < context->GetNumDocuments(); ++i) {
                if (const Rml::ElementDocument* document = context->GetDocument(i))
                    f.documentElements += CountElements(*document);
            }
        }
    }
    return f;
}

std::string FormatMemoryLine(const MemoryFigures& figures) {
    std::string line(kPrefix);
    line += std::to_string(figures.frame);
    for (const Field& field : kFields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += std::to_string(figures.*field.member);
    }
    return line;
}

bool ParseMemoryLine(std::string_view line, MemoryFigures& out) {
    const size_t at = line.find(kPrefix);
    if (at == std::string_view::npos) return false;
    const char* p = line.data() + at + kPrefix.size();
    const char* end = line.data() + line.size();
    MemoryFigures f;
    // from_chars accepts no leading space or sign here, and reports a number too large for 64 bits
    // as an error, which also rejects the line.
    auto [next, ec] = std::from_chars(p, end, f.frame);
    if (ec != std::errc() || next == p) return false;
    p = next;
    for (const Field& field : kFields) {
        const std::string_view name(field.name);
        // The length test comes first so that the later reads stay inside the line. The 2 stands
        // for the leading space and the '=': " textures=" needs 8 + 2 = 10 characters, with the
        // '=' at p[9].
        if (end - p < static_cast<std::ptrdiff_t>(name.size() + 2) || *p != ' ' ||
            std::string_view(p + 1, name.size()) != name || p[name.size() + 1] != '=')
            return false;
        p += name.size() + 2;
        const auto [after, error] = std::from_chars(p, end, f.*field.member);
        if (error != std::errc() || after == p) return false;
        p = after;
    }
    // Written only once every figure has been read, so a rejected line leaves the caller's figures
    // untouched. Text after the last figure is not examined.
    out = f;
    return true;
}

void LogMemoryAfterFrameLine(const LoopState& loop, uint64_t presentedBefore) {
    if (!loop.graphics) return;
    constexpr uint64_t every = render::Renderer::kFrameLogEvery;
    const uint64_t presented = loop.graphics->renderer.presentedFrames;
    // Compares whole multiples instead of testing a remainder, so a frame that presented nothing
    // does not repeat the line. With a step of 120, going from 119 to 120 gives 0 and 1 and logs,
    // while 120 to 121 gives 1 and 1 and does not.
    if (presented / every == presentedBefore / every) return;
    std::printf("%s\n", FormatMemoryLine(CollectMemoryFigures(loop)).c_str());
}

}  // namespace kt::app
