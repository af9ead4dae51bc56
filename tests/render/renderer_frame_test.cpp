#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "render/font_atlas.h"
#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/scene_environment.h"
#include "render/shadow_casters.h"
#include "render/shadow_map.h"
#include "render/sky_pipeline.h"
#include "render/swapchain.h"
#include "render/text_pipeline.h"
#include "render/voice_orb_pipeline.h"
#include "tests/support/gpu_fixture.h"
#include "tests/render/pipeline_set.h"
#include "world/avatar/avatar_mesh.h"
#include "world/camera.h"

namespace kt::render {
namespace {

using Rgb = std::array<uint8_t, 3>;

// A box's 24 vertices (four per face, with the face normal) and 36 counter-clockwise indices.
template <typename V>
void Box(const glm::vec3& lo, const glm::vec3& hi, const V& proto, std::vector<V>& v,
         std::vector<uint32_t>& idx) {
    const glm::vec3 normals[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                  {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    const glm::vec3 centre = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
    for (const glm::vec3& n : normals) {
        const glm::vec3 a = glm::abs(n.x) > 0.5f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        V face = proto;
        face.normal = n;
        testing::AppendQuad(v, idx, face, centre + half * n, half * a, half * glm::cross(n, a));
    }
}

kt::MeshVertex Coloured(const glm::vec4& colour) {
    kt::MeshVertex v;
    v.color = colour;
    return v;
}

MeshDrawItem ItemOf(const testing::GpuMesh& mesh, VkDescriptorSet set) {
    MeshDrawItem item;
    item.textureSet = set;
    item.vertexBuffer = mesh.vertices.buffer;
    item.indexBuffer = mesh.indices.buffer;
    item.indexCount = mesh.indexCount;
    return item;
}

// Everything a frame is drawn with, made in the viewer's start-up order: the renderer first,
// since the pipelines take its uniform ring's set layout.
class FrameDevice : public testing::GpuTest {
protected:
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (!ready) return;
        ready = false;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(renderer.Init(ctx, swapchain));
        ::testing::internal::CaptureStdout();
        const bool made = set.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                                     renderer.uniformRing.setLayout);
        kt::avatar::AvatarMesh body;
        kt::avatar::LoadAvatarMeshes(body, "no-such-folder");  // the box proxy body
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made) << log;
        ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, set.RenderPass()));
        renderer.UploadAvatarMesh(ctx, body);
        ASSERT_TRUE(renderer.CreateDefaultTextures(ctx, set.skinned));
        const uint8_t rgb[3] = {255, 255, 255};
        ASSERT_TRUE(white.CreateFromRGB8(ctx, rgb, 1, 1, "White"));
        TextureBindings bindings;
        bindings.fill({white.view, white.sampler});
        whiteSet = renderer.AllocateTextureDescriptorSet(ctx, set.skinned, bindings);
        ASSERT_NE(whiteSet, VK_NULL_HANDLE);
        ready = true;
    }

    void TearDown() override {
        if (ctx.device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(ctx.device);
            for (testing::GpuMesh* m : {&cube, &marker}) m->Destroy(ctx);
            for (Texture* t : {&white, &grass}) t->Destroy(ctx);
            renderer.Destroy(ctx);
            set.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        testing::GpuTest::TearDown();
    }

    // The inputs of one frame; what a test leaves alone is off (null or empty).
    struct Inputs {
        std::vector<AvatarDrawItem> avatars;
        std::vector<MeshDrawItem> meshes;
        WaterPipeline* water = nullptr;
        float time = 0.0f;
        UiDrawCallback ui;
        RiggedAttachmentPipeline* rigged = nullptr;
        std::vector<RiggedDrawItem> riggedItems;
        SkyPipeline* sky = nullptr;
        ShadowMap* shadow = nullptr;
        SceneEnvironment* env = nullptr;
        glm::vec3 sun{0.0f, 1.0f, 0.0f};
        SelectionHighlightPipeline* selection = nullptr;
        std::vector<MeshDrawItem> selected;
        std::vector<MeshDrawItem> hudItems;
        AvatarPipeline* hud = nullptr;
        VkRect2D hudViewport{};
        TextPipeline* text = nullptr;
        GizmoPipeline* gizmo = nullptr;
        std::vector<GizmoDrawItem> gizmoItems;
        VoiceOrbPipeline* orbs = nullptr;
        std::vector<TerrainDrawItem> neighbours;
    };

    bool Draw(const Inputs& in) {
        return renderer.DrawFrame(ctx, swapchain, set.terrain, set.objects, set.skinned, camera,
                                  in.avatars, in.meshes, in.water, in.time, in.ui, in.rigged,
                                  in.riggedItems, in.sky, in.shadow, in.env, in.sun, in.selection,
                                  in.selected, in.hudItems, in.hud, in.hudViewport, in.text,
                                  in.gizmo, in.gizmoItems, in.orbs, in.neighbours);
    }

    // Draws and waits until the frame is on the screen.
    bool DrawAndFinish(const Inputs& in) {
        const bool ok = Draw(in);
        vkDeviceWaitIdle(ctx.device);
        return ok;
    }

    // The sunlit scene: terrain patch at z 20, water at 19.5 around it, a red 2 m cube on the
    // terrain, sky, shadows and the scene environment; the camera looks at the cube from -y.
    Inputs Scene() {
        if (cube.indexCount == 0) {
            std::vector<kt::MeshVertex> v;
            std::vector<uint32_t> idx;
            const int n = 30;  // 2 m cells from (100, 100) to (160, 160)
            for (int i = 0; i <= n; ++i) {
                for (int j = 0; j <= n; ++j) {
                    kt::MeshVertex vert;
                    vert.position = glm::vec3(100.0f + 2.0f * j, 100.0f + 2.0f * i, 20.0f);
                    vert.normal = glm::vec3(0, 0, 1);
                    vert.uv = glm::vec2(static_cast<float>(j), static_cast<float>(i)) * 0.25f;
                    v.push_back(vert);
                }
            }
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const uint32_t a = static_cast<uint32_t>(i * (n + 1) + j);
                    idx.insert(idx.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
                }
            }
            EXPECT_TRUE(renderer.UploadTerrainMesh(ctx, v, idx));
            const uint8_t green[3] = {110, 160, 90};
            EXPECT_TRUE(grass.CreateFromRGB8(ctx, green, 1, 1, "Grass"));
            EXPECT_TRUE(renderer.SetTerrainTextures(
                ctx, set.terrain, {grass.view, grass.view, grass.view, grass.view},
                {grass.sampler, grass.sampler, grass.sampler, grass.sampler}));
            renderer.BuildWaterPlane(ctx, 19.5f, 256.0f);
            v.clear();
            idx.clear();
            Box(glm::vec3(-1.0f), glm::vec3(1.0f), Coloured(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)), v,
                idx);
            EXPECT_TRUE(cube.Create(ctx, v, idx));
        }
        camera.position = glm::vec3(130.0f, 121.0f, 24.0f);
        camera.yaw = 90.0f;
        camera.pitch = -15.0f;
        Inputs in;
        MeshDrawItem box = ItemOf(cube, whiteSet);
        box.model = glm::mat4(1.0f);
        box.model[3] = glm::vec4(cubeCentre, 1.0f);
        in.meshes.push_back(box);
        in.water = &set.water;
        in.sky = &set.sky;
        in.shadow = &set.shadowMap;
        in.env = &set.environment;
        in.sun = sunDirection;
        in.time = 1.0f;
        return in;
    }

    // Where a world point lands on the 1280 x 720 screen.
    glm::ivec2 ScreenOf(const glm::vec3& p) const {
        const glm::vec4 c =
            camera.GetProjection(1280.0f / 720.0f) * camera.GetView() * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(c) / c.w;
        return glm::ivec2(static_cast<int>((ndc.x * 0.5f + 0.5f) * 1280.0f),
                          static_cast<int>((ndc.y * 0.5f + 0.5f) * 720.0f));
    }

    bool Screen(testing::XwdScreen& screen) {
        std::string error;
        const bool ok = testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // Draws `in` into both frame slots after a frame of the clear colour (looking up into the
    // fog, the terrain out of view) and reads the screen once `probe` (a pixel the scene
    // covers) no longer shows the clear colour, so the screen read is this scene's.
    testing::XwdScreen ShowAndRead(const Inputs& in, glm::ivec2 probe) {
        testing::XwdScreen screen;
        const Rgb clear = testing::SrgbEncode(glm::vec3(0.04f, 0.06f, 0.1f));
        const kt::Camera scene = camera;
        camera.pitch = 80.0f;
        Inputs blank;
        blank.env = in.env;
        EXPECT_TRUE(DrawAndFinish(blank));
        WaitForScreenPixel(static_cast<uint32_t>(probe.x), static_cast<uint32_t>(probe.y), clear,
                           1);
        camera = scene;
        EXPECT_TRUE(DrawAndFinish(in));
        EXPECT_TRUE(DrawAndFinish(in));
        for (int i = 0; i < 250; ++i) {
            if (!Screen(screen)) break;
            const Rgb seen = At(screen, probe);
            if (std::abs(seen[0] - clear[0]) + std::abs(seen[1] - clear[1]) +
                    std::abs(seen[2] - clear[2]) >
                3) {
                break;
            }
            SDL_Delay(20);
        }
        return screen;
    }

    // The shadow map's depths as the last shadow pass left them.
    std::vector<float> ReadShadowMap(const ShadowMap& shadow) {
        vkDeviceWaitIdle(ctx.device);
        const std::vector<uint8_t> bytes = ReadImage(shadow.image, VK_IMAGE_ASPECT_DEPTH_BIT, 0,
                                                     ShadowMap::kSize, ShadowMap::kSize, 4);
        std::vector<float> depths(bytes.size() / sizeof(float));
        if (!bytes.empty()) std::memcpy(depths.data(), bytes.data(), bytes.size());
        return depths;
    }

    // How many pixels of two screens differ.
    static size_t DifferingPixels(const testing::XwdScreen& a, const testing::XwdScreen& b) {
        if (a.width != b.width || a.height != b.height) return SIZE_MAX;
        size_t differ = 0;
        for (size_t i = 0; i < a.rgb.size(); i += 3) {
            if (!std::equal(a.rgb.begin() + static_cast<std::ptrdiff_t>(i),
                            a.rgb.begin() + static_cast<std::ptrdiff_t>(i) + 3,
                            b.rgb.begin() + static_cast<std::ptrdiff_t>(i))) {
                ++differ;
            }
        }
        return differ;
    }

    // How many shadow-map texels are nearer than the far plane (what casters covered).
    static size_t Covered(const std::vector<float>& depths) {
        return static_cast<size_t>(
            std::count_if(depths.begin(), depths.end(), [](float d) { return d < 1.0f; }));
    }

    static Rgb At(const testing::XwdScreen& s, glm::ivec2 p) {
        const uint8_t* px = s.Pixel(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
        return {px[0], px[1], px[2]};
    }

    const glm::vec3 cubeCentre{130.0f, 130.0f, 21.0f};
    // Low in the west: the cube's shadow falls east of it, onto the terrain.
    const glm::vec3 sunDirection = glm::normalize(glm::vec3(-1.0f, 0.0f, 1.0f));

    Swapchain swapchain;
    Renderer renderer;
    testing::PipelineSet set;
    Texture white;
    Texture grass;
    VkDescriptorSet whiteSet = VK_NULL_HANDLE;
    testing::GpuMesh cube, marker;
    kt::Camera camera;
};

// The login screen's frame: every list empty, every optional pipeline null, the sun on the
// horizon. The window shows the dusk fog colour everywhere.
TEST_F(FrameDevice, EmptyFrameShowsTheClearColour) {
    ASSERT_TRUE(ready);
    Inputs in;
    ASSERT_TRUE(DrawAndFinish(in));
    const Rgb clear = testing::SrgbEncode(glm::vec3(0.04f, 0.06f, 0.1f));
    for (glm::ivec2 p : {glm::ivec2(640, 360), glm::ivec2(3, 3), glm::ivec2(1276, 716)}) {
        const Rgb seen =
            WaitForScreenPixel(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y), clear, 1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], clear[c], 1) << p.x << "," << p.y;
    }
    EXPECT_EQ(renderer.frameIndex, 1u);
}

