#include "render/sky_pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>

#include <glm/gtc/matrix_transform.hpp>

#include "render/buffer.h"
#include "render/draw_items.h"
#include "render/scene_lighting.h"
#include "render/texture.h"
#include "render/uniform_ring.h"
#include "tests/support/gpu_fixture.h"
#include "world/mesh_types.h"

namespace kt::render {
namespace {

constexpr VkShaderStageFlags kVertexAndFragment =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// A mesh in host-visible buffers.
struct TestMesh {
    Buffer vertices;
    Buffer indices;
    uint32_t indexCount = 0;

    bool Upload(VulkanContext& ctx, const std::vector<kt::MeshVertex>& v,
                const std::vector<uint32_t>& idx) {
        if (!vertices.Create(ctx, v.size() * sizeof(kt::MeshVertex),
                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
            !indices.Create(ctx, idx.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
            return false;
        }
        vertices.Upload(v.data(), v.size() * sizeof(kt::MeshVertex), 0);
        indices.Upload(idx.data(), idx.size() * 4, 0);
        indexCount = static_cast<uint32_t>(idx.size());
        return true;
    }
    void Draw(VkCommandBuffer cmd) const {
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &zero);
        vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT32);
        vkCmdDrawIndexed(cmd, indexCount, 1, 0, 0, 0);
    }
    void Destroy(VulkanContext& ctx) {
        vertices.Destroy(ctx);
        indices.Destroy(ctx);
    }
};

// A square of 2 x `half` metres at height `z` facing up, in one colour; texture coordinates
// are the position over 16 m, as on the water plane.
void Square(float half, float z, const glm::vec4& colour, std::vector<kt::MeshVertex>& v,
            std::vector<uint32_t>& idx) {
    for (const glm::vec2 c :
         {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
        kt::MeshVertex vert;
        vert.position = glm::vec3(c * half, z);
        vert.normal = glm::vec3(0.0f, 0.0f, 1.0f);
        vert.uv = c * half / 16.0f;
        vert.color = colour;
        v.push_back(vert);
    }
    idx = {0, 1, 2, 0, 2, 3};
}

// A closed unit cube around the origin with one vertex per corner, its normal pointing out of
// the corner, and every triangle counter-clockwise seen from outside.
void SmoothCube(std::vector<kt::MeshVertex>& v, std::vector<uint32_t>& idx) {
    for (uint32_t i = 0; i < 8; ++i) {
        kt::MeshVertex vert;
        vert.position = glm::vec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
        vert.normal = glm::normalize(vert.position);
        v.push_back(vert);
    }
    for (uint32_t axis = 0; axis < 3; ++axis) {
        for (const uint32_t side : {0u, 1u}) {
            const uint32_t u = 1u << ((axis + 1) % 3);
            const uint32_t w = 1u << ((axis + 2) % 3);
            const uint32_t base = side << axis;
            const uint32_t quad[4] = {base, base | u, base | u | w, base | w};
            glm::vec3 outward(0.0f);
            outward[static_cast<int>(axis)] = side ? 1.0f : -1.0f;
            for (const auto [a, b, c] :
                 {std::array{quad[0], quad[1], quad[2]}, std::array{quad[0], quad[2], quad[3]}}) {
                const glm::vec3 n =
                    glm::cross(v[b].position - v[a].position, v[c].position - v[a].position);
                if (glm::dot(n, outward) > 0.0f) {
                    idx.insert(idx.end(), {a, b, c});
                } else {
                    idx.insert(idx.end(), {a, c, b});
                }
            }
        }
    }
}

// Perspective as the renderer makes it: depth 0..1, y flipped for Vulkan.
glm::mat4 Perspective() {
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 1280.0f / 720.0f, 0.1f, 100.0f);
    proj[1][1] = -proj[1][1];
    return proj;
}

// Looking straight down from 5 m with one metre = 360 pixels, near 0.1, far 20.
glm::mat4 TopDownOrtho() {
    const float aspect = 1280.0f / 720.0f;
    glm::mat4 proj = glm::orthoRH_ZO(-aspect, aspect, -1.0f, 1.0f, 0.1f, 20.0f);
    proj[1][1] = -proj[1][1];
    return proj * glm::lookAtRH(glm::vec3(0, 0, 5), glm::vec3(0.0f), glm::vec3(0, 1, 0));
}

// The captured log without the validation layer's performance remarks (attributes that a
// shader does not read), which depend on the layer's version.
std::string OwnLines(const std::string& log) {
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        end = end == std::string::npos ? log.size() : end + 1;
        if (log.compare(pos, 8, "[Vulkan/") != 0) out += log.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

// Sets the depth of the whole image as if geometry at that depth were already drawn.
void FillDepth(VkCommandBuffer cmd, float depth) {
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    clear.clearValue.depthStencil = {depth, 0};
    const VkClearRect rect{{{0, 0}, {1280, 720}}, 0, 1};
    vkCmdClearAttachments(cmd, 1, &clear, 1, &rect);
}

// Creates a pipeline record with `create` and destroys it twice; true when the creation
// succeeded or left any handle behind. The records hold nothing but Vulkan handles, so an empty
// one is all zero bytes.
template <typename Record, typename Create>
bool MadeSomething(VulkanContext& ctx, Create create) {
    Record record;
    const bool ok = create(record);
    const Record empty;
    const bool none = std::memcmp(&record, &empty, sizeof record) == 0;
    record.Destroy(ctx);
    record.Destroy(ctx);
    return ok || !none;
}

class SkyDevice : public testing::GpuTest {
protected:
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(presenter.Create(ctx, swapchain));
        ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
        ASSERT_TRUE(ring.Create(ctx, 8, sizeof(SelectionPushConstants)));
    }
    void TearDown() override {
        if (ready) {
            vkDeviceWaitIdle(ctx.device);
            sky.Destroy(ctx);
            gizmo.Destroy(ctx);
            water.Destroy(ctx);
            selection.Destroy(ctx);
            mesh.Destroy(ctx);
            for (Texture& t : textures) t.Destroy(ctx);
            ring.Destroy(ctx);
            presenter.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }

    // Presents one frame cleared to `clear` with `draw` inside the pass, and reads the screen
    // pixels at `points` once that frame is on the screen: the frame marks its top-left corner
    // with a colour of its own, which the screen must show first.
    std::vector<std::array<uint8_t, 3>> DrawAndRead(
        const glm::vec3& clear, const std::function<void(VkCommandBuffer)>& draw,
        const std::vector<std::pair<uint32_t, uint32_t>>& points) {
        static const glm::vec3 kMarks[3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
        const glm::vec3 mark = kMarks[frames_++ % 3];
        const bool presented = presenter.Present(
            ctx, swapchain, {clear.r, clear.g, clear.b, 1.0f}, nullptr, [&](VkCommandBuffer cmd) {
                draw(cmd);
                VkClearAttachment corner{};
                corner.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
                corner.clearValue.color = {{mark.r, mark.g, mark.b, 1.0f}};
                const VkClearRect rect{{{0, 0}, {16, 16}}, 0, 1};
                vkCmdClearAttachments(cmd, 1, &corner, 1, &rect);
            });
        EXPECT_TRUE(presented);
        const auto seen = WaitForScreenPixel(4, 4, testing::SrgbEncode(mark), 0);
        EXPECT_EQ(seen, testing::SrgbEncode(mark)) << "the frame never reached the screen";
        std::vector<std::array<uint8_t, 3>> out;
        testing::XwdScreen screen;
        std::string error;
        EXPECT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
        for (const auto& [x, y] : points) {
            const uint8_t* p = screen.Pixel(x, y);
            out.push_back({p[0], p[1], p[2]});
        }
        return out;
    }

    // A 2 x 2 normal map holding one normal, stored as the start-up stores its map: RGB bytes
    // of n x 0.5 + 0.5 in an sRGB texture.
    Texture& NormalMap(const glm::vec3& normal) {
        const glm::vec3 n = glm::normalize(normal);
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < 3; ++c) {
                rgb.push_back(static_cast<uint8_t>((n[c] * 0.5f + 0.5f) * 255.0f));
            }
        }
        textures.emplace_back();
        EXPECT_TRUE(textures.back().CreateFromRGB8(ctx, rgb.data(), 2, 2, "WaterNormal"));
        return textures.back();
    }

    void DrawWater(VkCommandBuffer cmd, const WaterPipeline& pipeline,
                   const WaterPushConstants& block) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipelineLayout, 0, 1,
                                &pipeline.descriptorSet, 0, nullptr);
        vkCmdPushConstants(cmd, pipeline.pipelineLayout, kVertexAndFragment, 0, sizeof block,
                           &block);
        mesh.Draw(cmd);
    }

