#include "render/gpu_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>

#include "render/buffer.h"
#include "render/texture.h"
#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags kLazy = VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
constexpr VkMemoryPropertyFlags kProtected = VK_MEMORY_PROPERTY_PROTECTED_BIT;

VkPhysicalDeviceMemoryProperties Table(std::initializer_list<VkMemoryPropertyFlags> types) {
    VkPhysicalDeviceMemoryProperties props{};
    props.memoryHeapCount = 1;
    props.memoryHeaps[0].size = 8ull << 30;
    for (VkMemoryPropertyFlags flags : types) {
        props.memoryTypes[props.memoryTypeCount].propertyFlags = flags;
        props.memoryTypes[props.memoryTypeCount].heapIndex = 0;
        ++props.memoryTypeCount;
    }
    return props;
}

struct TypeCase {
    const char* what;
    VkPhysicalDeviceMemoryProperties table;
    uint32_t typeBits;
    MemoryUsage usage;
    int expected;
};

TEST(GpuAllocatorTypeChoice, PicksTheBestAllowedType) {
    // A discrete GPU: device memory, plain host memory, a small device-local window the host
    // can write, and cached host memory.
    const auto discrete = Table({kLocal, kVisible | kCoherent, kLocal | kVisible | kCoherent,
                                 kVisible | kCoherent | kCached});
    // A unified-memory GPU with one all-purpose type (the software driver is like this).
    const auto unified = Table({kLocal | kVisible | kCoherent | kCached});
    const auto lazyFirst = Table({kLocal | kLazy, kLocal, kVisible | kCoherent});
    const auto protectedOnly = Table({kLocal | kProtected, kVisible | kCoherent});
    const TypeCase cases[] = {
        {"discrete, image memory", discrete, 0xF, MemoryUsage::GpuOnly, 0},
        {"discrete, upload memory prefers device-local host memory", discrete, 0xF,
         MemoryUsage::CpuToGpu, 2},
        {"discrete, upload memory without the device-local window", discrete, 0xB,
         MemoryUsage::CpuToGpu, 1},
        {"discrete, image memory when only host types are allowed", discrete, 0xA,
         MemoryUsage::GpuOnly, 1},
        {"discrete, upload memory never from device-only types", discrete, 0x1,
         MemoryUsage::CpuToGpu, -1},
        {"no type allowed at all", discrete, 0x0, MemoryUsage::GpuOnly, -1},
        {"unified, image memory", unified, 0x1, MemoryUsage::GpuOnly, 0},
        {"unified, upload memory", unified, 0x1, MemoryUsage::CpuToGpu, 0},
        {"lazily allocated memory is skipped", lazyFirst, 0x7, MemoryUsage::GpuOnly, 1},
        {"protected memory is skipped", protectedOnly, 0x3, MemoryUsage::GpuOnly, 1},
        {"bits beyond the table are ignored", unified, 0xFFFFFFFE, MemoryUsage::GpuOnly, -1},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(ChooseMemoryType(c.table, c.typeBits, c.usage), c.expected) << c.what;
    }
}

TEST(GpuAllocatorTypeChoice, RanksFallbacksAfterTheBest) {
    const auto discrete = Table({kLocal, kVisible | kCoherent, kLocal | kVisible | kCoherent,
                                 kVisible | kCoherent | kCached});
    EXPECT_EQ(RankMemoryTypes(discrete, 0xF, MemoryUsage::CpuToGpu),
              (std::vector<uint32_t>{2, 1, 3}));
    EXPECT_EQ(RankMemoryTypes(discrete, 0xF, MemoryUsage::GpuOnly),
              (std::vector<uint32_t>{0, 2, 1, 3}));
}