TEST_F(FrameDevice, SunlitSceneShowsSkyCubeAndItsShadow) {
    ASSERT_TRUE(ready);
    const Inputs in = Scene();
    ASSERT_TRUE(DrawAndFinish(in));
    ASSERT_TRUE(DrawAndFinish(in));  // both frame slots

    // The cube's front face (facing the camera, -y) is lit red.
    const glm::ivec2 front = ScreenOf(cubeCentre - glm::vec3(0.0f, 1.0f, 0.0f));
    const Rgb red = WaitForScreenPixel(static_cast<uint32_t>(front.x),
                                       static_cast<uint32_t>(front.y), {200, 0, 0}, 200);
    EXPECT_GT(red[0], red[1] + 60) << int(red[0]) << "," << int(red[1]) << "," << int(red[2]);
    EXPECT_GT(red[0], red[2] + 60);

    testing::XwdScreen screen;
    ASSERT_TRUE(Screen(screen));
    // Sky in the top rows: not the fog that clears the frame, and bluer than it is red.
    const Lighting lighting = ComputeLighting(sunDirection, EnvironmentOverride{});
    const Rgb fog = testing::SrgbEncode(lighting.fog);
    for (int x : {20, 640, 1260}) {
        const Rgb top = At(screen, {x, 4});
        EXPECT_GT(top[2], top[0]) << x;
        EXPECT_GT(std::abs(top[0] - fog[0]) + std::abs(top[1] - fog[1]) + std::abs(top[2] - fog[2]),
                  6)
            << x;
    }
    // East of the cube (away from the sun) its shadow; farther east lit terrain.
    const Rgb shade = At(screen, ScreenOf(glm::vec3(131.6f, 130.0f, 20.0f)));
    const Rgb lit = At(screen, ScreenOf(glm::vec3(135.0f, 130.0f, 20.0f)));
    const int shadeSum = shade[0] + shade[1] + shade[2];
    const int litSum = lit[0] + lit[1] + lit[2];
    EXPECT_LT(shadeSum * 10, litSum * 8) << "shadow " << shadeSum << " lit " << litSum;
    EXPECT_GT(lit[1], lit[0]) << "lit terrain is green";
}