    void DrawOutline(VkCommandBuffer cmd, uint32_t offset) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, selection.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, selection.pipelineLayout, 0,
                                1, &ring.descriptorSet, 1, &offset);
        mesh.Draw(cmd);
    }

    Swapchain swapchain;
    testing::TestPresenter presenter;
    UniformRing ring;
    SkyPipeline sky;
    GizmoPipeline gizmo;
    WaterPipeline water;
    SelectionHighlightPipeline selection;
    TestMesh mesh;
    std::deque<Texture> textures;

private:
    uint32_t frames_ = 0;
};

TEST_F(SkyDevice, SkyFillsTheTopAndFogTheHorizon) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(
        sky.Create(ctx, presenter.renderPass, "Shaders/sky.vert.spv", "Shaders/sky.frag.spv"));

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
    const auto px = DrawAndRead(
        glm::vec3(0.0f),
        [&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, sky.pipeline);
            vkCmdPushConstants(cmd, sky.pipelineLayout, kVertexAndFragment, 0, sizeof push, &push);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        },
        {{640, 700}, {640, 5}});
    // Below the horizon: the fog colour.
    const std::array<uint8_t, 3> fog = testing::SrgbEncode(lighting.fog);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[0][c], fog[c], 2) << c;
    // The top rows are sky: bluer and darker than the horizon.
    EXPECT_LT(px[1][0], fog[0]);
    EXPECT_GT(px[1][2], px[1][0] + 20);
}