TEST(GpuAllocatorFlush, RoundsToTheAtomAndClampsToTheMemory) {
    struct Case {
        VkDeviceSize offset, size, atom, memory;
        VkDeviceSize wantOffset, wantSize;
    };
    const Case cases[] = {
        {0, 64, 64, 4096, 0, 64},          // already whole atoms
        {10, 20, 64, 4096, 0, 64},         // inside one atom
        {60, 10, 64, 4096, 0, 128},        // straddles two atoms
        {128, 1, 256, 4096, 0, 256},       // start rounded down to the atom
        {4000, 96, 64, 4096, 3968, 128},   // ends exactly at the memory's end
        {4097, 2, 64, 4100, 4096, 4},      // last atom cut short by the memory's size
        {100, 50, 1, 4096, 100, 50},       // coherent-style atom of 1
        {100, 50, 0, 4096, 100, 50},       // an atom of 0 counts as 1
        {4000, 500, 64, 4096, 3968, 128},  // a range past the end is cut at the end
        {5000, 10, 64, 4096, 4096, 0},     // a range wholly past the end is empty
    };
    for (const Case& c : cases) {
        const FlushRange r = AlignFlushRange(c.offset, c.size, c.atom, c.memory);
        EXPECT_EQ(r.offset, c.wantOffset) << c.offset << "+" << c.size << " atom " << c.atom;
        EXPECT_EQ(r.size, c.wantSize) << c.offset << "+" << c.size << " atom " << c.atom;
    }
}

TEST(GpuAllocatorBlocks, BlockSizeFollowsTheHeap) {
    EXPECT_EQ(GpuAllocator::BlockSizeForHeap(8ull << 30), 64ull << 20);
    EXPECT_EQ(GpuAllocator::BlockSizeForHeap(1ull << 30), 128ull << 20);
    EXPECT_EQ(GpuAllocator::BlockSizeForHeap(256ull << 20), 32ull << 20);
}

using GpuAllocatorDevice = testing::GpuTest;

