// The region handlers on a real device: the handshake's water plane and terrain detail textures
// (from the grid, then from the disk cache, with the slot fallbacks), and a teleport that gives
// back every neighbour's terrain buffers and every avatar's body textures. The fixture's
// teardown checks that nothing the session made is still allocated.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/scene_environment.h"
#include "render/swapchain.h"
#include "render/shadow_map.h"
#include "session/handler_wiring.h"
#include "session/region_handlers.h"
#include "session/session_state.h"
#include "session/teleport.h"
#include "tests/core/temp_folder.h"
#include "tests/session/three_regions.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/gpu_fixture.h"
#include "grid/j2c_writer.h"
#include "grid/test_grid.h"

namespace kt::session {
namespace {

using test::AssetRoute;

// The last digit is the slot number, so a wrong id in a failed check shows which texture ended up
// there.
const std::array<Uuid, 4> kDetail = {Uuid::FromString("d0000000-0000-4000-8000-000000000000"),
                                     Uuid::FromString("d0000000-0000-4000-8000-000000000001"),
                                     Uuid::FromString("d0000000-0000-4000-8000-000000000002"),
                                     Uuid::FromString("d0000000-0000-4000-8000-000000000003")};
// No two slots share a colour, so one pixel read back from the device identifies the image.
const std::array<std::array<uint8_t, 3>, 4> kColours = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// An 8 x 8 codestream of one colour.
std::string SolidJ2C(const std::array<uint8_t, 3>& rgb) {
    // Three components, one each for red, green and blue, with 8 x 8 = 64 equal samples apiece.
    std::vector<test::J2CComponent> components(3);
    for (int c = 0; c < 3; ++c) components[c].samples.assign(64, rgb[c]);
    const std::vector<uint8_t> bytes = test::EncodeJ2C(8, 8, components);
    return std::string(bytes.begin(), bytes.end());
}

// Owns the device objects a session borrows through plain pointers. Each test therefore has to
// release what its session made before the fixture's teardown destroys the device.
class RegionDevice : public render::testing::GpuTest {
protected:
    void SetUp() override {
        render::testing::GpuTest::SetUp();
        // With no device, nothing below is created, and TearDown skips the same objects. Each test
        // then stops at its own check of `ready`.
        if (!ready) return;
        ASSERT_TRUE(swapchain.Create(ctx, 640, 480));
        ASSERT_TRUE(renderer.Init(ctx, swapchain));
        ASSERT_TRUE(shadow.Create(ctx));
        // The order follows the dependencies: the environment is built on the shadow map, and the
        // terrain pipeline needs the set layouts of both the environment and the renderer's
        // uniform ring.
        ASSERT_TRUE(env.Create(ctx, shadow));
        ASSERT_TRUE(terrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                                   "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv",
                                   env.setLayout, renderer.uniformRing.setLayout));
        ASSERT_TRUE(grid.Start());
    }
    void TearDown() override {
        if (ready) {
            // Vulkan forbids destroying objects that submitted work still uses, so the device has
            // to be idle first.
            vkDeviceWaitIdle(ctx.device);
            renderer.Destroy(ctx);
            terrain.Destroy(ctx);
            env.Destroy(ctx);
            shadow.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        render::testing::GpuTest::TearDown();
    }

    // A session on this device, reading the grid's textures through `cacheDir`.
    void Attach(SessionState& state, const std::filesystem::path& cacheDir) {
        // The session gets addresses of fixture members and owns none of them. Only what it
        // creates itself, such as the detail textures, is left for Release.
        state.vulkan = &ctx;
        state.renderer = &renderer;
        state.terrainPipeline = &terrain;
        state.assetCacheDir = cacheDir;
        state.getTextureUrl = grid.Assets().Url(AssetRoute::Texture);
        state.assetUrls.SetAssetCapabilityUrls(state.getTextureUrl, "");
    }
    // What a session made on the device goes before the device does.
    void Release(SessionState& state) {
        // Tasks stop first, so none is still at work on a texture while the list below is
        // destroyed. The wait then lets the device finish with the images.
        state.tasks.Shutdown();
        vkDeviceWaitIdle(ctx.device);
        for (render::Texture& t : state.terrainDetailTextures) t.Destroy(ctx);
    }
    // A handshake naming `ids`, handled until its textures are applied; the log it wrote.
    std::string Handshake(SessionState& state, const std::array<Uuid, 4>& ids, float water) {
        msg::RegionHandshakeMsg m;
        m.simName = "Alpha";
        m.waterHeight = water;
        m.terrainDetail = ids;
        // One session can go through several handshakes, so the wait is for the counter to rise
        // above its present value. Waiting for a nonzero count would end at once on the second
        // handshake.
        const uint32_t before = state.terrainTextureUpdates;
        ::testing::internal::CaptureStdout();
        // The handler returns before the textures are applied, and pumping the session finishes
        // the work. Output is captured around both steps, so the returned log also holds lines
        // written while pumping.
        OnRegionHandshake(state, m);
        const bool applied = testing::PumpUntil(
            state, [&] { return state.terrainTextureUpdates > before; }, 20000);
        std::string out = ::testing::internal::GetCapturedStdout();
        // A fatal assertion can't be used in a function that returns a value, so a timeout is
        // recorded here and the test goes on with the log it has.
        EXPECT_TRUE(applied) << out;
        return out;
    }
    size_t Requests(const Uuid& id) { return grid.Assets().RequestCount(AssetRoute::Texture, id); }

    render::Swapchain swapchain;
    render::ShadowMap shadow;
    render::SceneEnvironment env;
    render::Pipeline terrain;
    render::Renderer renderer;
    test::TestGrid grid;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(RegionDevice, DetailTexturesComeFromTheGridOnceThenFromTheCache) {
    ASSERT_TRUE(ready);
    for (int m = 0; m < 4; ++m)
        grid.Assets().SetAsset(AssetRoute::Texture, kDetail[m], SolidJ2C(kColours[m]));
    test::TempFolder folder;
    SessionState state;
    Attach(state, folder.path());

    // A water height of 0 counts as none given and becomes 20 m. The later handshake passes 25 and
    // keeps it.
    std::string out = Handshake(state, kDetail, 0.0f);
    EXPECT_TRUE(Contains(out, "All 4 terrain detail textures loaded.\n")) << out;
    EXPECT_EQ(state.waterHeight, 20.0f) << "no water height: the plane goes to 20 m";
    EXPECT_GT(renderer.waterIndexCount, 0u);
    EXPECT_NE(renderer.terrainSet, VK_NULL_HANDLE);
    for (int m = 0; m < 4; ++m) {
        // The first visit asks the grid once for each texture and leaves a file named after the id
        // in the cache folder.
        EXPECT_EQ(Requests(kDetail[m]), 1u) << m;
        EXPECT_TRUE(std::filesystem::exists(folder.path() / (kDetail[m].ToString() + ".j2c")));
        EXPECT_EQ(state.terrainSlotIds[m], kDetail[m]);
        // Four bytes a pixel make 8 x 8 x 4 = 256 bytes. The first three are compared with the
        // slot's colour, so a swapped slot or swapped channels would show.
        const std::vector<uint8_t> pixels = ReadLevel(state.terrainDetailTextures[m], 0, 8, 8);
        ASSERT_EQ(pixels.size(), 256u);
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3),
                  std::vector<uint8_t>(kColours[m].begin(), kColours[m].end()))
            << m;
    }