// Every pipeline here fails on a missing shader file, with the loader's line for the required
// ones and one line of its own naming both paths for the optional ones, and keeps no handle.
TEST_F(SkyDevice, MissingShaderFailsCreationAndKeepsNoHandle) {
    ASSERT_TRUE(ready);
    {
        std::ofstream bad("bad.frag.spv", std::ios::binary);
        bad << "not SPIR-V";
    }
    using Attempt = std::function<bool(const std::string&, const std::string&)>;
    const VkRenderPass pass = presenter.renderPass;
    const Attempt trySky = [&](const std::string& v, const std::string& f) {
        return MadeSomething<SkyPipeline>(ctx, [&](auto& p) { return p.Create(ctx, pass, v, f); });
    };
    const Attempt tryWater = [&](const std::string& v, const std::string& f) {
        return MadeSomething<WaterPipeline>(ctx,
                                            [&](auto& p) { return p.Create(ctx, pass, v, f); });
    };
    const Attempt trySelection = [&](const std::string& v, const std::string& f) {
        return MadeSomething<SelectionHighlightPipeline>(
            ctx, [&](auto& p) { return p.Create(ctx, pass, v, f, ring.setLayout); });
    };
    const Attempt tryGizmo = [&](const std::string& v, const std::string& f) {
        return MadeSomething<GizmoPipeline>(ctx,
                                            [&](auto& p) { return p.Create(ctx, pass, v, f); });
    };
    struct Case {
        const char* name;
        const Attempt* attempt;
        std::string vert;
        std::string frag;
        std::string log;
    };
    const Case cases[] = {
        {"sky, vertex stage", &trySky, "Shaders/absent.vert.spv", "Shaders/sky.frag.spv",
         "ShaderModule: failed to open Shaders/absent.vert.spv\n"},
        {"water, fragment stage", &tryWater, "Shaders/water.vert.spv", "Shaders/absent.frag.spv",
         "ShaderModule: failed to open Shaders/absent.frag.spv\n"},
        {"selection, vertex stage", &trySelection, "Shaders/absent.vert.spv",
         "Shaders/selection_outline.frag.spv",
         "[SelectionHighlightPipeline] Failed to load shader modules: Shaders/absent.vert.spv or "
         "Shaders/selection_outline.frag.spv\n"},
        {"edit handles, fragment stage", &tryGizmo, "Shaders/gizmo.vert.spv",
         "Shaders/absent.frag.spv",
         "[GizmoPipeline] Failed to load shader modules: Shaders/gizmo.vert.spv or "
         "Shaders/absent.frag.spv\n"},
        {"edit handles, both stages", &tryGizmo, "Shaders/absent.vert.spv",
         "Shaders/absent.frag.spv",
         "[GizmoPipeline] Failed to load shader modules: Shaders/absent.vert.spv or "
         "Shaders/absent.frag.spv\n"},
        // A file that is there but is no shader: the loader says why, the pipeline says what.
        {"edit handles, broken file", &tryGizmo, "Shaders/gizmo.vert.spv", "bad.frag.spv",
         "ShaderModule: bad.frag.spv is not a SPIR-V module\n"
         "[GizmoPipeline] Failed to load shader modules: Shaders/gizmo.vert.spv or "
         "bad.frag.spv\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const bool madeSomething = (*c.attempt)(c.vert, c.frag);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << c.name;
        EXPECT_FALSE(madeSomething) << c.name;
    }
}

TEST_F(SkyDevice, AllFourAreMadeFromTheirShaderFiles) {
    ASSERT_TRUE(ready);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(
        sky.Create(ctx, presenter.renderPass, "Shaders/sky.vert.spv", "Shaders/sky.frag.spv"));
    EXPECT_TRUE(water.Create(ctx, presenter.renderPass, "Shaders/water.vert.spv",
                             "Shaders/water.frag.spv"));
    EXPECT_TRUE(selection.Create(ctx, presenter.renderPass, "Shaders/selection_outline.vert.spv",
                                 "Shaders/selection_outline.frag.spv", ring.setLayout));
    EXPECT_TRUE(gizmo.Create(ctx, presenter.renderPass, "Shaders/gizmo.vert.spv",
                             "Shaders/gizmo.frag.spv"));
    EXPECT_EQ(OwnLines(::testing::internal::GetCapturedStdout()),
              "[SelectionHighlightPipeline] Initialized successfully\n");
    for (const void* handle : std::initializer_list<const void*>{
             sky.pipeline, sky.pipelineLayout, water.pipeline, water.pipelineLayout,
             water.setLayout, water.descriptorPool, water.descriptorSet, selection.pipeline,
             selection.pipelineLayout, gizmo.pipeline, gizmo.pipelineLayout}) {
        EXPECT_NE(handle, nullptr);
    }
    // No ring layout, no outline pipeline.
    SelectionHighlightPipeline noRing;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(noRing.Create(ctx, presenter.renderPass, "Shaders/selection_outline.vert.spv",
                               "Shaders/selection_outline.frag.spv", VK_NULL_HANDLE));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SelectionHighlightPipeline] Failed to create pipeline layout\n");
    EXPECT_EQ(noRing.pipelineLayout, VK_NULL_HANDLE);
}

