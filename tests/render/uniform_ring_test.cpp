/*
 * Checks how per-draw uniform blocks are laid out in one mapped buffer that is split into a region
 * per frame. The stride and offset arithmetic is tested on its own first, then which blocks exceed
 * the push constant limit, and last a real UniformRing on the GPU fixture. Write takes the next
 * slot of a frame's region and returns its byte offset, until Reset starts that region over.
 */
#include "render/uniform_ring.h"

#include <gtest/gtest.h>

#include <cstring>

#include "render/draw_items.h"
#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

TEST(UniformRingLayout, SlotOffsetsAndStrides) {
    struct Stride {
        uint64_t bytes, align, want;
    };
    for (const Stride& s : {Stride{240, 256, 256}, Stride{240, 64, 256}, Stride{164, 16, 176},
                            Stride{160, 16, 160}, Stride{144, 1, 144}, Stride{144, 0, 144}}) {
        // The block size is rounded up to a multiple of the alignment: 164 at 16 becomes 176,
        // while 160 already fits. Alignments 1 and 0 leave the size unchanged, so 0 must not reach
        // a division.
        EXPECT_EQ(RingStride(s.bytes, s.align), s.want) << s.bytes << " / " << s.align;
    }
    struct Offset {
        uint32_t frame, index, slots;
        uint64_t stride, want;
    };
    for (const Offset& o : {Offset{0, 0, 100, 256, 0}, Offset{0, 99, 100, 256, 25344},
                            Offset{1, 0, 100, 256, 25600}, Offset{1, 5, 100, 256, 26880}}) {
        // The offset is (frame * slots + index) * stride: frame 1, index 5 with 100 slots is 105 *
        // 256 = 26880.
        EXPECT_EQ(RingSlotOffset(o.frame, o.index, o.slots, o.stride), o.want);
    }
}

TEST(UniformRingLayout, LargeBlocksGoThroughTheRing) {
    struct Block {
        const char* name;
        uint32_t bytes;
        bool ring;
    };
    const Block blocks[] = {
        {"mesh", sizeof(MeshPushConstants), true},
        {"rigged", kRiggedPushBytes, true},
        {"selection", sizeof(SelectionPushConstants), true},
        {"rigged shadow", sizeof(RiggedShadowPushConstants), true},
        {"sky", sizeof(SkyPushConstants), false},
        {"water", sizeof(WaterPushConstants), false},
        {"shadow", sizeof(ShadowPushConstants), false},
        {"gizmo", sizeof(GizmoPushConstants), false},
    };
    // Growing a block past the limit, or shrinking it below, changes its route and fails here.
    for (const Block& b : blocks) EXPECT_EQ(b.bytes > kMaxPushConstantBytes, b.ring) << b.name;
}

using UniformRingDevice = testing::GpuTest;

TEST_F(UniformRingDevice, EachFrameFillsItsOwnRegion) {
    ASSERT_TRUE(ready);
    UniformRing ring;
    ASSERT_TRUE(ring.Create(ctx, 3, sizeof(MeshPushConstants)));
    EXPECT_GE(ring.stride, sizeof(MeshPushConstants));
    auto block = [](float v) {
        MeshPushConstants b;
        b.tint = glm::vec4(v);
        return b;
    };
    uint32_t offsets[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        const MeshPushConstants b = block(static_cast<float>(i + 1));
        ASSERT_TRUE(ring.Write(0, &b, sizeof b, &offsets[i]));
        EXPECT_EQ(offsets[i], RingSlotOffset(0, i, 3, ring.stride));
    }
    // The region has three slots, so a fourth write is refused. The second refusal prints nothing,
    // which keeps a crowded frame from flooding the log.
    const MeshPushConstants extra = block(9.0f);
    uint32_t offset = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ring.Write(0, &extra, sizeof extra, &offset));
    EXPECT_FALSE(ring.Write(0, &extra, sizeof extra, &offset));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Renderer: uniform ring full (3 draws), skipping the rest of the frame\n");

    // Frame 1 writes behind frame 0's region and leaves it alone.
    ASSERT_TRUE(ring.Write(1, &extra, sizeof extra, &offset));
    EXPECT_EQ(offset, RingSlotOffset(1, 0, 3, ring.stride));
    for (uint32_t i = 0; i < 3; ++i) {
        MeshPushConstants stored;
        std::memcpy(&stored, static_cast<const char*>(ring.buffer.mapped) + offsets[i],
                    sizeof stored);
        EXPECT_EQ(stored.tint, glm::vec4(static_cast<float>(i + 1)));
    }
    // After a reset the frame's first slot is handed out again, overwriting what it held.
    ring.Reset(0);
    ASSERT_TRUE(ring.Write(0, &extra, sizeof extra, &offset));
    EXPECT_EQ(offset, 0u);
    ring.Destroy(ctx);
    ring.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
