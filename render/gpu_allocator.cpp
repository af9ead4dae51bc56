/*
 * Hands out pieces of large Vulkan memory blocks to buffers and images, so that most resources
 * need no driver allocation of their own. A request ranks the memory types, tries the blocks of
 * the best type, opens a new block if none has room, and moves to the next type if the driver
 * refuses. Blocks own both their free list and their allocation records, and callers hold plain
 * pointers to those records. Init must come first, and Shutdown must run while the device still
 * exists. There is no locking, so callers must not use one allocator from several threads at once.
 */
#include "render/gpu_allocator.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace kt::render {

// One piece of device memory. Its free ranges and its allocations, each counted with its alignment
// padding, together cover the whole block without overlap; TakeRange and ReturnRange keep that
// true.
struct GpuMemoryBlock {
    struct FreeRange {
        VkDeviceSize offset;
        VkDeviceSize size;
    };

    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t typeIndex = 0;
    // Buffers and images get separate blocks, so the two kinds do not become neighbours in one
    // memory object and bufferImageGranularity between them need not be handled.
    bool forImages = false;
    bool dedicated = false;  // holds one resource larger than half a normal block
    VkDeviceSize size = 0;
    // Start of the whole block's mapping, or null for memory the host cannot see. Vulkan allows
    // only one mapping of a memory object at a time, so it is made per block and shared by its
    // allocations.
    void* mapped = nullptr;
    std::vector<FreeRange> freeRanges;  // sorted by offset, never touching each other
    // Owns the records handed to callers. Each record's slot is its index here, and Free relies on
    // that.
    std::vector<std::unique_ptr<GpuAllocation>> allocations;

    bool Empty() const { return allocations.empty(); }
};