// Casters follow their own rules: a world item without a texture set is not drawn but casts a
// shadow; an avatar with every part hidden casts none, yet without a part list its whole body
// is still drawn.
TEST_F(FrameDevice, ShadowCastersFollowTheirRules) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes[0].textureSet = VK_NULL_HANDLE;
    ASSERT_TRUE(renderer.avatarParts.empty());  // the proxy body is one range
    AvatarDrawItem shown;
    shown.model[3] = glm::vec4(124.0f, 130.0f, 20.0f, 1.0f);
    shown.textureSet = renderer.defaultAvatarSet;
    AvatarDrawItem hidden = shown;
    hidden.model[3].y = 134.0f;
    hidden.hideHead = hidden.hideUpperBody = hidden.hideLowerBody = hidden.hideHair =
        hidden.hideEyes = true;
    in.avatars = {shown, hidden};
    ASSERT_TRUE(DrawAndFinish(in));
    const glm::ivec2 front = ScreenOf(cubeCentre - glm::vec3(0.0f, 1.0f, 0.0f));
    WaitForScreenPixel(static_cast<uint32_t>(front.x), static_cast<uint32_t>(front.y),
                       {110, 160, 90}, 80);

    testing::XwdScreen screen;
    ASSERT_TRUE(Screen(screen));
    auto sum = [&](const glm::vec3& p) {
        const Rgb c = At(screen, ScreenOf(p));
        return c[0] + c[1] + c[2];
    };
    const Rgb where = At(screen, front);
    EXPECT_LT(where[0], where[1]) << "the untextured cube is not drawn";
    const int lit = sum(glm::vec3(128.0f, 132.0f, 20.0f));
    EXPECT_LT(sum(glm::vec3(131.6f, 130.0f, 20.0f)) * 10, lit * 8) << "cube shadow";
    EXPECT_LT(sum(glm::vec3(125.0f, 130.0f, 20.0f)) * 10, lit * 8) << "avatar shadow";
    EXPECT_GT(sum(glm::vec3(125.0f, 134.0f, 20.0f)) * 10, lit * 9) << "no shadow when hidden";
    const Rgb chest =
        At(screen, ScreenOf(glm::vec3(hidden.model[3]) + glm::vec3(0, -0.16f, 1.25f)));
    EXPECT_GT(chest[0], chest[1]) << "the hidden avatar's body is still drawn";
}

// The shadow map is drawn once and kept while nothing it shows changes: a frame with the same
// casters and sun records no shadow pass yet still shows the cube's shadow; moving the cube,
// turning the sun, changing an avatar's joints in place or a noted change of what casters read
// (a texture set written, geometry replaced) each draw it again.
TEST_F(FrameDevice, ShadowMapIsDrawnAgainOnlyWhenItsCastersChange) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    std::vector<glm::mat4> joints(kMaxBoneMatrices, glm::mat4(1.0f));
    AvatarDrawItem avatar;
    avatar.model[3] = glm::vec4(124.0f, 130.0f, 20.0f, 1.0f);
    avatar.textureSet = renderer.defaultAvatarSet;
    avatar.joints = joints.data();
    avatar.jointCount = kMaxBoneMatrices;
    in.avatars = {avatar};
    const uint64_t before = renderer.shadowPasses;
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(renderer.shadowPasses, before + 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(renderer.shadowPasses, before + 1) << "unchanged frames drew the shadow map";

    const glm::ivec2 front = ScreenOf(cubeCentre - glm::vec3(0.0f, 1.0f, 0.0f));
    const Rgb red = WaitForScreenPixel(static_cast<uint32_t>(front.x),
                                       static_cast<uint32_t>(front.y), {200, 0, 0}, 200);
    EXPECT_GT(red[0], red[1] + 60);
    testing::XwdScreen screen;
    ASSERT_TRUE(Screen(screen));
    auto sum = [&](const glm::vec3& p) {
        const Rgb c = At(screen, ScreenOf(p));
        return c[0] + c[1] + c[2];
    };
    const int lit = sum(glm::vec3(128.0f, 132.0f, 20.0f));
    EXPECT_LT(sum(glm::vec3(131.6f, 130.0f, 20.0f)) * 10, lit * 8) << "the kept map lost the cube";

    struct Change {
        const char* what;
        std::function<void(Inputs&)> apply;
    };
    const std::vector<Change> changes = {
        {"cube moved", [](Inputs& i) { i.meshes[0].model[3].x += 1.0f; }},
        {"sun turned", [](Inputs& i) { i.sun = glm::normalize(i.sun + glm::vec3(0.1f, 0, 0)); }},
        {"joints changed in place", [&](Inputs&) { joints[0][3].z += 0.5f; }},
        {"texture set written", [&](Inputs&) { NoteShadowInputsChanged(); }},
        {"avatar hidden", [](Inputs& i) { i.avatars[0].hideHead = true; }},
    };
    for (const Change& change : changes) {
        const uint64_t passes = renderer.shadowPasses;
        change.apply(in);
        ASSERT_TRUE(DrawAndFinish(in));
        EXPECT_EQ(renderer.shadowPasses, passes + 1) << change.what;
        ASSERT_TRUE(DrawAndFinish(in));
        EXPECT_EQ(renderer.shadowPasses, passes + 1) << change.what << ", then unchanged";
    }
}

