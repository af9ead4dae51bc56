#include "render/sky_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "render/draw_items.h"
#include "render/scene_lighting.h"
#include "tests/render/gpu_fixture.h"

namespace kt::render {
namespace {

class SkyDevice : public testing::GpuTest {
protected:
    void TearDown() override {
        if (ready) {
            vkDeviceWaitIdle(ctx.device);
            sky.Destroy(ctx);
            gizmo.Destroy(ctx);
            presenter.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }
    Swapchain swapchain;
    testing::TestPresenter presenter;
    SkyPipeline sky;
    GizmoPipeline gizmo;
};

TEST_F(SkyDevice, SkyFillsTheTopAndFogTheHorizon) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    ASSERT_TRUE(sky.Create(ctx, presenter.renderPass, "Shaders/sky.vert.spv",
                           "Shaders/sky.frag.spv"));
    ASSERT_TRUE(gizmo.Create(ctx, presenter.renderPass, "Shaders/gizmo.vert.spv",
                             "Shaders/gizmo.frag.spv"));

    // Camera looking level along +y; the sun behind it, so no glow in view.
    const float t = std::tan(60.0f * 0.017453292f / 2.0f);
    const float aspect = 1280.0f / 720.0f;
    const glm::vec3 sun = glm::normalize(glm::vec3(0.0f, -1.0f, 0.6f));
    const Lighting lighting = ComputeLighting(sun, EnvironmentOverride{});
    SkyPushConstants push;
    push.forward = glm::vec4(0.0f, 1.0f, 0.0f, t);
    push.right = glm::vec4(t * aspect, 0.0f, 0.0f, aspect);
    push.up = glm::vec4(0.0f, 0.0f, t, 0.0f);
    push.sun = glm::vec4(sun, 0.0f);
    push.sunColor = glm::vec4(lighting.sunColor, 1.0f);
    push.fog = glm::vec4(lighting.fog, 0.5f);
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {0.0f, 0.0f, 0.0f, 1.0f}, nullptr,
                                  [&](VkCommandBuffer cmd) {
                                      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                        sky.pipeline);
                                      vkCmdPushConstants(cmd, sky.pipelineLayout,
                                                         VK_SHADER_STAGE_VERTEX_BIT |
                                                             VK_SHADER_STAGE_FRAGMENT_BIT,
                                                         0, sizeof push, &push);
                                      vkCmdDraw(cmd, 3, 1, 0, 0);
                                  }));
    // Below the horizon: the fog colour.
    const std::array<uint8_t, 3> fog = {testing::SrgbEncode(lighting.fog.r),
                                        testing::SrgbEncode(lighting.fog.g),
                                        testing::SrgbEncode(lighting.fog.b)};
    const auto low = WaitForScreenPixel(640, 700, fog, 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(low[c], fog[c], 2) << c;
    // The top rows are sky: bluer and darker than the horizon.
    testing::XwdScreen screen;
    std::string error;
    ASSERT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
    const uint8_t* top = screen.Pixel(640, 5);
    EXPECT_LT(top[0], fog[0]);
    EXPECT_GT(top[2], top[0] + 20);
}

TEST_F(SkyDevice, MissingShadersFailCreation) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(sky.Create(ctx, presenter.renderPass, "Shaders/none.vert.spv",
                            "Shaders/sky.frag.spv"));
    EXPECT_FALSE(gizmo.Create(ctx, presenter.renderPass, "Shaders/gizmo.vert.spv",
                              "Shaders/none.frag.spv"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/none.vert.spv\n"
              "ShaderModule: failed to open Shaders/none.frag.spv\n");
    EXPECT_EQ(sky.pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(gizmo.pipeline, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace kt::render