namespace {

constexpr VkDeviceSize kMiB = 1024 * 1024;

// A type lacking a required flag is ruled out; a missing preferred flag or a present unwanted one
// only raises its cost.
struct UsageFlags {
    VkMemoryPropertyFlags required;
    VkMemoryPropertyFlags preferred;
    VkMemoryPropertyFlags unwanted;
};

// GpuOnly requires nothing, so it can still fall back to host memory when no device-local type is
// available. CpuToGpu must be host visible because its blocks are written through a mapping.
UsageFlags FlagsFor(MemoryUsage usage) {
    switch (usage) {
        case MemoryUsage::GpuOnly:
            return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
        case MemoryUsage::CpuToGpu:
            return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    }
    return {0, 0, 0};
}

// Rounds up to a multiple of `align`; false when the result does not fit in 64 bits.
bool AlignUp(VkDeviceSize value, VkDeviceSize align, VkDeviceSize* out) {
    // Covers an alignment of 0 as well, which would otherwise divide by zero below.
    if (align <= 1) {
        *out = value;
        return true;
    }
    VkDeviceSize rem = value % align;
    if (rem == 0) {
        *out = value;
        return true;
    }
    // Example: 100 aligned to 64 leaves 36 over, so 28 is added and the result is 128.
    VkDeviceSize add = align - rem;
    if (value > UINT64_MAX - add) return false;
    *out = value + add;
    return true;
}

// Writes to such memory reach the device only after an explicit flush, which is why Allocate
// aligns it more strictly and Flush acts on it alone.
bool IsNonCoherentHostMemory(VkMemoryPropertyFlags flags) {
    return (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
           !(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

// Takes `size` bytes aligned to `align` from the first free range that holds them; false when
// none does. The bytes skipped to align the start go with the allocation (`padding`) instead of
// staying behind as a sliver of free range: buffers of odd sizes made one after another would
// otherwise leave one sliver each, and every later allocation would search past them all.
bool TakeRange(GpuMemoryBlock& block, VkDeviceSize size, VkDeviceSize align, VkDeviceSize* out,
               VkDeviceSize* padding) {
    for (size_t i = 0; i < block.freeRanges.size(); ++i) {
        // A copy, since the list entry is overwritten or erased below.
        GpuMemoryBlock::FreeRange range = block.freeRanges[i];
        VkDeviceSize start = 0;
        if (!AlignUp(range.offset, align, &start)) continue;
        const VkDeviceSize skipped = start - range.offset;
        // The skipped bytes are compared first so that the subtraction cannot wrap. Example: range
        // {100, 200}, size 50 and alignment 64 start at 128 with 28 skipped, leaving {178, 122}.
        if (skipped > range.size || size > range.size - skipped) continue;
        const VkDeviceSize tail = range.size - skipped - size;
        if (tail > 0) {
            // The tail keeps the range's place in the list, so the order by offset still holds.
            block.freeRanges[i] = {start + size, tail};
        } else {
            block.freeRanges.erase(block.freeRanges.begin() + static_cast<std::ptrdiff_t>(i));
        }
        *out = start;
        *padding = skipped;
        return true;
    }
    return false;
}

// Returns [offset, offset + size) to the block's free list, merging with its neighbours.
void ReturnRange(GpuMemoryBlock& block, VkDeviceSize offset, VkDeviceSize size) {
    auto& ranges = block.freeRanges;
    // Finds the sorted position for the range. The range must not overlap a free one; the merging
    // below only looks for exact contact.
    auto it = std::lower_bound(
        ranges.begin(), ranges.end(), offset,
        [](const GpuMemoryBlock::FreeRange& r, VkDeviceSize o) { return r.offset < o; });
    it = ranges.insert(it, {offset, size});
    // The following range is merged first, because erasing it leaves the iterator to the new range
    // valid. Example: returning {64, 128} between {0, 64} and {192, 64} first gives {64, 192},
    // then {0, 256}.
    auto next = it + 1;
    if (next != ranges.end() && it->offset + it->size == next->offset) {
        it->size += next->size;
        ranges.erase(next);
    }
    if (it != ranges.begin()) {
        auto prev = it - 1;
        if (prev->offset + prev->size == it->offset) {
            prev->size += it->size;
            ranges.erase(it);
        }
    }
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative and
    // mistaken for control characters. They are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// The result is a complete JSON array: flags of 0 give [], and bits outside the table are left
// out.
std::string MemoryFlagList(VkMemoryPropertyFlags flags) {
    static const struct {
        VkMemoryPropertyFlags bit;
        const char* name;
    } kNames[] = {
        {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "DEVICE_LOCAL"},
        {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, "HOST_VISIBLE"},
        {VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, "HOST_COHERENT"},
        {VK_MEMORY_PROPERTY_HOST_CACHED_BIT, "HOST_CACHED"},
        {VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, "LAZILY_ALLOCATED"},
        {VK_MEMORY_PROPERTY_PROTECTED_BIT, "PROTECTED"},
    };
    std::string out = "[";
    bool first = true;
    for (const auto& n : kNames) {
        if (!(flags & n.bit)) continue;
        if (!first) out += ", ";
        out += '"';
        out += n.name;
        out += '"';
        first = false;
    }
    out += ']';
    return out;
}

}  // namespace

// Filters the types the resource accepts and sorts them by cost, cheapest first. For GpuOnly,
// plain device-local memory costs 0, device-local memory that is also host visible costs 1, and
// cached host memory costs 3: one missing flag and two unwanted ones.
std::vector<uint32_t> RankMemoryTypes(const VkPhysicalDeviceMemoryProperties& props,
                                      uint32_t typeBits, MemoryUsage usage) {
    const UsageFlags want = FlagsFor(usage);
    // Protected memory needs protected submissions and lazily allocated memory serves only
    // transient attachments, so neither suits general resources.
    constexpr VkMemoryPropertyFlags kNever =
        VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
    struct Candidate {
        uint32_t index;
        int cost;
    };
    std::vector<Candidate> candidates;
    const uint32_t count = std::min<uint32_t>(props.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    for (uint32_t i = 0; i < count; ++i) {
        // Bit i of the mask says whether the resource may live in memory type i.
        if (!(typeBits & (1u << i))) continue;
        const VkMemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
        if ((flags & want.required) != want.required) continue;
        if (flags & kNever) continue;
        int cost = std::popcount(want.preferred & ~flags) + std::popcount(flags & want.unwanted);
        candidates.push_back({i, cost});
    }
    // A stable sort keeps the driver's own order among equal costs; Vulkan has drivers list the
    // faster of otherwise equal types first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    std::vector<uint32_t> out;
    out.reserve(candidates.size());
    for (const auto& c : candidates) out.push_back(c.index);
    return out;
}

int ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& props, uint32_t typeBits,
                     MemoryUsage usage) {
    std::vector<uint32_t> ranked = RankMemoryTypes(props, typeBits, usage);
    // -1 means that no type fits, so the result must be checked before it is used as an index.
    return ranked.empty() ? -1 : static_cast<int>(ranked.front());
}

// Widens a range to whole atoms, as Vulkan asks for flushes. Example: offset 100, size 50, atom 64
// in a memory of 1024 covers 100 to 150 and becomes {64, 128}, that is 64 to 192.
FlushRange AlignFlushRange(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atom,
                           VkDeviceSize memorySize) {
    if (atom == 0) atom = 1;
    if (offset >= memorySize) return {memorySize, 0};
    // Clamped by subtraction, so offset + size below cannot overflow even for VK_WHOLE_SIZE.
    if (size > memorySize - offset) size = memorySize - offset;
    const VkDeviceSize start = offset - offset % atom;
    VkDeviceSize end = offset + size;
    // The end may stop short of a whole atom only at the end of the memory, which Vulkan permits.
    if (!AlignUp(end, atom, &end) || end > memorySize) end = memorySize;
    return {start, end - start};
}

// Small heaps use an eighth of their size so that one block does not claim too much: 256 MiB gives
// 32 MiB. Heaps above 1 GiB use 64 MiB. The minimum of 1 keeps the size from being zero.
VkDeviceSize GpuAllocator::BlockSizeForHeap(VkDeviceSize heapSize) {
    if (heapSize <= 1024 * kMiB) return std::max<VkDeviceSize>(heapSize / 8, 1);
    return 64 * kMiB;
}

GpuAllocator::GpuAllocator() = default;

// If Shutdown already ran there are no blocks left and no Vulkan call is made; otherwise the
// device must still be alive here.
GpuAllocator::~GpuAllocator() { Shutdown(); }

// Keeps the memory types and device limits, which stay fixed for a physical device, so Allocate
// need not query them again. The API version is used only in the statistics.
bool GpuAllocator::Init(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t apiVersion) {
    if (physicalDevice == VK_NULL_HANDLE || device == VK_NULL_HANDLE) return false;
    physicalDevice_ = physicalDevice;
    device_ = device;
    apiVersion_ = apiVersion;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProps_);
    vkGetPhysicalDeviceProperties(physicalDevice, &deviceProps_);
    return true;
}

// Releases all blocks even if allocations remain, so pointers handed out earlier are dead
// afterwards. Buffers and images are not destroyed here; their owners must do that first, because
// DestroyBuffer and DestroyImage do nothing once the device is cleared.
void GpuAllocator::Shutdown() {
    for (auto& block : blocks_) {
        if (block->mapped) vkUnmapMemory(device_, block->memory);
        vkFreeMemory(device_, block->memory, nullptr);
    }
    blocks_.clear();
    device_ = VK_NULL_HANDLE;
    physicalDevice_ = VK_NULL_HANDLE;
}

// On success the record written to out belongs to its block and stays valid until Free or
// Shutdown; on failure out is null. The error returned is the one from the last type tried.
VkResult GpuAllocator::Allocate(const VkMemoryRequirements& req, MemoryUsage usage, bool isImage,
                                const char* name, GpuAllocation** out) {
    *out = nullptr;
    if (device_ == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    if (req.size == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    const std::vector<uint32_t> ranked = RankMemoryTypes(memoryProps_, req.memoryTypeBits, usage);
    if (ranked.empty()) return VK_ERROR_FEATURE_NOT_PRESENT;

    VkResult last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Cheapest type first; a type whose heap is full leads on to the next one instead of failing
    // the request.
    for (uint32_t type : ranked) {
        const VkMemoryPropertyFlags flags = memoryProps_.memoryTypes[type].propertyFlags;
        VkDeviceSize align = std::max<VkDeviceSize>(req.alignment, 1);
        if (IsNonCoherentHostMemory(flags)) {
            // Starting each allocation on its own atom keeps two of them from sharing one, so the
            // rounded-out flush of one does not reach into its neighbour's bytes. Both values are
            // powers of two, so the larger satisfies both.
            align = std::max(align, deviceProps_.limits.nonCoherentAtomSize);
        }

        const uint32_t heap = memoryProps_.memoryTypes[type].heapIndex;
        const VkDeviceSize normal = BlockSizeForHeap(memoryProps_.memoryHeaps[heap].size);
        // With 64 MiB blocks, a request of 33 MiB gets a block of its own, while one of exactly 32
        // MiB still shares.
        const bool dedicated = req.size > normal / 2;

        GpuMemoryBlock* chosen = nullptr;
        VkDeviceSize offset = 0;
        VkDeviceSize padding = 0;
        for (auto& block : blocks_) {
            if (dedicated) break;
            // A block is shared only within the same memory type and kind. Dedicated blocks are
            // passed over, as they are exactly as large as their one resource.
            if (block->typeIndex != type || block->forImages != isImage || block->dedicated) {
                continue;
            }
            if (TakeRange(*block, req.size, align, &offset, &padding)) {
                chosen = block.get();
                break;
            }
        }

        if (!chosen) {
            auto block = std::make_unique<GpuMemoryBlock>();
            block->typeIndex = type;
            block->forImages = isImage;
            block->dedicated = dedicated;
            block->size = dedicated ? req.size : normal;
            VkMemoryAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            info.allocationSize = block->size;
            info.memoryTypeIndex = type;
            last = vkAllocateMemory(device_, &info, nullptr, &block->memory);
            // The driver gave no memory, so dropping the block object is enough before the next
            // type is tried.
            if (last != VK_SUCCESS) continue;
            // Mapped once for the life of the block, so allocations get their pointers without
            // further map calls.
            if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
                last = vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
                if (last != VK_SUCCESS) {
                    vkFreeMemory(device_, block->memory, nullptr);
                    continue;
                }
            }
            block->freeRanges.push_back({0, block->size});
            // Offset 0 suits any alignment and the block is at least as large as the request, so
            // the first take from a new block starts at 0 without padding.
            if (!TakeRange(*block, req.size, align, &offset, &padding)) {
                if (block->mapped) vkUnmapMemory(device_, block->memory);
                vkFreeMemory(device_, block->memory, nullptr);
                last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
                continue;
            }
            // The raw pointer stays good after the move and when the list grows, because the block
            // itself stays in place on the heap.
            chosen = block.get();
            blocks_.push_back(std::move(block));
        }

        auto allocation = std::make_unique<GpuAllocation>();
        allocation->block = chosen;
        allocation->offset = offset;
        allocation->size = req.size;
        allocation->padding = padding;
        allocation->isImage = isImage;
        if (name) allocation->name = name;
        if (chosen->mapped) allocation->mapped = static_cast<char*>(chosen->mapped) + offset;
        *out = allocation.get();
        // Set before the push, when the list's size is the index the record is about to get.
        allocation->slot = chosen->allocations.size();
        chosen->allocations.push_back(std::move(allocation));
        return VK_SUCCESS;
    }
    return last;
}

// Null is ignored. Any other pointer must still be alive, because its block and slot are read
// before anything is checked; afterwards the record is gone and must not be used.
void GpuAllocator::Free(GpuAllocation* allocation) {
    if (!allocation) return;
    GpuMemoryBlock* block = allocation->block;
    auto& list = block->allocations;
    const size_t slot = allocation->slot;
    // The slot must hold this very record; otherwise nothing is changed.
    if (slot >= list.size() || list[slot].get() != allocation) return;
    // The padding goes back with the bytes, or it would be lost to the block. Example: offset 128,
    // size 50 and padding 28 return the 78 bytes from 100 on. This must come before the record is
    // destroyed below.
    ReturnRange(*block, allocation->offset - allocation->padding,
                allocation->size + allocation->padding);
    // The last allocation takes the freed one's place: a region's thousands of small buffers
    // are freed in constant time each, not by searching the list.
    if (slot + 1 != list.size()) {
        list[slot] = std::move(list.back());
        list[slot]->slot = slot;
    }
    list.pop_back();
    if (!block->Empty()) return;

    // One empty normal block per memory type and kind stays for the next resource, so a
    // create/destroy cycle does not go to the driver each time.
    bool keep = !block->dedicated;
    if (keep) {
        // Looks for another block of the same type and kind that is already empty and serves as
        // the spare; if there is one, this block goes back to the driver.
        for (const auto& other : blocks_) {
            if (other.get() != block && other->Empty() && !other->dedicated &&
                other->typeIndex == block->typeIndex && other->forImages == block->forImages) {
                keep = false;
                break;
            }
        }
    }
    if (keep) return;
    if (block->mapped) vkUnmapMemory(device_, block->memory);
    vkFreeMemory(device_, block->memory, nullptr);
    blocks_.erase(std::find_if(blocks_.begin(), blocks_.end(),
                               [&](const auto& b) { return b.get() == block; }));
}

// Creates the buffer first, because only the finished handle tells its memory needs, then
// allocates and binds. Either both outputs are set or both are null.
VkResult GpuAllocator::CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage,
                                    const char* name, VkBuffer* buffer,
                                    GpuAllocation** allocation) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (device_ == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult r = vkCreateBuffer(device_, &info, nullptr, buffer);
    if (r != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return r;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device_, *buffer, &req);
    r = Allocate(req, usage, false, name, allocation);
    if (r == VK_SUCCESS) {
        // The offset within the block is what ties the buffer to its own share of the memory.
        r = vkBindBufferMemory(device_, *buffer, (*allocation)->block->memory,
                               (*allocation)->offset);
    }
    if (r != VK_SUCCESS) {
        // Allocate leaves the pointer null when it fails, which Free ignores; after a failed bind
        // this gives the range back.
        Free(*allocation);
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return r;
}

// Either argument may be null. The device must have finished using the buffer, since its bytes can
// go to another resource at once.
void GpuAllocator::DestroyBuffer(VkBuffer buffer, GpuAllocation* allocation) {
    // After Shutdown the record is already freed, so this returns before Free could read it.
    if (device_ == VK_NULL_HANDLE) return;
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device_, buffer, nullptr);
    Free(allocation);
}

// The same steps and guarantees as CreateBuffer, but the memory comes from image blocks.
VkResult GpuAllocator::CreateImage(const VkImageCreateInfo& info, MemoryUsage usage,
                                   const char* name, VkImage* image, GpuAllocation** allocation) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    if (device_ == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult r = vkCreateImage(device_, &info, nullptr, image);
    if (r != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return r;
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(device_, *image, &req);
    r = Allocate(req, usage, true, name, allocation);
    if (r == VK_SUCCESS) {
        r = vkBindImageMemory(device_, *image, (*allocation)->block->memory, (*allocation)->offset);
    }
    if (r != VK_SUCCESS) {
        Free(*allocation);
        vkDestroyImage(device_, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return r;
}

// As for buffers, pending device work on the image must be finished first, and calls after
// Shutdown do nothing.
void GpuAllocator::DestroyImage(VkImage image, GpuAllocation* allocation) {
    if (device_ == VK_NULL_HANDLE) return;
    if (image != VK_NULL_HANDLE) vkDestroyImage(device_, image, nullptr);
    Free(allocation);
}

// The offset counts from the start of the allocation, not of the block. Coherent memory, memory
// the host cannot see and offsets past the end all report success without a driver call.
VkResult GpuAllocator::Flush(GpuAllocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    if (!allocation || device_ == VK_NULL_HANDLE) return VK_SUCCESS;
    const GpuMemoryBlock* block = allocation->block;
    const VkMemoryPropertyFlags flags = memoryProps_.memoryTypes[block->typeIndex].propertyFlags;
    if (!IsNonCoherentHostMemory(flags)) return VK_SUCCESS;
    if (offset >= allocation->size) return VK_SUCCESS;
    // VK_WHOLE_SIZE means the rest of the allocation here. Comparing with what remains avoids
    // adding offset and size, which could overflow.
    if (size == VK_WHOLE_SIZE || size > allocation->size - offset) size = allocation->size - offset;
    // Moves the range to block offsets, as the driver expects, and limits it to the block's
    // memory.
    const FlushRange range = AlignFlushRange(allocation->offset + offset, size,
                                             deviceProps_.limits.nonCoherentAtomSize, block->size);
    VkMappedMemoryRange mapped{};
    mapped.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    mapped.memory = block->memory;
    mapped.offset = range.offset;
    mapped.size = range.size;
    return vkFlushMappedMemoryRanges(device_, 1, &mapped);
}

// Counted afresh on each call. Allocation bytes are the requested sizes without padding, so
// padding shows up only in the block bytes.
GpuAllocatorTotals GpuAllocator::Totals() const {
    GpuAllocatorTotals t;
    for (const auto& block : blocks_) {
        ++t.blockCount;
        t.blockBytes += block->size;
        for (const auto& a : block->allocations) {
            ++t.allocationCount;
            t.allocationBytes += a->size;
        }
    }
    return t;
}

// Writes the JSON by hand, with a first-item flag at each level that places the commas.
// UnusedBytes is block bytes minus allocation bytes and so includes alignment padding as well as
// free ranges.
std::string GpuAllocator::BuildStatsString() const {
    const GpuAllocatorTotals totals = Totals();
    auto num = [](uint64_t v) { return std::to_string(v); };
    std::string out = "{\n  \"General\": {\n    \"GPU\": ";
    AppendJsonString(out, deviceProps_.deviceName);
    out += ",\n    \"apiVersion\": \"" + num(VK_API_VERSION_MAJOR(apiVersion_)) + "." +
           num(VK_API_VERSION_MINOR(apiVersion_)) + "." + num(VK_API_VERSION_PATCH(apiVersion_)) +
           "\",\n    \"memoryHeapCount\": " + num(memoryProps_.memoryHeapCount) +
           ",\n    \"memoryTypeCount\": " + num(memoryProps_.memoryTypeCount) + "\n  },\n";
    out += "  \"Total\": {\n    \"BlockCount\": " + num(totals.blockCount) +
           ",\n    \"BlockBytes\": " + num(totals.blockBytes) +
           ",\n    \"AllocationCount\": " + num(totals.allocationCount) +
           ",\n    \"AllocationBytes\": " + num(totals.allocationBytes) +
           ",\n    \"UnusedBytes\": " + num(totals.blockBytes - totals.allocationBytes) +
           "\n  },\n  \"MemoryTypes\": [";

    bool firstType = true;
    // Types without any block are listed too, with an empty array, so the list's positions match
    // the memory type indices.
    for (uint32_t type = 0; type < memoryProps_.memoryTypeCount; ++type) {
        out += firstType ? "\n" : ",\n";
        firstType = false;
        out +=
            "    {\n      \"Index\": " + num(type) +
            ",\n      \"HeapIndex\": " + num(memoryProps_.memoryTypes[type].heapIndex) +
            ",\n      \"Flags\": " + MemoryFlagList(memoryProps_.memoryTypes[type].propertyFlags) +
            ",\n      \"Blocks\": [";
        bool firstBlock = true;
        for (const auto& block : blocks_) {
            if (block->typeIndex != type) continue;
            out += firstBlock ? "\n" : ",\n";
            firstBlock = false;
            out += "        {\n          \"Kind\": \"";
            out += block->forImages ? "images" : "buffers";
            out += "\",\n          \"Dedicated\": ";
            out += block->dedicated ? "true" : "false";
            out += ",\n          \"Size\": " + num(block->size) + ",\n          \"Allocations\": [";
            // Free moves the last record into the gap it leaves, so the list is in no fixed order;
            // the pointers are sorted by offset without touching the block, whose slots must stay
            // as they are.
            std::vector<const GpuAllocation*> sorted;
            for (const auto& a : block->allocations) sorted.push_back(a.get());
            std::sort(sorted.begin(), sorted.end(),
                      [](const GpuAllocation* a, const GpuAllocation* b) {
                          return a->offset < b->offset;
                      });
            bool firstAlloc = true;
            for (const GpuAllocation* a : sorted) {
                out += firstAlloc ? "\n" : ",\n";
                firstAlloc = false;
                out += "            {\"Offset\": " + num(a->offset) +
                       ", \"Size\": " + num(a->size) + ", \"Type\": \"";
                out += a->isImage ? "IMAGE" : "BUFFER";
                out += "\", \"Name\": ";
                // Unnamed allocations are written as a JSON null, not as an empty string.
                if (a->name.empty()) {
                    out += "null";
                } else {
                    AppendJsonString(out, a->name);
                }
                out += "}";
            }
            // An empty list closes on the same line as [], a filled one on a line of its own.
            out += firstAlloc ? "]\n        }" : "\n          ]\n        }";
        }
        out += firstBlock ? "]\n    }" : "\n      ]\n    }";
    }
    out += firstType ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace kt::render