TEST_F(SkyDevice, WaterTextureNeedsAViewAndASampler) {
    ASSERT_TRUE(ready);
    const Texture& map = NormalMap(glm::vec3(0, 0, 1));
    // No set before creation.
    EXPECT_FALSE(water.UpdateTexture(ctx, map.view, map.sampler));
    ASSERT_TRUE(water.Create(ctx, presenter.renderPass, "Shaders/water.vert.spv",
                             "Shaders/water.frag.spv"));
    EXPECT_FALSE(water.UpdateTexture(ctx, VK_NULL_HANDLE, map.sampler));
    EXPECT_FALSE(water.UpdateTexture(ctx, map.view, VK_NULL_HANDLE));
    EXPECT_TRUE(water.UpdateTexture(ctx, map.view, map.sampler));
}

// Seen from 10 m above with the sun high in the east, over black: a calm surface shows the water
// colour, blue-green and translucent. Waves facing away from the sun are darker; replacing the
// normal map shows the second one, exactly as a set given only that map does.
TEST_F(SkyDevice, WaterIsShadedFromItsNormalMap) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(water.Create(ctx, presenter.renderPass, "Shaders/water.vert.spv",
                             "Shaders/water.frag.spv"));
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Square(5.0f, 0.0f, glm::vec4(1.0f), v, idx);
    ASSERT_TRUE(mesh.Upload(ctx, v, idx));

    const glm::vec3 eye(0.0f, 0.0f, 10.0f);
    const glm::vec3 sun = glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f));
    const Lighting lighting = ComputeLighting(sun, EnvironmentOverride{});
    WaterPushConstants block;
    block.viewProj = Perspective() * glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0, 1, 0));
    block.eyeAndTime = glm::vec4(eye, 0.0f);
    block.sun = glm::vec4(sun, 0.0f);
    block.fog = glm::vec4(lighting.fog * lighting.fogScale, lighting.fogScale);
    const std::vector<std::pair<uint32_t, uint32_t>> points = {{640, 360}, {640, 5}};

    const Texture& calm = NormalMap(glm::vec3(0, 0, 1));
    const Texture& away = NormalMap(glm::vec3(-1, 0, 1));  // tilted away from the sun
    ASSERT_TRUE(water.UpdateTexture(ctx, calm.view, calm.sampler));
    const auto first = DrawAndRead(
        glm::vec3(0.0f), [&](VkCommandBuffer cmd) { DrawWater(cmd, water, block); }, points);
    const auto& c = first[0];
    EXPECT_GT(c[2], c[0] + 40) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    EXPECT_GT(c[1], c[0] + 20);
    EXPECT_LT(c[2], 200) << "the surface lets the black below show through";
    EXPECT_EQ(first[1], (std::array<uint8_t, 3>{0, 0, 0})) << "beyond the plane";

    vkDeviceWaitIdle(ctx.device);
    ASSERT_TRUE(water.UpdateTexture(ctx, away.view, away.sampler));
    const auto second = DrawAndRead(
        glm::vec3(0.0f), [&](VkCommandBuffer cmd) { DrawWater(cmd, water, block); }, points);
    EXPECT_LT(second[0][2] + 15, c[2]) << "waves facing away from the sun are darker";

    WaterPipeline onlyAway;
    ASSERT_TRUE(onlyAway.Create(ctx, presenter.renderPass, "Shaders/water.vert.spv",
                                "Shaders/water.frag.spv"));
    ASSERT_TRUE(onlyAway.UpdateTexture(ctx, away.view, away.sampler));
    const auto reference = DrawAndRead(
        glm::vec3(0.0f), [&](VkCommandBuffer cmd) { DrawWater(cmd, onlyAway, block); }, points);
    vkDeviceWaitIdle(ctx.device);
    onlyAway.Destroy(ctx);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(second[0][ch], reference[0][ch], 1) << ch;
}