// Static casters take uniform-ring slots in the shadow pass. When the ring runs out, the casters
// left out are missing from the map, so it is drawn again next frame rather than kept; once
// the casters fit, it is kept again.
TEST_F(FrameDevice, ShadowMapMissingCastersForWantOfRingSlotsIsDrawnAgain) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.resize(Renderer::kUniformSlotsPerFrame + 8, in.meshes[0]);
    ::testing::internal::CaptureStdout();
    const uint64_t before = renderer.shadowPasses;
    ASSERT_TRUE(DrawAndFinish(in));
    ASSERT_TRUE(DrawAndFinish(in));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("uniform ring full"), std::string::npos) << log;
    EXPECT_EQ(renderer.shadowPasses, before + 2) << "the incomplete map was kept";

    in.meshes.resize(8);
    ASSERT_TRUE(DrawAndFinish(in));
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(renderer.shadowPasses, before + 3);
}

// Rigged faces are skinned with their joints (here joint 0 lifts the box 1 m) and tinted;
// consecutive faces with the same joints share one bone upload in each pass.
TEST_F(FrameDevice, RiggedFacesShareBoneUploads) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.clear();
    std::vector<kt::RiggedMeshVertex> v;
    std::vector<uint32_t> idx;
    kt::RiggedMeshVertex rigid;
    rigid.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);  // all on joint 0
    Box(glm::vec3(-0.5f), glm::vec3(0.5f), rigid, v, idx);
    testing::GpuMesh box;
    ASSERT_TRUE(box.Create(ctx, v, idx));
    std::vector<glm::mat4> joints(kMaxBoneMatrices, glm::mat4(1.0f));
    joints[0][3] = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);

    RiggedDrawItem face;
    face.model[3] = glm::vec4(127.0f, 130.0f, 20.5f, 1.0f);
    face.textureSet = whiteSet;
    face.vertexBuffer = box.vertices.buffer;
    face.indexBuffer = box.indices.buffer;
    face.indexCount = box.indexCount;
    face.joints = joints.data();
    face.jointCount = kMaxBoneMatrices;
    face.faceIndex = -1.0f;
    face.tint = glm::vec4(1.0f, 0.0f, 1.0f, 1.0f);
    RiggedDrawItem second = face;
    second.model[3].x = 133.0f;
    in.rigged = &set.rigged;
    in.riggedItems = {face, second};
    const uint32_t slot = renderer.frameIndex;
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(set.rigged.uploadCounter[slot], 2u) << "one upload per pass";

    // Lifted by joint 0: the box spans 21..22 m, above where the model puts it.
    const glm::ivec2 lifted = ScreenOf(glm::vec3(127.0f, 129.5f, 21.5f));
    const Rgb magenta = WaitForScreenPixel(static_cast<uint32_t>(lifted.x),
                                           static_cast<uint32_t>(lifted.y), {200, 0, 200}, 120);
    EXPECT_GT(magenta[0], magenta[1] + 60);
    EXPECT_GT(magenta[2], magenta[1] + 60);

    // Without joints of their own both use the shared identity palette: still one upload per
    // pass. Different joints mean one upload per face and pass.
    in.riggedItems[0].joints = in.riggedItems[1].joints = nullptr;
    const uint32_t next = renderer.frameIndex;
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(set.rigged.uploadCounter[next], 2u);
    std::vector<glm::mat4> other = joints;
    in.riggedItems[0].joints = joints.data();
    in.riggedItems[1].joints = other.data();
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(set.rigged.uploadCounter[renderer.frameIndex ^ 1u], 4u);

    vkDeviceWaitIdle(ctx.device);
    box.Destroy(ctx);
}

// An avatar drawn with the proxy body and the default skin, an outlined object, a name tag and
// a voice orb, each where it is expected.
TEST_F(FrameDevice, AvatarOutlineNameTagAndOrbAppear) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.clear();
    const glm::vec3 feet(127.0f, 130.0f, 20.0f);
    AvatarDrawItem avatar;
    avatar.model = glm::mat4(1.0f);
    avatar.model[3] = glm::vec4(feet, 1.0f);
    avatar.textureSet = renderer.defaultAvatarSet;
    in.avatars.push_back(avatar);

    // The outline alone (the object itself is not drawn): the shell adds its colour.
    MeshDrawItem outlined = ItemOf(cube, VK_NULL_HANDLE);
    outlined.model = glm::mat4(1.0f);
    outlined.model[3] = glm::vec4(cubeCentre + glm::vec3(3.0f, 0.0f, 0.0f), 1.0f);
    in.selection = &set.selection;
    in.selected.push_back(outlined);

    std::vector<BillboardVertex> tags, orbList;
    const glm::vec3 tagAnchor = feet + glm::vec3(0.0f, 0.0f, 1.9f);
    set.font.BuildTextQuads("Test", tagAnchor, 0.28f, 0.3f, glm::vec4(1.0f), tags,
                            glm::vec4(0.0f, 0.0f, 0.0f, 0.55f));
    const glm::vec3 orbAnchor = feet + glm::vec3(-1.5f, 0.0f, 1.0f);
    VoiceOrbPipeline::AppendOrb(orbAnchor, 0.0f, 0.15f, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), orbList);
    in.text = &set.text;
    in.orbs = &set.voiceOrbs;
    renderer.WaitForFrameSlot(ctx);
    ASSERT_TRUE(set.text.UploadVertices(ctx, tags, renderer.frameIndex));
    ASSERT_TRUE(set.voiceOrbs.UploadVertices(ctx, orbList, renderer.frameIndex));
    ASSERT_TRUE(DrawAndFinish(in));

    // The orb's centre is pure green.
    const glm::ivec2 orb = ScreenOf(orbAnchor);
    const Rgb green = WaitForScreenPixel(static_cast<uint32_t>(orb.x), static_cast<uint32_t>(orb.y),
                                         {0, 255, 0}, 3);
    EXPECT_EQ(green, (Rgb{0, 255, 0}));

    testing::XwdScreen screen;
    ASSERT_TRUE(Screen(screen));
    // The chest of the proxy body shows the default upper-body skin, lit.
    const Rgb chest = At(screen, ScreenOf(feet + glm::vec3(0.0f, -0.16f, 1.25f)));
    EXPECT_GT(chest[0], chest[2] + 30)
        << int(chest[0]) << "," << int(chest[1]) << "," << int(chest[2]);
    EXPECT_GT(chest[0], 90);
    // The outlined box's middle: the additive orange shell over the terrain.
    const glm::vec3 outlineCentre = glm::vec3(outlined.model[3]);
    const Rgb shell = At(screen, ScreenOf(outlineCentre));
    const Rgb beside = At(screen, ScreenOf(outlineCentre + glm::vec3(2.5f, 0.0f, -1.0f)));
    EXPECT_GT(shell[0], beside[0] + 60) << int(shell[0]) << " vs " << int(beside[0]);
    EXPECT_GT(shell[0], shell[2]);
    // The name tag: near-white glyph pixels on a plate darker than the terrain behind it.
    const glm::ivec2 tag = ScreenOf(tagAnchor + glm::vec3(0.0f, 0.0f, 0.28f));
    const Rgb ground = At(screen, tag + glm::ivec2(-120, 0));
    int whitePixels = 0, platePixels = 0;
    for (int y = tag.y - 40; y < tag.y + 10; ++y) {
        for (int x = tag.x - 60; x < tag.x + 60; ++x) {
            const Rgb p = At(screen, {x, y});
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++whitePixels;
            if (p[0] * 10 < ground[0] * 7 && p[1] * 10 < ground[1] * 7) ++platePixels;
        }
    }
    EXPECT_GT(whitePixels, 40);
    EXPECT_GT(platePixels, 300);
    EXPECT_GT(platePixels, whitePixels);
}