// Sub-allocations in one block never overlap, respect the alignment the driver asks for, and
// freed ranges are merged and reused.
TEST_F(GpuAllocatorDevice, SubAllocationsDoNotOverlapAndAreReused) {
    ASSERT_TRUE(ready);
    std::mt19937 rng(7);
    std::vector<Buffer> buffers(120);
    for (size_t i = 0; i < buffers.size(); ++i) {
        const VkDeviceSize size = 16 + rng() % 20000;
        ASSERT_TRUE(buffers[i].Create(ctx, size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    }
    auto checkNoOverlap = [&]() {
        std::map<GpuMemoryBlock*, std::vector<std::pair<VkDeviceSize, VkDeviceSize>>> ranges;
        for (const Buffer& b : buffers) {
            if (!b.allocation) continue;
            VkMemoryRequirements req{};
            vkGetBufferMemoryRequirements(ctx.device, b.buffer, &req);
            EXPECT_EQ(b.allocation->offset % req.alignment, 0u);
            EXPECT_GE(b.allocation->size, req.size);
            ranges[b.allocation->block].push_back({b.allocation->offset, b.allocation->size});
        }
        for (auto& [block, list] : ranges) {
            std::sort(list.begin(), list.end());
            for (size_t i = 1; i < list.size(); ++i) {
                EXPECT_LE(list[i - 1].first + list[i - 1].second, list[i].first);
            }
        }
    };
    checkNoOverlap();
    // Every buffer keeps its own bytes.
    for (size_t i = 0; i < buffers.size(); ++i) {
        const uint32_t tag = static_cast<uint32_t>(i) * 2654435761u;
        ASSERT_EQ(buffers[i].Upload(&tag, 4, 0), VK_SUCCESS);
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, buffers[i].mapped, 4);
        EXPECT_EQ(tag, static_cast<uint32_t>(i) * 2654435761u);
    }

    const GpuAllocatorTotals full = ctx.allocator->Totals();
    for (size_t i = 0; i < buffers.size(); i += 2) buffers[i].Destroy(ctx);
    for (size_t i = 0; i < buffers.size(); i += 2) {
        ASSERT_TRUE(buffers[i].Create(ctx, 16 + rng() % 20000, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    }
    checkNoOverlap();
    // The freed holes were refilled: no new block was needed.
    EXPECT_EQ(ctx.allocator->Totals().blockCount, full.blockCount);

    for (Buffer& b : buffers) b.Destroy(ctx);
    const GpuAllocatorTotals empty = ctx.allocator->Totals();
    EXPECT_EQ(empty.allocationCount, 0u);
    EXPECT_EQ(empty.allocationBytes, 0u);
    EXPECT_LE(empty.blockCount, 1u);  // one empty block is kept for the next buffer
}

// A fresh allocator on the test's device: its first block starts empty, so placements are known.
struct FreshAllocator {
    explicit FreshAllocator(VulkanContext& ctx) : ctx(ctx) {
        EXPECT_TRUE(allocator.Init(ctx.physicalDevice, ctx.device, ctx.apiVersion));
    }
    ~FreshAllocator() {
        for (auto& [buffer, allocation] : made) allocator.DestroyBuffer(buffer, allocation);
        allocator.Shutdown();
    }
    // A host-visible buffer of `size` bytes; null when it could not be made.
    GpuAllocation* Make(VkDeviceSize size, VkBufferUsageFlags usage,
                        VkMemoryRequirements* requirements = nullptr) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkBuffer buffer = VK_NULL_HANDLE;
        GpuAllocation* allocation = nullptr;
        if (allocator.CreateBuffer(info, MemoryUsage::CpuToGpu, "test", &buffer, &allocation) !=
            VK_SUCCESS) {
            return nullptr;
        }
        if (requirements != nullptr)
            vkGetBufferMemoryRequirements(ctx.device, buffer, requirements);
        made.emplace_back(buffer, allocation);
        return allocation;
    }
    void Drop(GpuAllocation* allocation) {
        for (auto it = made.begin(); it != made.end(); ++it) {
            if (it->second != allocation) continue;
            allocator.DestroyBuffer(it->first, it->second);
            made.erase(it);
            return;
        }
    }
    VulkanContext& ctx;
    GpuAllocator allocator;
    std::vector<std::pair<VkBuffer, GpuAllocation*>> made;
};

// A freed range merges with the free range right after it: with B freed first and then A, the
// two make one hole in which a buffer of both their sizes fits at A's place.
TEST_F(GpuAllocatorDevice, FreedRangeMergesWithTheFreeRangeAfterIt) {
    ASSERT_TRUE(ready);
    FreshAllocator fresh(ctx);
    GpuAllocation* a = fresh.Make(4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    GpuAllocation* b = fresh.Make(4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    GpuAllocation* c = fresh.Make(4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    ASSERT_TRUE(a && b && c);
    ASSERT_EQ(b->block, a->block);
    ASSERT_EQ(b->offset, a->offset + 4096);  // laid out one after another
    ASSERT_EQ(c->offset, b->offset + 4096);
    const VkDeviceSize aOffset = a->offset;
    fresh.Drop(b);
    fresh.Drop(a);
    GpuAllocation* both = fresh.Make(8192, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->block, c->block);
    EXPECT_EQ(both->offset, aOffset);
}

// After a buffer of an odd size, one that needs a larger alignment is padded to it: its offset
// is aligned and it starts at the first aligned offset past the end of the one before.
TEST_F(GpuAllocatorDevice, LargerAlignmentAfterAnOddSizeIsPadded) {
    ASSERT_TRUE(ready);
    FreshAllocator fresh(ctx);
    VkMemoryRequirements oddReq{};
    GpuAllocation* odd = fresh.Make(1001, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &oddReq);
    ASSERT_NE(odd, nullptr);
    VkDeviceSize end = odd->offset + odd->size;
    for (const VkBufferUsageFlags usage :
         {VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT),
          VkBufferUsageFlags(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT),
          VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT)}) {
        VkMemoryRequirements req{};
        GpuAllocation* next = fresh.Make(64, usage, &req);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->offset % req.alignment, 0u) << usage;
        ASSERT_EQ(next->block, odd->block);
        // First fit in a fresh block: right after the previous buffer, rounded up.
        EXPECT_EQ(next->offset, (end + req.alignment - 1) / req.alignment * req.alignment) << usage;
        end = next->offset + next->size;
    }
    EXPECT_EQ(odd->offset % oddReq.alignment, 0u);
    EXPECT_GE(odd->size, 1001u);
}

// The bytes skipped to align a buffer belong to it: freed with it, they merge back, so after
// every buffer is gone one buffer as large as all of them together fits where the first was.
TEST_F(GpuAllocatorDevice, AlignmentPaddingIsFreedWithItsBuffer) {
    ASSERT_TRUE(ready);
    FreshAllocator fresh(ctx);
    std::vector<GpuAllocation*> made;
    for (int i = 0; i < 50; ++i) {
        GpuAllocation* odd = fresh.Make(1001, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        GpuAllocation* aligned = fresh.Make(64, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        ASSERT_TRUE(odd && aligned);
        made.push_back(odd);
        made.push_back(aligned);
    }
    const GpuMemoryBlock* block = made.front()->block;
    const VkDeviceSize first = made.front()->offset;
    const VkDeviceSize end = made.back()->offset + made.back()->size;
    for (GpuAllocation* a : made) ASSERT_EQ(a->block, block);
    for (GpuAllocation* a : made) fresh.Drop(a);
    GpuAllocation* whole = fresh.Make(end - first, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->block, block);
    EXPECT_EQ(whole->offset, first);
}

TEST_F(GpuAllocatorDevice, LargeResourcesGetTheirOwnBlockFreedWithThem) {
    ASSERT_TRUE(ready);
    Buffer small;
    ASSERT_TRUE(small.Create(ctx, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
    const uint64_t before = ctx.allocator->Totals().blockCount;
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(ctx.physicalDevice, &props);
    const VkDeviceSize normal = GpuAllocator::BlockSizeForHeap(props.memoryHeaps[0].size);
    Buffer big;
    ASSERT_TRUE(big.Create(ctx, normal / 2 + 4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    EXPECT_EQ(ctx.allocator->Totals().blockCount, before + 1);
    EXPECT_EQ(big.allocation->offset, 0u);
    big.Destroy(ctx);
    EXPECT_EQ(ctx.allocator->Totals().blockCount, before);
    small.Destroy(ctx);
}

TEST_F(GpuAllocatorDevice, BuffersAndImagesLiveInSeparateBlocks) {
    ASSERT_TRUE(ready);
    Buffer buffer;
    ASSERT_TRUE(buffer.Create(ctx, 1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    const uint8_t pixel[4] = {1, 2, 3, 4};
    Texture texture;
    ASSERT_TRUE(texture.CreateFromRGBA8(ctx, pixel, 1, 1, "OnePixel"));
    EXPECT_NE(buffer.allocation->block, texture.allocation->block);
    EXPECT_TRUE(texture.allocation->isImage);
    EXPECT_FALSE(buffer.allocation->isImage);
    texture.Destroy(ctx);
    buffer.Destroy(ctx);
}

TEST_F(GpuAllocatorDevice, StatisticsListLiveAllocationsByName) {
    ASSERT_TRUE(ready);
    const uint8_t pixels[16] = {};
    Texture named;
    ASSERT_TRUE(named.CreateFromRGBA8(ctx, pixels, 2, 2, "Water\"Normal\\1"));
    Buffer unnamed;
    ASSERT_TRUE(unnamed.Create(ctx, 100, VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    const std::string live = ctx.allocator->BuildStatsString();
    EXPECT_NE(live.find("\"Name\": \"Water\\\"Normal\\\\1\""), std::string::npos) << live;
    EXPECT_NE(live.find("\"AllocationCount\": 2,"), std::string::npos) << live;
    EXPECT_NE(live.find("\"Type\": \"IMAGE\""), std::string::npos);
    EXPECT_NE(live.find("\"Type\": \"BUFFER\", \"Name\": null"), std::string::npos) << live;

    named.Destroy(ctx);
    unnamed.Destroy(ctx);
    const std::string after = ctx.allocator->BuildStatsString();
    EXPECT_EQ(after.find("Water"), std::string::npos);
    EXPECT_NE(after.find("\"AllocationCount\": 0,"), std::string::npos) << after;
}

}  // namespace
}  // namespace kt::render