// A closed cube outlined from straight above (one metre = 360 pixels), over a dark grey clear
// colour. Front faces are culled, so exactly one layer of the outline colour is added where the
// pushed-out bottom face lies, also beyond the cube's own edge; with depth already at the
// cube's middle, the culled top face would be the only one in front, and nothing is added.
TEST_F(SkyDevice, SelectionOutlineAddsOnlyBackFaces) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(selection.Create(ctx, presenter.renderPass, "Shaders/selection_outline.vert.spv",
                                 "Shaders/selection_outline.frag.spv", ring.setLayout));
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    SmoothCube(v, idx);
    ASSERT_TRUE(mesh.Upload(ctx, v, idx));

    const glm::vec3 clear(0.05f);
    const glm::vec4 colour = SelectionPushConstants{}.color;
    const std::array<uint8_t, 3> once = testing::SrgbEncode(clear + glm::vec3(colour) * colour.a);
    const std::array<uint8_t, 3> background = testing::SrgbEncode(clear);
    // Depth of the plane z = 0 in the orthographic view from 5 m (near 0.1, far 20).
    const float middle = (5.0f - 0.1f) / (20.0f - 0.1f);
    struct Case {
        const char* name;
        float scale;
        float depth;
        uint32_t insideOutline;  // pixels right of the centre, beyond the cube, within the rim
        uint32_t beyondOutline;
        std::array<uint8_t, 3> centre;
    };
    // The outline is 0.25 m wide: the corners move out by 0.25 / sqrt(3) = 0.144 m per axis.
    const Case cases[] = {
        {"unit cube", 1.0f, 1.0f, 205, 259, once},
        {"cube scaled by two keeps the width in metres", 2.0f, 1.0f, 385, 439, once},
        {"depth in front of the back faces", 1.0f, middle, 205, 259, background},
    };
    ring.Reset(0);
    for (const Case& c : cases) {
        SelectionPushConstants block;
        block.model = glm::scale(glm::mat4(1.0f), glm::vec3(c.scale));
        block.mvp = TopDownOrtho() * block.model;
        block.params = glm::vec4(0.25f, 0.0f, 0.0f, 0.0f);
        uint32_t offset = 0;
        ASSERT_TRUE(ring.Write(0, &block, sizeof block, &offset));
        const auto px =
            DrawAndRead(clear,
                        [&](VkCommandBuffer cmd) {
                            FillDepth(cmd, c.depth);
                            DrawOutline(cmd, offset);
                        },
                        {{640, 360}, {640 + c.insideOutline, 360}, {640 + c.beyondOutline, 360}});
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(px[0][ch], c.centre[ch], 2) << c.name << " centre " << ch;
            EXPECT_NEAR(px[1][ch], c.centre[ch], 2) << c.name << " rim " << ch;
            EXPECT_NEAR(px[2][ch], background[ch], 2) << c.name << " outside " << ch;
        }
    }
}