// The user interface is drawn inside the main pass after everything else: its clear of a
// rectangle covers an edit handle, which is drawn over all other geometry.
TEST_F(FrameDevice, UserInterfaceIsDrawnLastInsideTheMainPass) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Box(glm::vec3(-0.5f), glm::vec3(0.5f), Coloured(glm::vec4(1.0f, 1.0f, 0.0f, 1.0f)), v, idx);
    ASSERT_TRUE(marker.Create(ctx, v, idx));
    GizmoDrawItem handle;
    handle.model = glm::mat4(1.0f);
    handle.model[3] = glm::vec4(cubeCentre, 1.0f);
    handle.vertexBuffer = marker.vertices.buffer;
    handle.indexBuffer = marker.indices.buffer;
    handle.indexCount = marker.indexCount;
    in.gizmo = &set.gizmo;
    in.gizmoItems.push_back(handle);

    int calls = 0;
    VkExtent2D seenExtent{};
    const glm::ivec2 centre = ScreenOf(cubeCentre);
    in.ui = [&](VkCommandBuffer cmd, VkExtent2D extent) {
        ++calls;
        seenExtent = extent;
        VkClearAttachment colour{};
        colour.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        colour.colorAttachment = 0;
        colour.clearValue.color = {{0.0f, 0.0f, 1.0f, 1.0f}};
        VkClearRect rect{};
        rect.rect = {{centre.x - 10, centre.y - 10}, {20, 20}};
        rect.layerCount = 1;
        vkCmdClearAttachments(cmd, 1, &colour, 1, &rect);
    };
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenExtent.width, swapchain.extent.width);
    EXPECT_EQ(seenExtent.height, swapchain.extent.height);
    const Rgb blue = WaitForScreenPixel(static_cast<uint32_t>(centre.x),
                                        static_cast<uint32_t>(centre.y), {0, 0, 255}, 0);
    EXPECT_EQ(blue, (Rgb{0, 0, 255}));
    // Outside the interface's rectangle the edit handle shows, over the red cube.
    testing::XwdScreen screen;
    ASSERT_TRUE(Screen(screen));
    const Rgb handleSide = At(screen, centre + glm::ivec2(14, 0));
    EXPECT_GT(handleSide[1], 200) << "the handle is drawn over the cube";
}

// After the window changes size the frame asks for a new swapchain, and once the caller has
// made one the next frames draw at the new size with semaphores for its images.
TEST_F(FrameDevice, ResizeIsAnsweredWithANewSwapchain) {
    ASSERT_TRUE(ready);
    Inputs in;
    ASSERT_TRUE(DrawAndFinish(in));
    SDL_SetWindowSize(window.Handle(), 800, 600);
    int width = 0, height = 0;
    for (int i = 0; i < 100 && (width != 800 || height != 600); ++i) {
        SDL_PumpEvents();
        window.GetDrawableSize(&width, &height);
        SDL_Delay(10);
    }
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    bool rebuilt = false;
    for (int frame = 0; frame < 10 && !(rebuilt && swapchain.extent.width == 800); ++frame) {
        ::testing::internal::CaptureStdout();
        const bool ok = Draw(in);
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (ok && swapchain.extent.width == 800) continue;
        if (!ok) {
            EXPECT_TRUE(log.find("requesting swapchain recreate") != std::string::npos) << log;
        }
        vkDeviceWaitIdle(ctx.device);
        swapchain.Destroy(ctx);
        ASSERT_TRUE(swapchain.Create(ctx, 800, 600));
        ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, set.RenderPass()));
        rebuilt = true;
    }
    ASSERT_EQ(swapchain.extent.width, 800u);
    ASSERT_TRUE(DrawAndFinish(in));
    ASSERT_TRUE(DrawAndFinish(in));
    EXPECT_EQ(renderer.renderFinished.size(), swapchain.images.size());
    EXPECT_EQ(renderer.syncSwapchain, swapchain.swapchain);
    const Rgb clear = testing::SrgbEncode(glm::vec3(0.04f, 0.06f, 0.1f));
    const Rgb corner = WaitForScreenPixel(795, 595, clear, 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], clear[c], 1);
}

