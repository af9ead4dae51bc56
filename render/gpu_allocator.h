#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt::render {

// Where a resource's memory should live.
enum class MemoryUsage {
    GpuOnly,   // device-local, never touched by the CPU (images, depth buffers)
    CpuToGpu,  // host-visible, persistently mapped, written by the CPU and read by the GPU
};

// Memory types a resource may use, best first: only types in `typeBits` whose flags hold what
// `usage` requires, ordered by how many preferred flags they lack and unwanted flags they carry
// (ties keep the device's own order). Protected memory is never chosen. Empty when none fits.
std::vector<uint32_t> RankMemoryTypes(const VkPhysicalDeviceMemoryProperties& props,
                                      uint32_t typeBits, MemoryUsage usage);

// The first entry of RankMemoryTypes, or -1 when no type fits.
int ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& props, uint32_t typeBits,
                     MemoryUsage usage);

// A range to hand to vkFlushMappedMemoryRanges for `size` bytes at `offset` of a memory object
// of `memorySize` bytes: the start rounded down and the end rounded up to `atom`
// (nonCoherentAtomSize), the end clamped to the memory object's size, which Vulkan accepts as
// the last range of an object even when it is not a whole atom.
struct FlushRange {
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};
FlushRange AlignFlushRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atom,
                           VkDeviceSize memorySize);

struct GpuMemoryBlock;

// One sub-allocation handed out by GpuAllocator; owned by the allocator, released by
// DestroyBuffer / DestroyImage.
struct GpuAllocation {
    GpuMemoryBlock* block = nullptr;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    VkDeviceSize padding = 0;  // bytes before `offset` skipped to align it, freed with it
    bool isImage = false;
    std::string name;        // copied from the caller; listed in the statistics dump
    void* mapped = nullptr;  // host address when the block is mapped
    size_t slot = 0;         // its place in the block's list, so freeing it takes no search
};

// Totals over every block and allocation.
struct GpuAllocatorTotals {
    uint64_t blockCount = 0;
    uint64_t blockBytes = 0;
    uint64_t allocationCount = 0;
    uint64_t allocationBytes = 0;
};

// A small sub-allocator of device memory: large blocks per memory type, buffers and images in
// separate blocks (so buffer-image granularity never matters), first-fit inside a block with
// merging of neighbouring free ranges. Host-visible blocks stay mapped for their whole life.
// Main thread only, like every other Vulkan object of the viewer.
class GpuAllocator {
public:
    GpuAllocator();
    ~GpuAllocator();
    GpuAllocator(const GpuAllocator&) = delete;
    GpuAllocator& operator=(const GpuAllocator&) = delete;

    // Reads the device's memory table and limits. Always succeeds with valid handles; false when
    // a handle is null.
    bool Init(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t apiVersion);

    // Frees every block, live allocations included. Safe to call twice.
    void Shutdown();

    VkResult CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage, const char* name,
                          VkBuffer* buffer, GpuAllocation** allocation);
    void DestroyBuffer(VkBuffer buffer, GpuAllocation* allocation);

    VkResult CreateImage(const VkImageCreateInfo& info, MemoryUsage usage, const char* name,
                         VkImage* image, GpuAllocation** allocation);
    void DestroyImage(VkImage image, GpuAllocation* allocation);

    // Makes CPU writes to [offset, offset + size) of the allocation visible to the device; a
    // no-op on host-coherent memory.
    VkResult Flush(GpuAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    // JSON text of the totals, every memory type in use, its blocks and every live allocation
    // with its name.
    std::string BuildStatsString() const;

    GpuAllocatorTotals Totals() const;

    // Size of a normal block of a heap of `heapSize` bytes: 64 MiB, or an eighth of a heap of
    // 1 GiB or less. A resource larger than half a block gets a block of its own.
    static VkDeviceSize BlockSizeForHeap(VkDeviceSize heapSize);

private:
    VkResult Allocate(const VkMemoryRequirements& req, MemoryUsage usage, bool isImage,
                      const char* name, GpuAllocation** out);
    void Free(GpuAllocation* allocation);

    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    uint32_t apiVersion_ = 0;
    VkPhysicalDeviceMemoryProperties memoryProps_{};
    VkPhysicalDeviceProperties deviceProps_{};
    std::vector<std::unique_ptr<GpuMemoryBlock>> blocks_;
};

}  // namespace kt::render