    // The next visit reads the cache: no request, and the grid could as well be gone.
    for (const Uuid& id : kDetail) grid.Assets().Forget(AssetRoute::Texture, id);
    // The grid no longer has the images, so a session that skipped the cache would fail to load
    // them. The request counts staying at 1 show that it did not even ask.
    out = Handshake(state, kDetail, 25.0f);
    EXPECT_TRUE(Contains(out, "All 4 terrain detail textures loaded.\n")) << out;
    EXPECT_TRUE(Contains(out, "from disk cache.")) << out;
    EXPECT_EQ(state.waterHeight, 25.0f);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(Requests(kDetail[m]), 1u) << m;
    Release(state);
}

TEST_F(RegionDevice, FailedSlotsTakeAnEarlierImageOrTheFirstLoadedOne) {
    ASSERT_TRUE(ready);
    struct Case {
        const char* name;
        std::array<bool, 4> served;
        // With texture 0 missing, slot 0 has no earlier slot to copy and takes the first one that
        // loaded, which is 1. With only texture 2 there, slots 0, 1 and 3 all show 2.
        std::array<int, 4> slotShows;  // which texture each slot shows; -1 none
        const char* line;
        bool terrainSet;
    };
    const Case cases[] = {
        {"texture 0 fails",
         {false, true, true, true},
         {1, 1, 2, 3},
         "One or more terrain detail textures failed to load -- substituted for the failed "
         "slots.\n",
         true},
        {"only texture 2 loads",
         {false, false, true, false},
         {2, 2, 2, 2},
         "One or more terrain detail textures failed to load -- substituted for the failed "
         "slots.\n",
         true},
        {"all fail",
         {false, false, false, false},
         {-1, -1, -1, -1},
         "One or more terrain detail textures failed to load -- terrain may render black.\n",
         false},
    };
    for (const Case& c : cases) {
        for (int m = 0; m < 4; ++m) {
            if (c.served[m]) {
                grid.Assets().SetAsset(AssetRoute::Texture, kDetail[m], SolidJ2C(kColours[m]));
            } else {
                // The grid is shared by the cases, so a texture served in one case has to be taken
                // away again; leaving it unset would keep the earlier image.
                grid.Assets().Forget(AssetRoute::Texture, kDetail[m]);
            }
        }
        // An empty folder for each case keeps an image cached by the case before from standing in
        // for one that should fail.
        test::TempFolder folder;
        SessionState state;
        Attach(state, folder.path());
        // The terrain set lives in the renderer and would outlast the session. Without a new
        // renderer, the case where all textures fail would still find the set of the case before
        // and not a null handle.
        renderer.Destroy(ctx);  // a fresh terrain set for each case
        ASSERT_TRUE(renderer.Init(ctx, swapchain));
        const std::string out = Handshake(state, kDetail, 20.0f);
        EXPECT_TRUE(Contains(out, c.line)) << c.name << "\n" << out;
        EXPECT_EQ(renderer.terrainSet != VK_NULL_HANDLE, c.terrainSet) << c.name;
        for (int m = 0; m < 4; ++m) {
            // A slot with no image to show has the null id, and a substituted slot has the id of
            // the texture it took.
            EXPECT_EQ(state.terrainSlotIds[m],
                      c.slotShows[m] < 0 ? Uuid() : kDetail[c.slotShows[m]])
                << c.name << " slot " << m;
        }
        Release(state);
    }

    // A slot that fails on a later handshake keeps the image the earlier one gave it.
    for (int m = 0; m < 4; ++m)
        grid.Assets().SetAsset(AssetRoute::Texture, kDetail[m], SolidJ2C(kColours[m]));
    test::TempFolder folder;
    SessionState state;
    Attach(state, folder.path());
    Handshake(state, kDetail, 20.0f);
    std::array<Uuid, 4> next = kDetail;
    // The same session handles both handshakes, so slot 0 already shows texture 0 when its new id
    // fails to load. It keeps kDetail[0]; falling back on the first texture that loaded would give
    // kDetail[1].
    next[0] = Uuid::FromString("d0000000-0000-4000-8000-0000000000ff");  // unknown to the grid
    const std::string out = Handshake(state, next, 20.0f);
    EXPECT_TRUE(Contains(out, "substituted for the failed slots")) << out;
    EXPECT_EQ(state.terrainSlotIds[0], kDetail[0]);
    Release(state);
}

TEST_F(RegionDevice, TeleportGivesBackNeighbourTerrainAndAvatarBodyTextures) {
    ASSERT_TRUE(ready);
    const Uuid agent = Uuid::FromString("11111111-2222-3333-4444-555555555555");
    const Uuid session = Uuid::FromString("66666666-7777-8888-9999-aaaaaaaaaaaa");
    testing::ThreeRegions world;
    // The world is declared before the session and so is destroyed after it, which keeps the
    // simulators running for as long as the session's circuits exist.
    ASSERT_TRUE(world.Start(agent, session));
    SessionState state;
    state.vulkan = &ctx;
    state.loginResponse.agentId = agent;
    state.loginResponse.sessionId = session;
    state.loginResponse.circuitCode = 987654321;
    // The handlers are wired before Connect, so the first messages from the simulator already find
    // them.
    WireRootCircuit(state);
    state.rootCircuit.onLog = nullptr;
    msg::CircuitParams params{"127.0.0.1", world.sims[0].Port(), 987654321, agent, session, false};
    ASSERT_TRUE(state.rootCircuit.Connect(params));
    test::StdoutCapture capture;
    ASSERT_TRUE(testing::PumpUntil(state, [&] { return state.arrived; }));

    // Beta as a neighbour with a terrain mesh; two avatars with body textures.
    msg::EnableSimulatorMsg enable;
    enable.regionHandle = world.Handle(1);
    enable.simIp = "127.0.0.1";
    enable.simPort = world.sims[1].Port();
    // Calls the wired callback directly, as if Alpha had announced Beta. The neighbour is there
    // when the call returns, so no pumping is needed.
    state.rootCircuit.onEnableSimulator(enable);
    ASSERT_EQ(state.neighbors.count(enable.regionHandle), 1u);
    NeighborRegion& beta = *state.neighbors.at(enable.regionHandle);
    ASSERT_TRUE(beta.terrainVertexBuffer.Create(ctx, 52 * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    // Six indices of 4 bytes each, matching the count of 6 set below. The contents don't matter,
    // as nothing is drawn; the buffers only have to be real allocations.
    ASSERT_TRUE(beta.terrainIndexBuffer.Create(ctx, 4 * 6, VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    beta.terrainIndexCount = 6;
    const uint8_t grey[3] = {128, 128, 128};
    for (ObjectKey key : {MakeObjectKey(0, 5), MakeObjectKey(1, 6)}) {
        // Indexing the map creates the avatar's entry. Each texture in it becomes a real 1 x 1
        // image, so one that the teleport missed would remain as a live allocation.
        for (render::Texture& t : state.avatarMaps.avatarBodyTextures[key].textures) {
            ASSERT_TRUE(t.CreateFromRGB8(ctx, grey, 1, 1));
        }
    }

    msg::TeleportFinishMsg finish;
    finish.simIp = "127.0.0.1";
    finish.simPort = world.sims[2].Port();
    finish.regionHandle = world.Handle(2);
    // The finish message is handed to the handler directly, and the checks follow without pumping,
    // so the clean-up has to be complete when the handler returns.
    OnTeleportFinish(state, finish);
    capture.Take();
    EXPECT_EQ(state.rootRegionHandle, world.Handle(2));
    // Beta goes with its terrain buffers; Alpha, the region left and Gamma's neighbour, stays on
    // the root's old connection, as its simulator keeps the agent there.
    EXPECT_EQ(state.neighbors.count(world.Handle(1)), 0u) << "the old neighbour was kept";
    EXPECT_EQ(state.neighbors.count(world.Handle(0)), 1u);
    EXPECT_EQ(state.neighbors.size(), 1u);
    // The handler has to destroy the textures as well as empty the map. The map can only show the
    // second; the first shows in the allocation check at teardown.
    EXPECT_TRUE(state.avatarMaps.avatarBodyTextures.empty());
    state.tasks.Shutdown();
    // Nothing more to release: the fixture's teardown finds no live allocation.
}

}  // namespace
}  // namespace kt::session