// World and heads-up-display items find their own transforms, textures, tints and transparency
// however the list mixes them: items sharing buffers or a texture set with their neighbours,
// opaque and transparent ones interleaved. Every item shows the very pixels it shows when drawn
// alone, and reversing the lists changes no pixel.
TEST_F(FrameDevice, EachMeshItemDrawsAsItDoesAlone) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.clear();
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Box(glm::vec3(-0.5f), glm::vec3(0.5f), Coloured(glm::vec4(1.0f)), v, idx);
    ASSERT_TRUE(marker.Create(ctx, v, idx));
    std::array<Texture, 3> colours;
    std::array<VkDescriptorSet, 3> sets{};
    const uint8_t rgb[3][3] = {{230, 40, 30}, {240, 210, 60}, {40, 90, 220}};
    for (size_t i = 0; i < colours.size(); ++i) {
        ASSERT_TRUE(colours[i].CreateFromRGB8(ctx, rgb[i], 1, 1, "Colour"));
        TextureBindings bindings;
        bindings.fill({colours[i].view, colours[i].sampler});
        sets[i] = renderer.AllocateTextureDescriptorSet(ctx, set.skinned, bindings);
        ASSERT_NE(sets[i], VK_NULL_HANDLE);
    }
    // One-metre boxes in a row on the terrain, 2 m apart: the red cube (scaled to half) and the
    // white marker, with their textures and transparency varied.
    struct Face {
        const testing::GpuMesh* mesh;
        float scale;
        VkDescriptorSet set;
        bool transparent;
    };
    const Face faces[] = {{&marker, 1.0f, sets[0], false}, {&marker, 1.0f, sets[0], false},
                          {&cube, 0.5f, sets[1], true},    {&marker, 1.0f, sets[2], false},
                          {&marker, 1.0f, sets[0], true},  {&cube, 0.5f, whiteSet, false}};
    std::vector<glm::vec3> fronts;
    for (size_t i = 0; i < std::size(faces); ++i) {
        MeshDrawItem item = ItemOf(*faces[i].mesh, faces[i].set);
        const glm::vec3 centre(125.0f + 2.0f * static_cast<float>(i), 130.0f, 20.5f);
        item.model = glm::mat4(faces[i].scale);
        item.model[3] = glm::vec4(centre, 1.0f);
        item.transparent = faces[i].transparent;
        item.uvTransform = glm::vec4(0.1f * static_cast<float>(i), 0.0f, 1.0f, 1.0f);
        in.meshes.push_back(item);
        fronts.push_back(centre - glm::vec3(0.0f, 0.5f, 0.0f));
    }
    // Heads-up-display boxes 0.1 units wide across the upper half, each with its own tint.
    const glm::vec4 tints[] = {
        {0.2f, 0.4f, 1.0f, 1.0f}, {1.0f, 0.5f, 0.1f, 1.0f}, {0.3f, 1.0f, 0.3f, 0.6f}};
    std::vector<glm::ivec2> hudPixels;
    for (size_t i = 0; i < std::size(tints); ++i) {
        MeshDrawItem item = ItemOf(marker, i == 1 ? sets[1] : whiteSet);
        const float across = -0.3f + 0.3f * static_cast<float>(i);
        item.model = glm::mat4(0.1f);
        item.model[3] = glm::vec4(0.0f, across, 0.3f, 1.0f);
        item.tint = tints[i];
        item.transparent = i == 2;
        in.hudItems.push_back(item);
        // HUD space is one unit tall across the window's 720 rows, seen along +x: +y is left.
        hudPixels.push_back({640 - static_cast<int>(across * 720.0f), 360 - 216});
    }
    in.hud = &set.hud;
    in.hudViewport = {{0, 0}, {1280, 720}};

    // Draws `frame` into both frame slots and reads the screen once it shows `expect` at `at`.
    const auto shot = [&](const Inputs& frame, glm::ivec2 at, const Rgb* expect) {
        EXPECT_TRUE(DrawAndFinish(frame));
        EXPECT_TRUE(DrawAndFinish(frame));
        testing::XwdScreen screen;
        if (expect) {
            WaitForScreenPixel(static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y), *expect,
                               0);
        }
        EXPECT_TRUE(Screen(screen));
        return screen;
    };
    ::testing::internal::CaptureStdout();  // the first HUD frame's log line
    const testing::XwdScreen all = shot(in, hudPixels[0], nullptr);
    ::testing::internal::GetCapturedStdout();
    std::vector<Rgb> seen;
    for (const glm::vec3& p : fronts) seen.push_back(At(all, ScreenOf(p)));
    for (const glm::ivec2& p : hudPixels) seen.push_back(At(all, p));
    const auto describe = [](const Rgb& c) {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    // Each world item shows its texture: red, red, yellow over red, blue, red, red over white.
    EXPECT_GT(seen[0][0], seen[0][2] + 60) << describe(seen[0]);
    EXPECT_GT(seen[3][2], seen[3][0] + 60) << describe(seen[3]);
    EXPECT_LT(seen[2][2], 40) << describe(seen[2]);

    Inputs reversed = in;
    std::reverse(reversed.meshes.begin(), reversed.meshes.end());
    std::reverse(reversed.hudItems.begin(), reversed.hudItems.end());
    const testing::XwdScreen back = shot(reversed, hudPixels[0], &seen[fronts.size()]);
    for (size_t i = 0; i < fronts.size(); ++i) {
        EXPECT_EQ(At(back, ScreenOf(fronts[i])), seen[i]) << "reversed, world item " << i;
    }
    for (size_t i = 0; i < hudPixels.size(); ++i) {
        EXPECT_EQ(At(back, hudPixels[i]), seen[fronts.size() + i]) << "reversed, HUD item " << i;
    }

    for (size_t i = 0; i < fronts.size() + hudPixels.size(); ++i) {
        Inputs alone = in;
        alone.meshes.clear();
        alone.hudItems.clear();
        glm::ivec2 at;
        if (i < fronts.size()) {
            alone.meshes.push_back(in.meshes[i]);
            at = ScreenOf(fronts[i]);
        } else {
            alone.hudItems.push_back(in.hudItems[i - fronts.size()]);
            at = hudPixels[i - fronts.size()];
        }
        const testing::XwdScreen one = shot(alone, at, &seen[i]);
        EXPECT_EQ(At(one, at), seen[i]) << "item " << i << " alone: " << describe(At(one, at))
                                        << " with the others: " << describe(seen[i]);
    }
    vkDeviceWaitIdle(ctx.device);
    for (Texture& t : colours) t.Destroy(ctx);
}