// The edit handle is not depth-tested: with depth everywhere at the near plane, as if something
// covered the whole view, it still shows in its own colour, while an outline beside it shows
// only when nothing is in front of it.
TEST_F(SkyDevice, EditHandlesDrawOverNearerGeometry) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(gizmo.Create(ctx, presenter.renderPass, "Shaders/gizmo.vert.spv",
                             "Shaders/gizmo.frag.spv"));
    ASSERT_TRUE(selection.Create(ctx, presenter.renderPass, "Shaders/selection_outline.vert.spv",
                                 "Shaders/selection_outline.frag.spv", ring.setLayout));
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Square(0.5f, 0.0f, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), v, idx);
    ASSERT_TRUE(mesh.Upload(ctx, v, idx));

    GizmoPushConstants handle;
    handle.mvp = TopDownOrtho() * glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    // The same square mirrored in x turns its back to the camera, so the outline draws it.
    SelectionPushConstants outline;
    outline.model = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)),
                               glm::vec3(-1.0f, 1.0f, 1.0f));
    outline.mvp = TopDownOrtho() * outline.model;

    const glm::vec3 clear(0.1f, 0.1f, 0.3f);
    const glm::vec4 colour = outline.color;
    struct Case {
        float depth;
        std::array<uint8_t, 3> outlinePixel;
    };
    const Case cases[] = {{0.0f, testing::SrgbEncode(clear)},
                          {1.0f, testing::SrgbEncode(clear + glm::vec3(colour) * colour.a)}};
    ring.Reset(0);
    for (const Case& c : cases) {
        uint32_t offset = 0;
        ASSERT_TRUE(ring.Write(0, &outline, sizeof outline, &offset));
        const auto px =
            DrawAndRead(clear,
                        [&](VkCommandBuffer cmd) {
                            FillDepth(cmd, c.depth);
                            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, gizmo.pipeline);
                            vkCmdPushConstants(cmd, gizmo.pipelineLayout, kVertexAndFragment, 0,
                                               sizeof handle, &handle);
                            mesh.Draw(cmd);
                            DrawOutline(cmd, offset);
                        },
                        {{640 - 360, 360}, {640 + 360, 360}});
        EXPECT_EQ(px[0], (std::array<uint8_t, 3>{0, 255, 0})) << "depth " << c.depth;
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(px[1][ch], c.outlinePixel[ch], 2) << "depth " << c.depth << " " << ch;
        }
    }
}

}  // namespace
}  // namespace kt::render
