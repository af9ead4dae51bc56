#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "render/descriptor_sets.h"
#include "render/draw_items.h"
#include "render/scene_lighting.h"
#include "render/uniform_ring.h"
#include "tests/support/gpu_fixture.h"
#include "tests/render/pipeline_set.h"
#include "world/avatar/avatar_mesh.h"
#include "world/mesh_types.h"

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
        return pipelines.Create(ctx, swapchain.colorFormat, swapchain.depthFormat, ring.setLayout);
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

// The scene of the frame test: an orthographic camera at (0, -10, 0) looking along +Y with Z
// up, 16 x 9 metres of the plane y = 0 filling the 1280 x 720 screen, so a point (x, 0, z) lands
// on pixel ((x / 8 + 1) x 640, (1 - z / 4.5) x 360).
struct Scene {
    glm::mat4 viewProj{1.0f};
    glm::vec3 eye{0.0f, -10.0f, 0.0f};
    glm::vec3 sun = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));

    Scene() {
        glm::mat4 proj = glm::orthoRH_ZO(-8.0f, 8.0f, -4.5f, 4.5f, 0.1f, 100.0f);
        proj[1][1] = -proj[1][1];
        viewProj = proj * glm::lookAtRH(eye, glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    }
    static uint32_t PixelX(float x) { return static_cast<uint32_t>((x / 8.0f + 1.0f) * 640.0f); }
    static uint32_t PixelY(float z) { return static_cast<uint32_t>((1.0f - z / 4.5f) * 360.0f); }
};

// Quads facing the camera (normal -Y) in the plane y = `y`.
template <typename V>
void FacingQuad(std::vector<V>& v, std::vector<uint32_t>& idx, V proto, float x, float z,
                float half, float y = 0.0f) {
    proto.normal = glm::vec3(0.0f, -1.0f, 0.0f);
    testing::AppendQuad(v, idx, proto, glm::vec3(x, y, z), glm::vec3(half, 0.0f, 0.0f),
                        glm::vec3(0.0f, 0.0f, half));
}

// A cube of edge 2 x `half` around `centre`, four vertices per face with the face normal.
void Cube(std::vector<kt::MeshVertex>& v, std::vector<uint32_t>& idx, const glm::vec3& centre,
          float half) {
    const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        for (float sign : {-1.0f, 1.0f}) {
            kt::MeshVertex proto;
            proto.normal = sign * axes[a];
            proto.color = glm::vec4(1.0f);
            testing::AppendQuad(v, idx, proto, centre + half * proto.normal,
                                half * axes[(a + 1) % 3], half * axes[(a + 2) % 3]);
        }
    }
}

