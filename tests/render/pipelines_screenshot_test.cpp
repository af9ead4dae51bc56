#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "render/draw_items.h"
#include "render/uniform_ring.h"
#include "tests/render/gpu_fixture.h"
#include "tests/render/pipeline_set.h"

namespace kt::render {
namespace {

class PipelineSetDevice : public testing::GpuTest {
protected:
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(ring.Create(ctx, 64, sizeof(MeshPushConstants)));
    }
    void TearDown() override {
        if (ready) {
            vkDeviceWaitIdle(ctx.device);
            pipelines.Destroy(ctx);
            ring.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }
    bool CreatePipelines() {
        return pipelines.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                                ring.setLayout);
    }

    Swapchain swapchain;
    UniformRing ring;
    testing::PipelineSet pipelines;
};

TEST_F(PipelineSetDevice, EveryPipelineIsMadeFromItsShaderFiles) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(CreatePipelines());
    for (const void* h : {static_cast<const void*>(pipelines.terrain.renderPass),
                          static_cast<const void*>(pipelines.terrain.pipeline),
                          static_cast<const void*>(pipelines.sky.pipeline),
                          static_cast<const void*>(pipelines.objects.opaquePipeline),
                          static_cast<const void*>(pipelines.objects.transparentPipeline),
                          static_cast<const void*>(pipelines.hud.opaquePipeline),
                          static_cast<const void*>(pipelines.hud.transparentPipeline),
                          static_cast<const void*>(pipelines.skinned.pipeline),
                          static_cast<const void*>(pipelines.skinned.noDepthWritePipeline),
                          static_cast<const void*>(pipelines.rigged.pipeline),
                          static_cast<const void*>(pipelines.shadowMap.staticPipeline),
                          static_cast<const void*>(pipelines.shadowMap.riggedPipeline),
                          static_cast<const void*>(pipelines.shadowMap.skinnedPipeline),
                          static_cast<const void*>(pipelines.text.pipeline),
                          static_cast<const void*>(pipelines.gizmo.pipeline),
                          static_cast<const void*>(pipelines.voiceOrbs.pipeline),
                          static_cast<const void*>(pipelines.water.pipeline),
                          static_cast<const void*>(pipelines.selection.pipeline)}) {
        EXPECT_NE(h, nullptr);
    }
}

// The Shaders folder of the working directory without one file: creation stops with the line
// of the piece that needed it, and Destroy releases whatever was made before (the fixture's
// leak and validation checks see anything left).
TEST_F(PipelineSetDevice, AMissingShaderFileFailsCreationWithItsLine) {
    ASSERT_TRUE(ready);
    namespace fs = std::filesystem;
    const fs::path shaders = fs::read_symlink("Shaders");
    fs::remove("Shaders");
    struct Case {
        const char* missing;
        const char* line;
    };
    const Case cases[] = {
        {"terrain.frag.spv", "ShaderModule: failed to open Shaders/terrain.frag.spv\n"},
        {"object_rigged.frag.spv", "ShaderModule: failed to open Shaders/object_rigged.frag.spv\n"},
        {"water.frag.spv", "ShaderModule: failed to open Shaders/water.frag.spv\n"},
        {"selection_outline.vert.spv",
         "[SelectionHighlightPipeline] Failed to load shader modules: "
         "Shaders/selection_outline.vert.spv or Shaders/selection_outline.frag.spv\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all("Shaders");
        fs::create_directory("Shaders");
        for (const fs::directory_entry& e : fs::directory_iterator(shaders)) {
            if (e.path().filename() != c.missing) {
                fs::create_symlink(e.path(), fs::path("Shaders") / e.path().filename());
            }
        }
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(CreatePipelines()) << c.missing;
        const std::string log = ::testing::internal::GetCapturedStdout();
        const std::string line = c.line;
        // The failing piece's line is the last thing creation says, and the only failure.
        ASSERT_GE(log.size(), line.size()) << log;
        EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
        EXPECT_EQ(log.find("ail"), log.rfind("ail")) << log;
        pipelines.Destroy(ctx);
    }
}

}  // namespace
}  // namespace kt::render