// Two boxes whose faces each have their own vertex colour, drawn three ways: every face from
// buffers of its own; every face a range of one buffer pair the two boxes share (the second
// box's indices absolute, after the first box's vertices); each box one item covering its six
// faces. The second box is also outlined. All three show the same screen and leave the same
// shadow map; the shared faces make one shadow draw per box, their ranges following one another.
TEST_F(FrameDevice, FacesSharingOneBufferPairDrawAsFromBuffersOfTheirOwn) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.clear();
    const glm::vec4 palette[6] = {{1.0f, 0.2f, 0.2f, 1.0f}, {0.2f, 1.0f, 0.2f, 1.0f},
                                  {0.2f, 0.2f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.2f, 1.0f},
                                  {0.2f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.2f, 1.0f, 1.0f}};
    std::vector<kt::MeshVertex> shared;
    std::vector<uint32_t> sharedIndices;
    std::vector<testing::GpuMesh> own(12);
    for (int box = 0; box < 2; ++box) {
        std::vector<kt::MeshVertex> v;
        std::vector<uint32_t> idx;
        const float half = box == 0 ? 0.5f : 0.8f;
        Box(glm::vec3(-half), glm::vec3(half), kt::MeshVertex{}, v, idx);
        for (size_t i = 0; i < v.size(); ++i) v[i].color = palette[(i / 4 + box) % 6];
        const uint32_t base = static_cast<uint32_t>(shared.size());
        shared.insert(shared.end(), v.begin(), v.end());
        for (uint32_t i : idx) sharedIndices.push_back(base + i);
        for (size_t face = 0; face < 6; ++face) {
            const std::vector<kt::MeshVertex> fv(
                v.begin() + static_cast<std::ptrdiff_t>(4 * face),
                v.begin() + static_cast<std::ptrdiff_t>(4 * face + 4));
            std::vector<uint32_t> fi;
            for (size_t k = 0; k < 6; ++k) fi.push_back(idx[6 * face + k] - 4 * face);
            ASSERT_TRUE(own[6 * box + face].Create(ctx, fv, fi));
        }
    }
    testing::GpuMesh pair;
    ASSERT_TRUE(pair.Create(ctx, shared, sharedIndices));

    glm::mat4 models[2];
    for (int box = 0; box < 2; ++box) {
        models[box] = glm::rotate(glm::mat4(1.0f), glm::radians(35.0f + 20.0f * box),
                                  glm::normalize(glm::vec3(0.3f, 0.2f, 1.0f)));
        models[box][3] = glm::vec4(128.0f + 4.0f * box, 130.0f, 21.0f, 1.0f);
    }
    Inputs separate = in, ranges = in, whole = in;
    for (int box = 0; box < 2; ++box) {
        for (int face = 0; face < 6; ++face) {
            MeshDrawItem item = ItemOf(own[6 * box + face], whiteSet);
            item.model = models[box];
            separate.meshes.push_back(item);
            item.vertexBuffer = pair.vertices.buffer;
            item.indexBuffer = pair.indices.buffer;
            item.firstIndex = static_cast<uint32_t>(36 * box + 6 * face);
            ranges.meshes.push_back(item);
        }
        MeshDrawItem item = ItemOf(pair, whiteSet);
        item.model = models[box];
        item.firstIndex = static_cast<uint32_t>(36 * box);
        item.indexCount = 36;
        whole.meshes.push_back(item);
    }
    // The second box is outlined too, range by range or whole.
    for (Inputs* config : {&separate, &ranges, &whole}) {
        config->selection = &set.selection;
        const size_t firstOfBox = config == &whole ? 1 : 6;
        config->selected.assign(config->meshes.begin() + static_cast<std::ptrdiff_t>(firstOfBox),
                                config->meshes.end());
    }

    const glm::ivec2 probe = ScreenOf(glm::vec3(models[0][3]));
    const testing::XwdScreen apart = ShowAndRead(separate, probe);
    const std::vector<float> apartShadow = ReadShadowMap(set.shadowMap);
    const uint32_t apartShadowDraws = renderer.shadowMeshDrawCalls;
    EXPECT_EQ(renderer.meshDrawCalls, 12u);
    ASSERT_GT(Covered(apartShadow), 0u);

    const testing::XwdScreen inRanges = ShowAndRead(ranges, probe);
    EXPECT_EQ(DifferingPixels(inRanges, apart), 0u) << "faces as ranges of a shared pair";
    EXPECT_TRUE(ReadShadowMap(set.shadowMap) == apartShadow) << "shadow of the ranges";
    EXPECT_EQ(renderer.meshDrawCalls, 12u);
    EXPECT_EQ(renderer.shadowMeshDrawCalls + 10u, apartShadowDraws)
        << "each box's six ranges make one shadow draw";

    const testing::XwdScreen asWholes = ShowAndRead(whole, probe);
    EXPECT_EQ(DifferingPixels(asWholes, apart), 0u) << "each box one item";
    EXPECT_TRUE(ReadShadowMap(set.shadowMap) == apartShadow) << "shadow of whole boxes";
    EXPECT_EQ(renderer.meshDrawCalls, 2u);

    vkDeviceWaitIdle(ctx.device);
    pair.Destroy(ctx);
    for (testing::GpuMesh& m : own) m.Destroy(ctx);
}