float SrgbDecode(uint8_t byte) {
    const float v = byte / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// One render pass draws one primitive through each pipeline of the frame, each in its own part
// of the screen, in the frame's order: sky, terrain, skinned avatar, lit cube, rigged attachment,
// water, selection outline, name tag, voice orb, heads-up-display item, edit handle. The screenshot
// shows each where it was put, and the validation layers (synchronisation included) stay silent.
TEST_F(PipelineSetDevice, OneDrawThroughEachPipelineShowsWhereExpected) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(CreatePipelines());
    testing::TestPresenter presenter;
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    const Scene scene;

    // Textures: the cube's red, the avatar's green, the attachment's blue.
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255},
                  blue[4] = {0, 0, 255, 255};
    Texture textures[3];
    VkDescriptorSet sets[3] = {};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* rgba = i == 0 ? red : i == 1 ? green : blue;
        ASSERT_TRUE(textures[i].CreateFromRGBA8(ctx, rgba, 1, 1, "Solid"));
        TextureBindings bindings;
        bindings.fill({textures[i].view, textures[i].sampler});
        sets[i] = pipelines.skinned.AllocateTextureDescriptorSet(ctx, bindings);
        ASSERT_NE(sets[i], VK_NULL_HANDLE);
    }

    // Top row (z 2.5): cube at x -6, avatar at -2, attachment at 2, water at 6. Middle row
    // (z 0): outline at -6, handle at -2, name tag at 2, orb at 6. Bottom row (z -2.5): terrain
    // at -6, heads-up-display item at 6, sky between.
    std::vector<kt::MeshVertex> cubeV, waterV, handleV, terrainV, hudV;
    std::vector<uint32_t> cubeI, waterI, handleI, terrainI, hudI;
    Cube(cubeV, cubeI, glm::vec3(0.0f), 0.75f);  // placed by its model matrix
    kt::MeshVertex plain;
    plain.color = glm::vec4(1.0f, 1.0f, 0.0f, 1.0f);  // the handle's yellow
    FacingQuad(waterV, waterI, plain, 6.0f, 2.5f, 0.8f);
    FacingQuad(handleV, handleI, plain, -2.0f, 0.0f, 0.6f);
    kt::MeshVertex ground;  // half way from the second detail texture to the third
    ground.layerBlend = 1.5f;
    FacingQuad(terrainV, terrainI, ground, -6.0f, -2.5f, 0.6f);
    FacingQuad(hudV, hudI, kt::MeshVertex{}, 6.0f, -2.5f, 0.6f);

    // The avatar quad is drawn 1 m low and lifted by joints 1 (0.5 m) and 2 (1.5 m), half each;
    // the attachment quad 1.5 m low and lifted by 0.5 m steps on joints 3 to 6.
    std::vector<kt::avatar::AvatarVertex> avatarV;
    std::vector<kt::RiggedMeshVertex> riggedV;
    std::vector<uint32_t> avatarI, riggedI;
    FacingQuad(avatarV, avatarI, testing::TwoJointVertex(), -2.0f, 1.5f, 0.6f);
    FacingQuad(riggedV, riggedI, testing::FourJointVertex(), 2.0f, 1.0f, 0.6f);
    const std::vector<glm::mat4> avatarJoints =
        testing::TwoJointPalette(glm::vec3(0.0f, 0.0f, 0.5f), glm::vec3(0.0f, 0.0f, 1.5f));
    const std::vector<glm::mat4> riggedJoints =
        testing::FourJointPalette(glm::vec3(0.0f, 0.0f, 0.5f));

    testing::GpuMesh cube, water, handle, avatar, rigged, terrain, hud;
    ASSERT_TRUE(terrain.Create(ctx, terrainV, terrainI));
    ASSERT_TRUE(hud.Create(ctx, hudV, hudI));
    ASSERT_TRUE(cube.Create(ctx, cubeV, cubeI));
    ASSERT_TRUE(water.Create(ctx, waterV, waterI));
    ASSERT_TRUE(handle.Create(ctx, handleV, handleI));
    ASSERT_TRUE(avatar.Create(ctx, avatarV, avatarI));
    ASSERT_TRUE(rigged.Create(ctx, riggedV, riggedI));

    // Name tag "Test" hanging from (2, 0, -0.6), one metre per pixel size, white on a dark
    // plate; an orb of half size 0.5 centred on (6, 0, 0).
    std::vector<BillboardVertex> tag, orbs;
    const glm::vec3 tagAnchor(2.0f, 0.0f, -0.6f);
    pipelines.font.BuildTextQuads("Test", tagAnchor, 0.0f, 1.0f, glm::vec4(1.0f), tag,
                                  glm::vec4(0.02f, 0.02f, 0.02f, 0.9f));
    const glm::vec4 orbColour(0.2f, 0.9f, 0.3f, 1.0f);
    VoiceOrbPipeline::AppendOrb(glm::vec3(6.0f, 0.0f, -0.5f), 0.5f, 0.5f, orbColour, orbs);
    ASSERT_TRUE(pipelines.text.UploadVertices(ctx, tag, 0));
    ASSERT_TRUE(pipelines.voiceOrbs.UploadVertices(ctx, orbs, 0));

    // Lighting of a sun high in the sky; the shadow map is empty, so everything is lit.
    const Lighting lighting = ComputeLighting(scene.sun, EnvironmentOverride{});
    pipelines.environment.Update(
        ctx,
        MakeSceneUniforms(ComputeLightMatrix(scene.sun, glm::vec3(0.0f), 40.0f), scene.sun,
                          lighting, scene.eye, 0.0f),
        0);

    // The terrain set: red, green, blue, red detail textures. The shader never reads binding 4;
    // it is written all the same, since the software driver reads every binding of a bound set.
    VkDescriptorPool terrainPool =
        CreatePool(ctx.device, 1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 5}});
    const VkDescriptorSet terrainSet =
        AllocateSet(ctx.device, terrainPool, pipelines.terrain.textureSetLayout);
    ASSERT_NE(terrainSet, VK_NULL_HANDLE);
    for (uint32_t b = 0; b < 5; ++b) {
        WriteImage(ctx.device, terrainSet, b, textures[b % 3].sampler, textures[b % 3].view);
    }

    // The blocks larger than push constants go through the ring; the bones through the rings
    // of the skinned and rigged pipelines.
    ring.Reset(0);
    pipelines.skinned.BeginFrame(0);
    pipelines.rigged.BeginFrame(0);
    const glm::mat4 cubeModel = glm::translate(glm::mat4(1.0f), glm::vec3(-6.0f, 0.0f, 2.5f));
    MeshPushConstants cubeBlock;
    cubeBlock.mvp = scene.viewProj * cubeModel;
    cubeBlock.model = cubeModel;
    MeshPushConstants avatarBlock;
    avatarBlock.mvp = scene.viewProj;
    RiggedPushConstants riggedBlock;
    riggedBlock.mvp = scene.viewProj;
    riggedBlock.faceIndex = -1.0f;
    const glm::mat4 outlineModel = glm::translate(glm::mat4(1.0f), glm::vec3(-6.0f, 0.0f, 0.0f));
    MeshPushConstants terrainBlock;
    terrainBlock.mvp = scene.viewProj;
    MeshPushConstants hudBlock;  // red texture, half-strength red tint: unlit 0.5 red
    hudBlock.mvp = scene.viewProj;
    hudBlock.tint = glm::vec4(0.5f, 1.0f, 1.0f, 1.0f);
    SelectionPushConstants outlineBlock;
    outlineBlock.mvp = scene.viewProj * outlineModel;
    outlineBlock.model = outlineModel;
    uint32_t cubeSlot = 0, avatarSlot = 0, riggedSlot = 0, outlineSlot = 0, terrainSlot = 0,
             hudSlot = 0;
    ASSERT_TRUE(ring.Write(0, &terrainBlock, sizeof terrainBlock, &terrainSlot));
    ASSERT_TRUE(ring.Write(0, &hudBlock, sizeof hudBlock, &hudSlot));
    uint32_t avatarBones = 0, riggedBones = 0;
    ASSERT_TRUE(ring.Write(0, &cubeBlock, sizeof cubeBlock, &cubeSlot));
    ASSERT_TRUE(ring.Write(0, &avatarBlock, sizeof avatarBlock, &avatarSlot));
    ASSERT_TRUE(ring.Write(0, &riggedBlock, kRiggedPushBytes, &riggedSlot));
    ASSERT_TRUE(ring.Write(0, &outlineBlock, sizeof outlineBlock, &outlineSlot));
    ASSERT_TRUE(
        pipelines.skinned.UploadBones(0, avatarJoints.data(), kMaxBoneMatrices, &avatarBones));
    ASSERT_TRUE(
        pipelines.rigged.UploadBones(0, riggedJoints.data(), kMaxBoneMatrices, &riggedBones));

    // Sky block of a camera looking along +Y (field of view 60 degrees).
    const float t = std::tan(glm::radians(30.0f)), aspect = 1280.0f / 720.0f;
    SkyPushConstants skyBlock;
    skyBlock.forward = glm::vec4(0.0f, 1.0f, 0.0f, t);
    skyBlock.right = glm::vec4(t * aspect, 0.0f, 0.0f, aspect);
    skyBlock.up = glm::vec4(0.0f, 0.0f, t, 0.0f);
    skyBlock.sun = glm::vec4(scene.sun, 0.0f);
    skyBlock.sunColor = glm::vec4(lighting.sunColor, 1.0f);
    skyBlock.fog = glm::vec4(lighting.fog, 0.5f);

    // The water block's eye is straight above the plane, so the surface shows its deep colour.
    WaterPushConstants waterBlock;
    waterBlock.viewProj = scene.viewProj;
    waterBlock.eyeAndTime = glm::vec4(6.0f, 0.0f, 12.5f, 0.0f);
    waterBlock.sun = glm::vec4(scene.sun, 0.0f);
    waterBlock.fog = glm::vec4(lighting.blockFog, lighting.fogScale);

    GizmoPushConstants handleBlock;
    handleBlock.mvp = scene.viewProj;
    BillboardPushConstants billboardBlock;
    billboardBlock.viewProj = scene.viewProj;
    billboardBlock.cameraRight = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    billboardBlock.cameraUp = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);

    const VkDescriptorSet env = pipelines.environment.descriptorSets[0];
    const std::array<float, 4> black = {0.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(presenter.Present(ctx, swapchain, black, nullptr, [&](VkCommandBuffer cmd) {
        const auto bind = [&](VkPipeline pipeline) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        };
        const auto sets4 = [&](VkPipelineLayout layout, VkDescriptorSet textures,
                               VkDescriptorSet bones, uint32_t boneOffset, uint32_t slot) {
            const VkDescriptorSet s4[4] = {textures, bones, ring.descriptorSet, env};
            const uint32_t offsets[2] = {boneOffset, slot};
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 4, s4, 2,
                                    offsets);
        };
        const auto draw = [&](const testing::GpuMesh& mesh) {
            mesh.Bind(cmd);
            vkCmdDrawIndexed(cmd, mesh.indexCount, 1, 0, 0, 0);
        };
        // Object and heads-up-display draws read their block from the ring as per-instance
        // vertex input: their first instance is the slot.
        const auto drawBlock = [&](const testing::GpuMesh& mesh, uint32_t slot) {
            mesh.Bind(cmd);
            const VkDeviceSize zero = 0;
            vkCmdBindVertexBuffers(cmd, 1, 1, &ring.buffer.buffer, &zero);
            vkCmdDrawIndexed(cmd, mesh.indexCount, 1, 0, 0,
                             static_cast<uint32_t>(slot / ring.stride));
        };

        bind(pipelines.sky.pipeline);
        vkCmdPushConstants(cmd, pipelines.sky.pipelineLayout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof skyBlock, &skyBlock);
        vkCmdDraw(cmd, 3, 1, 0, 0);

        const auto sets3 = [&](VkPipelineLayout layout, VkDescriptorSet textures, uint32_t slot) {
            const VkDescriptorSet s3[3] = {textures, ring.descriptorSet, env};
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 3, s3, 1,
                                    &slot);
        };
        bind(pipelines.terrain.pipeline);
        sets3(pipelines.terrain.pipelineLayout, terrainSet, terrainSlot);
        draw(terrain);

        bind(pipelines.skinned.pipeline);
        sets4(pipelines.skinned.pipelineLayout, sets[1], pipelines.skinned.boneSet, avatarBones,
              avatarSlot);
        draw(avatar);

        bind(pipelines.objects.opaquePipeline);
        sets3(pipelines.objects.pipelineLayout, sets[0], 0);
        drawBlock(cube, cubeSlot);

        bind(pipelines.rigged.pipeline);
        sets4(pipelines.rigged.pipelineLayout, sets[2], pipelines.rigged.boneSet, riggedBones,
              riggedSlot);
        draw(rigged);

        bind(pipelines.water.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                pipelines.water.pipelineLayout, 0, 1,
                                &pipelines.water.descriptorSet, 0, nullptr);
        vkCmdPushConstants(cmd, pipelines.water.pipelineLayout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof waterBlock, &waterBlock);
        draw(water);

        bind(pipelines.selection.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                pipelines.selection.pipelineLayout, 0, 1, &ring.descriptorSet, 1,
                                &outlineSlot);
        draw(cube);

        pipelines.text.Draw(cmd, &billboardBlock, 0);
        pipelines.voiceOrbs.Draw(cmd, &billboardBlock, 0);

        bind(pipelines.hud.opaquePipeline);
        sets3(pipelines.hud.pipelineLayout, sets[0], 0);
        drawBlock(hud, hudSlot);

        bind(pipelines.gizmo.pipeline);
        vkCmdPushConstants(cmd, pipelines.gizmo.pipelineLayout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof handleBlock, &handleBlock);
        draw(handle);
    }));

    // The handle is the last draw: once it is on the screen, the whole frame is.
    WaitForScreenPixel(Scene::PixelX(-2.0f), Scene::PixelY(0.0f), {255, 255, 0}, 2);
    testing::XwdScreen screen;
    std::string error;
    ASSERT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
    const auto at = [&](float x, float z) {
        const uint8_t* p = screen.Pixel(Scene::PixelX(x), Scene::PixelY(z));
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto describe = [](const std::array<int, 3>& p) {
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };

    // Sky: below the horizon the sky is the fog colour; nothing else covers the bottom row.
    const std::array<uint8_t, 3> fog = testing::SrgbEncode(lighting.fog);
    for (float x : {-3.0f, 0.0f, 3.0f}) {
        const auto p = at(x, -3.0f);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], fog[c], 3) << "sky " << describe(p);
    }

    // Lit cube: red, lit by ambient and sun.
    const auto cubePixel = at(-6.0f, 2.5f);
    EXPECT_GT(cubePixel[0], 150) << describe(cubePixel);
    EXPECT_LT(cubePixel[1], 40) << describe(cubePixel);
    EXPECT_LT(cubePixel[2], 40) << describe(cubePixel);

    // Terrain: lit teal, half green and half blue detail.
    const auto terrainPixel = at(-6.0f, -2.5f);
    EXPECT_GT(std::min(terrainPixel[1], terrainPixel[2]), 100) << describe(terrainPixel);
    EXPECT_LT(terrainPixel[0], 40) << describe(terrainPixel);
    EXPECT_NEAR(terrainPixel[1], terrainPixel[2], 30) << describe(terrainPixel);

    // Heads-up-display item: unlit, texture times tint.
    const auto hudPixel = at(6.0f, -2.5f);
    EXPECT_NEAR(hudPixel[0], testing::SrgbEncode(0.5f), 2) << describe(hudPixel);
    EXPECT_LT(std::max(hudPixel[1], hudPixel[2]), 3) << describe(hudPixel);

    // Skinned and rigged quads: where the joints put them, not where they were drawn.
    const auto avatarPixel = at(-2.0f, 2.5f);
    EXPECT_GT(avatarPixel[1], 150) << describe(avatarPixel);
    EXPECT_LT(std::max(avatarPixel[0], avatarPixel[2]), 40) << describe(avatarPixel);
    const auto riggedPixel = at(2.0f, 2.5f);
    EXPECT_GT(riggedPixel[2], 150) << describe(riggedPixel);
    EXPECT_LT(std::max(riggedPixel[0], riggedPixel[1]), 40) << describe(riggedPixel);
    for (const auto& [x, z] : {std::pair{-2.0f, 1.0f}, std::pair{2.0f, 0.6f}}) {
        const auto p = at(x, z);  // below the lifted quads: sky, not the quads' colour
        EXPECT_GT(p[0], 100) << "left where drawn at " << x << "," << z << ": " << describe(p);
    }

    // Water: a dark blue-green surface over the brighter sky beside it.
    const auto waterPixel = at(6.0f, 2.5f), skyBeside = at(7.5f, 2.5f);
    EXPECT_LT(waterPixel[0] + 60, skyBeside[0])
        << describe(waterPixel) << " / " << describe(skyBeside);
    EXPECT_GT(waterPixel[1], waterPixel[0]) << describe(waterPixel);
    EXPECT_GT(waterPixel[2], waterPixel[0]) << describe(waterPixel);

    // Outline: the outline colour at 70 % added onto the sky beside it (in linear light).
    const auto outlinePixel = at(-6.0f, 0.0f), skyNear = at(-7.5f, 0.0f);
    const glm::vec3 added = glm::vec3(outlineBlock.color) * outlineBlock.color.a;
    for (int c = 0; c < 3; ++c) {
        const float sky = SrgbDecode(static_cast<uint8_t>(skyNear[c]));
        EXPECT_NEAR(outlinePixel[c], testing::SrgbEncode(sky + added[c]), 3)
            << describe(outlinePixel) << " over " << describe(skyNear);
    }
    EXPECT_NE(outlinePixel, skyNear);

    // Edit handle: its vertex colour, yellow.
    const auto handlePixel = at(-2.0f, 0.0f);
    EXPECT_GT(std::min(handlePixel[0], handlePixel[1]), 250) << describe(handlePixel);
    EXPECT_LT(handlePixel[2], 5) << describe(handlePixel);

    // Orb: its colour at the centre.
    const std::array<uint8_t, 3> orb = testing::SrgbEncode(glm::vec3(orbColour));
    const auto orbPixel = at(6.0f, 0.0f);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(orbPixel[c], orb[c], 3) << describe(orbPixel);

    // Name tag: near-white glyph pixels only inside the projected text rectangle, which lies on
    // a dark plate; around the plate, sky.
    const float s = 1.0f / pipelines.font.pixelSize;
    const float halfWidth = pipelines.font.MeasureText(DecodeUtf8("Test")) * s / 2.0f;
    const float top = tagAnchor.z + pipelines.font.lineHeight * s;
    const uint32_t x0 = Scene::PixelX(tagAnchor.x - halfWidth),
                   x1 = Scene::PixelX(tagAnchor.x + halfWidth);
    const uint32_t y0 = Scene::PixelY(top), y1 = Scene::PixelY(tagAnchor.z);
    int whiteInside = 0, darkInside = 0, whiteOutside = 0;
    for (uint32_t y = Scene::PixelY(1.4f); y < Scene::PixelY(-1.6f); ++y) {
        for (uint32_t x = Scene::PixelX(0.2f); x < Scene::PixelX(3.8f); ++x) {
            const uint8_t* p = screen.Pixel(x, y);
            const bool white = std::min({p[0], p[1], p[2]}) > 240;
            const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            if (inside) {
                whiteInside += white;
                darkInside += std::max({p[0], p[1], p[2]}) < 110;
            } else {
                whiteOutside += white;
            }
        }
    }
    EXPECT_GT(whiteInside, 300) << "text rectangle " << x0 << "-" << x1 << " x " << y0 << "-" << y1;
    EXPECT_GT(darkInside, 1000);
    EXPECT_EQ(whiteOutside, 0);
    const auto besidePlate = at(tagAnchor.x, top + 0.5f);
    EXPECT_GT(besidePlate[0], 150) << describe(besidePlate);

    vkDeviceWaitIdle(ctx.device);
    for (testing::GpuMesh* m : {&cube, &water, &handle, &avatar, &rigged, &terrain, &hud}) {
        m->Destroy(ctx);
    }
    vkDestroyDescriptorPool(ctx.device, terrainPool, nullptr);
    for (Texture& tex : textures) tex.Destroy(ctx);
    presenter.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
