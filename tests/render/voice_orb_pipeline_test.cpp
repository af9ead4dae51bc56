/*
 * Checks the orb billboards from geometry to GPU memory. AppendOrb adds two triangles per orb to a
 * vertex list, and UploadVertices copies such a list into the region of one frame slot, replacing
 * its buffer only when the data no longer fits. The expected capacities are in bytes and the
 * counts in vertices.
 */
#include "render/voice_orb_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

TEST(VoiceOrbGeometry, SixVerticesAroundTheLiftedCentre) {
    const glm::vec3 anchor(1.0f, 2.0f, 3.0f);
    const glm::vec4 colour(0.2f, 0.9f, 0.3f, 0.8f);
    struct Case {
        float lift, half;
    };
    for (const Case& c : {Case{0.58f, 0.075f}, Case{0.0f, 0.055f}, Case{0.705f, 0.14f}}) {
        std::vector<BillboardVertex> v(1);  // appends after what is there
        VoiceOrbPipeline::AppendOrb(anchor, c.lift, c.half, colour, v);
        ASSERT_EQ(v.size(), 7u);
        const float lo = c.lift - c.half, hi = c.lift + c.half, r = c.half;
        // The two triangles share the diagonal from lower left to upper right. With lift 0.58 and
        // half size 0.075 the quad spans 0.505 to 0.655 vertically and -0.075 to 0.075 sideways.
        // The anchor itself is not moved; the lift is carried in the offsets.
        const glm::vec2 offsets[6] = {{-r, lo}, {r, lo}, {r, hi}, {-r, lo}, {r, hi}, {-r, hi}};
        const glm::vec2 uvs[6] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        // Index 0 is the vertex that was there before the call, so the orb starts at 1.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i + 1].anchor, anchor);
            EXPECT_FLOAT_EQ(v[i + 1].offset.x, offsets[i].x);
            EXPECT_FLOAT_EQ(v[i + 1].offset.y, offsets[i].y);
            EXPECT_EQ(v[i + 1].uv, uvs[i]);
            EXPECT_EQ(v[i + 1].color, colour);
        }
    }
}

using VoiceOrbDevice = testing::GpuTest;

TEST_F(VoiceOrbDevice, VertexRegionsGrowByHalfAndNeverShrink) {
    ASSERT_TRUE(ready);
    VoiceOrbPipeline orbs;
    auto list = [](int count) {
        std::vector<BillboardVertex> v;
        for (int i = 0; i < count; ++i) {
            VoiceOrbPipeline::AppendOrb(glm::vec3(static_cast<float>(i)), 0.58f, 0.055f,
                                        glm::vec4(1.0f), v);
        }
        return v;
    };
    struct Step {
        int orbs;
        uint64_t capacity;
        bool newBuffer;
    };
    const Step steps[] = {
        {0, 0, false},      // nothing uploaded, nothing made
        {7, 2772, true},    // 42 vertices, 1848 bytes, grown by half
        {10, 2772, false},  // 2640 bytes fit
        {3, 2772, false},   // never shrinks
        {11, 4356, true},   // 2904 bytes do not fit
    };
    // Holds the handle from the step before, so newBuffer tells whether this upload replaced the
    // buffer. The empty first upload leaves it null.
    VkBuffer previous = VK_NULL_HANDLE;
    for (const Step& s : steps) {
        const auto vertices = list(s.orbs);
        ASSERT_TRUE(orbs.UploadVertices(ctx, vertices, 0)) << s.orbs;
        const BillboardVertexRegion& region = orbs.regions[0];
        EXPECT_EQ(region.count, static_cast<uint32_t>(s.orbs * 6)) << s.orbs;
        EXPECT_EQ(region.capacity, s.capacity) << s.orbs;
        EXPECT_EQ(region.buffer.buffer != previous, s.newBuffer) << s.orbs;
        previous = region.buffer.buffer;
        // An empty list creates no buffer, so there is no mapped memory to compare.
        if (s.orbs > 0) {
            EXPECT_EQ(std::memcmp(region.buffer.mapped, vertices.data(),
                                  vertices.size() * sizeof(BillboardVertex)),
                      0);
        }
    }
    // The other frame slot has its own region, untouched by slot 0's uploads.
    EXPECT_EQ(orbs.regions[1].capacity, 0u);
    // The last argument picks the frame slot. Slot 0 keeps the 11 * 6 = 66 vertices of the final
    // step.
    ASSERT_TRUE(orbs.UploadVertices(ctx, list(1), 1));
    EXPECT_EQ(orbs.regions[0].count, 66u);
    EXPECT_EQ(orbs.regions[1].count, 6u);
    EXPECT_NE(orbs.regions[1].buffer.buffer, orbs.regions[0].buffer.buffer);

    orbs.Destroy(ctx);
    EXPECT_EQ(orbs.regions[0].capacity, 0u);
    EXPECT_EQ(orbs.regions[0].buffer.buffer, VK_NULL_HANDLE);
    // A second Destroy on the emptied regions must do nothing.
    orbs.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