// Consecutive items of one geometry and texture set, each with its own model (and, on the heads-
// up display, its own tint), are drawn as the instances of one draw, in the main pass and in the
// shadow pass; a transparent item between them does not break the opaque run. The screen and
// the shadow map are exactly those of the same items drawn one draw each, their runs broken by
// alternating two texture sets of the same texture.
TEST_F(FrameDevice, RunsOfOneGeometryDrawAsTheirItemsDoOneByOne) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    in.meshes.clear();
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Box(glm::vec3(-0.5f), glm::vec3(0.5f), Coloured(glm::vec4(1.0f, 0.6f, 0.2f, 1.0f)), v, idx);
    ASSERT_TRUE(marker.Create(ctx, v, idx));
    TextureBindings bindings;
    bindings.fill({white.view, white.sampler});
    const VkDescriptorSet twin = renderer.AllocateTextureDescriptorSet(ctx, set.skinned, bindings);
    ASSERT_NE(twin, VK_NULL_HANDLE);

    constexpr int kWorld = 7;  // item 3 transparent
    for (int i = 0; i < kWorld; ++i) {
        MeshDrawItem item = ItemOf(marker, whiteSet);
        item.model = glm::rotate(glm::mat4(1.0f), glm::radians(15.0f * i), glm::vec3(0, 0, 1));
        item.model = glm::scale(item.model, glm::vec3(0.6f + 0.1f * i));
        item.model[3] = glm::vec4(124.0f + 2.0f * i, 130.0f + 0.5f * (i % 2), 21.0f, 1.0f);
        item.transparent = i == 3;
        in.meshes.push_back(item);
    }
    constexpr int kHud = 4;
    for (int i = 0; i < kHud; ++i) {
        MeshDrawItem item = ItemOf(marker, whiteSet);
        item.model = glm::mat4(0.08f);
        item.model[3] = glm::vec4(0.0f, -0.3f + 0.2f * i, 0.3f, 1.0f);
        item.tint = glm::vec4(0.2f * i, 1.0f - 0.2f * i, 0.5f, 1.0f);
        in.hudItems.push_back(item);
    }
    in.hud = &set.hud;
    in.hudViewport = {{0, 0}, {1280, 720}};
    // The opaque items (0, 1, 2, 4, 5, 6) alternate sets, so does the heads-up display; the
    // casters (all seven) then make six runs: 2 and 3 share a set.
    Inputs broken = in;
    for (size_t i : {1, 4, 6}) broken.meshes[i].textureSet = twin;
    for (size_t i : {1, 3}) broken.hudItems[i].textureSet = twin;

    const glm::ivec2 probe = ScreenOf(glm::vec3(in.meshes[0].model[3]));
    ::testing::internal::CaptureStdout();  // the first HUD frame's log line
    const testing::XwdScreen oneByOne = ShowAndRead(broken, probe);
    ::testing::internal::GetCapturedStdout();
    const std::vector<float> oneByOneShadow = ReadShadowMap(set.shadowMap);
    EXPECT_EQ(renderer.meshDrawCalls, static_cast<uint32_t>(kWorld + kHud));  // 6 + 1 + 4
    const uint32_t oneByOneShadowDraws = renderer.shadowMeshDrawCalls;
    ASSERT_GT(Covered(oneByOneShadow), 0u);

    const testing::XwdScreen runs = ShowAndRead(in, probe);
    EXPECT_EQ(DifferingPixels(runs, oneByOne), 0u);
    EXPECT_TRUE(ReadShadowMap(set.shadowMap) == oneByOneShadow);
    EXPECT_EQ(renderer.meshDrawCalls, 3u) << "opaque world run, transparent item, HUD run";
    EXPECT_EQ(renderer.shadowMeshDrawCalls + 5u, oneByOneShadowDraws)
        << "the seven casters make one shadow draw";

    // Each HUD item shows its own tint.
    std::vector<Rgb> hud;
    for (int i = 0; i < kHud; ++i) {
        const glm::ivec2 at(640 - static_cast<int>((-0.3f + 0.2f * static_cast<float>(i)) * 720.0f),
                            360 - 216);
        hud.push_back(At(runs, at));
        for (int j = 0; j < i; ++j) EXPECT_NE(hud[static_cast<size_t>(j)], hud.back()) << i;
    }
    vkDeviceWaitIdle(ctx.device);
    renderer.FreeTextureDescriptorSet(ctx, set.skinned, twin);
}

// 120 frames of the sunlit scene with every kind of item: validation stays silent (checked
// when the test ends), the first frame logs nothing and the 120th its line, once.
TEST_F(FrameDevice, ManyFramesOfTheSceneLogTheirCount) {
    ASSERT_TRUE(ready);
    Inputs in = Scene();
    AvatarDrawItem avatar;
    avatar.model[3] = glm::vec4(126.0f, 132.0f, 20.0f, 1.0f);
    avatar.textureSet = renderer.defaultAvatarSet;
    avatar.hideHair = true;
    in.avatars = {avatar, avatar};
    in.avatars[1].model[3].x = 134.0f;
    MeshDrawItem glass = in.meshes[0];
    glass.transparent = true;
    glass.model[3].z += 3.0f;
    in.meshes.push_back(glass);
    in.selection = &set.selection;
    in.selected.push_back(in.meshes[0]);
    std::vector<kt::MeshVertex> v;
    std::vector<uint32_t> idx;
    Box(glm::vec3(-0.5f), glm::vec3(0.5f), Coloured(glm::vec4(1.0f)), v, idx);
    ASSERT_TRUE(marker.Create(ctx, v, idx));
    // A white box, 0.1 units wide, 0.3 units above the middle of the one-unit-tall HUD space.
    MeshDrawItem hudItem = ItemOf(marker, whiteSet);
    hudItem.model = glm::mat4(0.1f);
    hudItem.model[3] = glm::vec4(0.0f, 0.0f, 0.3f, 1.0f);
    hudItem.tint = glm::vec4(0.2f, 0.4f, 1.0f, 1.0f);
    in.hudItems.push_back(hudItem);
    in.hud = &set.hud;
    in.hudViewport = {{0, 0}, {1280, 720}};
    TerrainDrawItem neighbour;
    neighbour.model[3] = glm::vec4(60.0f, 0.0f, 0.0f, 1.0f);
    neighbour.vertexBuffer = renderer.terrainVertexBuffer.buffer;
    neighbour.indexBuffer = renderer.terrainIndexBuffer.buffer;
    neighbour.indexCount = renderer.terrainIndexCount;
    in.neighbours.push_back(neighbour);

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(Draw(in));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[HUD] Submitting 1 HUD draw item(s) to render pass\n");
    ::testing::internal::CaptureStdout();
    int presented = 1;
    for (int frame = 2; frame <= 120; ++frame) {
        in.time = static_cast<float>(frame) / 60.0f;
        presented += Draw(in) ? 1 : 0;
    }
    vkDeviceWaitIdle(ctx.device);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(presented, 120) << log;
    EXPECT_EQ(renderer.presentedFrames, 120u);
    const std::string line = "Renderer: presented frame #120 (image ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string got = log.substr(at, log.find('\n', at) + 1 - at);
    const std::string image = got.substr(line.size(), got.find(',') - line.size());
    EXPECT_EQ(got, line + image + ", terrainIndexCount=" +
                       std::to_string(renderer.terrainIndexCount) + ", avatars=2)\n");
    EXPECT_LT(std::stoul(image), swapchain.images.size());
    EXPECT_EQ(log.find("Renderer: presented frame #", at + 1), std::string::npos);
    EXPECT_EQ(log.find("[GpuWait] avg over 120 frames: fenceWait="), 0u) << log;
    EXPECT_EQ(log.find("[HUD]"), std::string::npos);

    // The HUD item shows its tint, unlit, at 0.3 of the window's height above its middle.
    const Rgb tint = testing::SrgbEncode(glm::vec3(0.2f, 0.4f, 1.0f));
    const Rgb hudPixel = WaitForScreenPixel(640, 360 - 216, tint, 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(hudPixel[c], tint[c], 2) << c;
}

}  // namespace
}  // namespace kt::render
