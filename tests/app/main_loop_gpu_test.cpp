// Whole iterations of the session loop on the virtual X server with lavapipe: the window, device,
// pipelines and interface made as start-up makes them (validation on), events pushed through
// SDL, a root circuit to a loopback test simulator, and the loop's sleep seam on the circuit's
// manual clock. Teardown follows the viewer's shutdown order (the heads-up listeners outlive the
// interface) and checks that nothing stays allocated and validation reported no error.
#include "app/main_loop.h"

#include <SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>

#include "app/graphics.h"
#include "app/hud_listeners.h"
#include "app/scene_routines.h"
#include "render/message_box.h"
#include "render/vulkan_context.h"
#include "session/asset_workers.h"
#include "session/session_state.h"
#include "tests/app/scene_builder.h"
#include "tests/msg/circuit_fixture.h"
#include "tests/support/sdl_events.h"
#include "tests/support/xwd_screen.h"
#include "ui/ui_manager.h"

#ifndef KT_BUILD_DIR
#error "KT_BUILD_DIR must name the build folder (its Shaders and UI folders)"
#endif

namespace kt::app {
namespace {

using kt::msg::testing::kAgentId;
using kt::msg::testing::kSessionId;
using kt::test::SimFrequency;
using kt::test::TestSimulator;

// Queues a press and its release; neither has an effect until the next iteration pumps SDL's
// events.
void PushKey(SDL_Keycode key, Uint16 mod) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) test::PushSdlKey(type, key, mod);
}

// The circuit fixture supplies the simulator and the manual clock, and this class puts a real
// device, interface and loop on top. Tests change `state` or push events, run frames, and then
// read `loop->State()`, the renderer's counters or the screen. The leak and validation checks in
// TearDown apply to each test whose device was made.
class LoopDevice : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "needs the virtual X server (scripts/xvfb.sh)";
        // The handler is process-wide, so TearDown sets it back.
        render::SetMessageBoxHandler(render::LogOnlyMessageBox);
        previousDir_ = std::filesystem::current_path();
        // Process id and test name keep runs side by side out of each other's folders. What an
        // earlier run left under the same name is removed first.
        scratchDir_ = std::filesystem::temp_directory_path() /
                      ("kt_loop_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(scratchDir_);
        std::filesystem::create_directories(scratchDir_);
        const std::filesystem::path build(KT_BUILD_DIR);
        // The program opens its shaders and documents relative to the working directory, so the
        // scratch folder links to the built ones, while files written during the test land in the
        // scratch folder. Removing that folder later deletes the links, not what they point to.
        std::filesystem::create_directory_symlink(build / "Shaders", scratchDir_ / "Shaders");
        std::filesystem::create_directory_symlink(build / "UI", scratchDir_ / "UI");
        std::filesystem::current_path(scratchDir_);

        // The error count runs on for the whole process; remembering where it stood keeps errors
        // from earlier tests out of this one's check.
        errorsAtStart_ = render::VulkanErrorMessageCount();
        g.validation = true;
        StartupFailure failure;
        ::testing::internal::CaptureStdout();
        // The output is held back and shown only if creation fails. The capture is ended before
        // the assertion, so a failed start does not leave stdout redirected.
        const bool made = g.Create({}, failure);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made) << failure.text << "\n" << log;
        // From here on TearDown has a device to release. If a later step of SetUp stops the test,
        // its null checks on `applier` and `loop` cover what was not made yet.
        made_ = true;
        ASSERT_TRUE(ui.Initialize(g.ctx, MainRenderPass(g), g.width, g.height));

        // A process-wide flag: a quit asked for by one test must not reach the next, so it is
        // cleared here and again in TearDown.
        session::quitRequested.store(false);
        // These are borrowed pointers into `g`, which has to stay alive as long as the session may
        // use them.
        state.vulkan = &g.ctx;
        state.renderer = &g.renderer;
        state.terrainPipeline = &g.terrain;
        state.scene.agentId = kAgentId;
        Attach(state.rootCircuit);
        Establish(state.rootCircuit, sim);
        Settle();
        // The handshake's own traffic is dropped, so a test sees only what its frames cause.
        sim.ClearReceived();

        loop =
            std::make_unique<MainLoop>(state, &g, &ui, clock.NowFunction(), [this](int64_t until) {
                // `until` is a point in time in nanoseconds, not a duration, so the difference is
                // what gets recorded. The manual clock then jumps there and no real time passes; a
                // time already reached leaves the clock alone, as it must not run backwards.
                sleeps.push_back(until - clock.Now());
                if (until > clock.Now()) {
                    clock.Advance(until - clock.Now());
                }
            });
        // Both are built on the loop's state, so the loop has to exist first.
        hud = std::make_unique<HudListeners>(loop->State());
        applier = std::make_unique<SettingsApplier>(loop->State());
        ConnectShellToSession(state, *hud, *applier);
    }

    // The viewer's shutdown order: workers and tasks, the device wait, the settings, the loop's
    // GPU objects, the windows, the interface, the renderer; the listeners last.
    void TearDown() override {
        if (made_) {
            // Workers stop before anything else goes, so no new result arrives for objects being
            // released.
            session::StopAssetWorkers(state);
            state.tasks.Shutdown();
            // Vulkan forbids destroying objects the device is still using, so the wait comes
            // before every release below.
            vkDeviceWaitIdle(g.ctx.device);
            if (applier) applier->Flush();
            if (loop) loop->ReleaseGpu();
            state.floaters.Reset();
            // The document belongs to the interface, which shuts down on the next line; clearing
            // the pointer keeps it from dangling.
            state.hudDocument = nullptr;
            ui.Shutdown(g.ctx);
            g.Destroy(true);
            // The relative path leads into the scratch folder, so this has to be read after
            // `Destroy` and before the working directory changes back. If there is no such file
            // the text is empty and the check below fails rather than passing unnoticed.
            std::ifstream dump("vma_stats_dump.json");
            const std::string text((std::istreambuf_iterator<char>(dump)),
                                   std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("\"AllocationCount\": 0,"), std::string::npos)
                << "GPU memory still allocated at shutdown:\n"
                << text;
            EXPECT_EQ(render::VulkanErrorMessageCount(), errorsAtStart_)
                << "validation reported errors";
        }
        // This part also runs when SetUp stopped early: resetting an empty pointer does nothing,
        // and an empty path means the folder step was never reached.
        loop.reset();
        applier.reset();
        hud.reset();
        session::quitRequested.store(false);
        render::SetMessageBoxHandler(nullptr);
        // The old directory is restored first, so the scratch folder is no longer the working
        // directory when it is deleted.
        if (!previousDir_.empty()) std::filesystem::current_path(previousDir_);
        if (!scratchDir_.empty()) std::filesystem::remove_all(scratchDir_);
        // The base goes last because the loop's clock and the simulator come from it.
        CircuitFixture::TearDown();
    }

    // Time moves before the iteration, 16 ms by default, or about 60 frames a second. The result
    // is the loop's own: false means it wants to end.
    bool Frame(int64_t ms = 16) {
        clock.AdvanceMs(ms);
        return loop->RunIteration();
    }
    // Runs frames (a little real time apart, for loopback datagrams) until `done` holds; false
    // when it still does not after 20 s.
    bool FramesUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // `done` is called once after each frame, so a condition may count frames in it. On a
        // timeout it is called one extra time. An iteration that ends the loop gives false at
        // once, without asking `done`.
        while (std::chrono::steady_clock::now() < end) {
            if (!Frame()) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Reads what the X server really shows, not a render target, so a pixel counts only once its
    // frame was presented. A point outside the screen gives black.
    std::array<uint8_t, 3> ScreenPixel(uint32_t x, uint32_t y) {
        render::testing::XwdScreen screen;
        std::string error;
        EXPECT_TRUE(
            render::testing::ReadXwdScreen(render::testing::XvfbScreenPath(), screen, error))
            << error;
        if (x >= screen.width || y >= screen.height) return {0, 0, 0};
        const uint8_t* p = screen.Pixel(x, y);
        // Copied out, as `p` points into the local `screen`.
        return {p[0], p[1], p[2]};
    }

    Graphics g;
    ui::UiManager ui;
    session::SessionState state;
    std::unique_ptr<MainLoop> loop;
    std::unique_ptr<HudListeners> hud;
    std::unique_ptr<SettingsApplier> applier;
    // Nanoseconds asked for at each sleep, measured from the manual clock. It grows through the
    // whole test, so a test that counts entries clears it first.
    std::vector<int64_t> sleeps;

private:
    bool made_ = false;
    uint64_t errorsAtStart_ = 0;
    std::filesystem::path previousDir_;
    std::filesystem::path scratchDir_;
};

TEST_F(LoopDevice, AHiddenWindowPresentsNothingSleeps20MsAndStillAcknowledgesTheSimulator) {
    // One visible frame first, so that the missing presents below come from hiding the window and
    // not from a loop that never drew.
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(loop->State().lastFrame.presented);
    SDL_HideWindow(g.window.Handle());
    const uint64_t presented = g.renderer.presentedFrames;
    sleeps.clear();
    // Sent as a reliable message, so the simulator holds it as unacknowledged until a frame of the
    // loop answers.
    sim.Send(SimFrequency::Low, TestSimulator::kAgentMovementComplete,
             TestSimulator::AgentMovementCompleteBody(kAgentId, kSessionId, 1), true);
    ASSERT_EQ(sim.UnackedCount(), 1u);
    int frames = 0;
    ASSERT_TRUE(FramesUntil([&] {
        ++frames;
        // At least three frames are demanded, so a quick acknowledgement cannot end the wait
        // before the hidden state has lasted a while.
        return sim.UnackedCount() == 0 && frames >= 3;
    }));
    EXPECT_TRUE(loop->State().minimized);
    EXPECT_TRUE(loop->State().lastFrame.minimised);
    EXPECT_EQ(g.renderer.presentedFrames, presented);
    // Exactly one sleep of 20 ms for each frame: three frames have to leave three entries of
    // 20,000,000.
    EXPECT_EQ(sleeps, std::vector<int64_t>(static_cast<size_t>(frames), 20'000'000));
}

TEST_F(LoopDevice, ARebuildAskedForWhileHiddenRunsOnceShown) {
    ASSERT_TRUE(Frame());
    SDL_HideWindow(g.window.Handle());
    ASSERT_TRUE(Frame());
    const uint64_t presented = g.renderer.presentedFrames;
    // A vsync change made in the settings window while nothing shows.
    settings::AppSettings next = state.settings;
    next.vsync = !next.vsync;
    state.windows.settingsChanged(state.settings, next);
    // The request has to survive these frames: none of them may rebuild, and none may clear the
    // flag without rebuilding.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Frame());
        EXPECT_FALSE(loop->State().lastFrame.rebuilt);
    }
    EXPECT_TRUE(loop->State().swapchainRebuildRequested.load());
    EXPECT_EQ(g.renderer.presentedFrames, presented);

    SDL_ShowWindow(g.window.Handle());
    int rebuilds = 0;
    // Stops at the first frame that reports a rebuild, whichever frame after showing the window
    // that is.
    ASSERT_TRUE(FramesUntil([&] {
        rebuilds += loop->State().lastFrame.rebuilt ? 1 : 0;
        return rebuilds == 1;
    }));
    EXPECT_FALSE(loop->State().swapchainRebuildRequested.load());
    EXPECT_GT(g.renderer.presentedFrames, presented);
    // Further frames have to present without rebuilding again, or the request was not used up.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Frame());
        EXPECT_TRUE(loop->State().lastFrame.presented);
        EXPECT_FALSE(loop->State().lastFrame.rebuilt);
    }
}

TEST_F(LoopDevice, AHundredParcelMediaUrlChangesKeepOneSurfaceAndOneSet) {
    ASSERT_TRUE(Frame());
    // The count is taken after a frame, so sets made at start-up or by that frame are part of the
    // baseline.
    const uint32_t sets = g.skinned.liveTextureSets;
    state.parcelMedia.mediaId = Uuid::FromString("0000002a-0000-0000-0000-0000000000aa");
    state.parcelMedia.mediaType = "text/html";
    state.mediaEnabled = true;
    // Hidden, so the hundred iterations skip drawing; the surface work is the same.
    SDL_HideWindow(g.window.Handle());
    for (int i = 0; i < 100; ++i) {
        const std::string url = "http://media.test/page" + std::to_string(i);
        state.parcelMedia.mediaUrl = url;
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(loop->State().parcelSurface.IsOpen()) << i;
        ASSERT_EQ(loop->State().parcelSurface.GetUrl(), url);
        ASSERT_NE(loop->State().mediaDescriptorSet, VK_NULL_HANDLE);
        // Checked on every pass: a set lost per change would already show as `sets + 2` on the
        // second address.
        ASSERT_EQ(g.skinned.liveTextureSets, sets + 1) << "after change " << i;
    }
    EXPECT_EQ(loop->State().parcelSurface.Width(), 1024);
    EXPECT_EQ(loop->State().parcelSurface.Height(), 768);
    SDL_ShowWindow(g.window.Handle());
    ASSERT_TRUE(FramesUntil([&] { return loop->State().lastFrame.presented; }));
    // Switched off from the display's media button: closed at once, its set given back.
    ASSERT_TRUE(state.closeMediaSurface);
    // Media is switched off before the surface closes. The parcel still has its address, so with
    // media on the next frame could open the surface again; the last two lines check that it stays
    // closed.
    state.mediaEnabled = false;
    state.closeMediaSurface();
    EXPECT_FALSE(loop->State().parcelSurface.IsOpen());
    EXPECT_EQ(loop->State().mediaDescriptorSet, VK_NULL_HANDLE);
    EXPECT_EQ(g.skinned.liveTextureSets, sets);
    ASSERT_TRUE(Frame());
    EXPECT_FALSE(loop->State().parcelSurface.IsOpen());
}

TEST_F(LoopDevice, MiddaySunFromTheKeyReachesTheFrame) {
    const glm::vec3 midday = glm::normalize(glm::vec3(0.1f, -0.25f, 0.96f));
    state.camera.position = {128.0f, 128.0f, 30.0f};
    state.camera.yaw = 90.0f;
    state.camera.pitch = 20.0f;   // the upper half of the screen is sky
    PushKey(SDLK_4, KMOD_LCTRL);  // midnight
    ASSERT_TRUE(Frame());
    ASSERT_EQ(state.timeOfDay.mode, 5);
    // The frame before took the key and set the mode; this one is drawn with the midnight sky in
    // force before the screen is read.
    ASSERT_TRUE(Frame());
    const std::array<uint8_t, 3> night = ScreenPixel(640, 60);

    PushKey(SDLK_2, KMOD_LCTRL);  // midday
    ASSERT_TRUE(Frame());
    ASSERT_EQ(state.timeOfDay.mode, 3);
    const glm::vec3 sun = loop->State().sunDirection;
    EXPECT_NEAR(sun.x, midday.x, 1e-5f);
    EXPECT_NEAR(sun.y, midday.y, 1e-5f);
    EXPECT_NEAR(sun.z, midday.z, 1e-5f);
    EXPECT_FALSE(g.renderer.environmentOverride.enabled);  // no keyframes
    ASSERT_TRUE(Frame());
    const std::array<uint8_t, 3> day = ScreenPixel(640, 60);
    // The margin of 90 is spread over three channels, so the midday sky has to be brighter by more
    // than 30 per channel on average.
    EXPECT_GT(day[0] + day[1] + day[2], night[0] + night[1] + night[2] + 90)
        << "midday sky " << int(day[0]) << "," << int(day[1]) << "," << int(day[2])
        << " midnight sky " << int(night[0]) << "," << int(night[1]) << "," << int(night[2]);
    EXPECT_GT(day[2], day[0]);  // a blue sky

    // With the region's keyframes the frame blends them at the middle of the day.
    std::vector<SkyKeyframe> keys(2);
    // The keyframes lie at 0.25 and 0.75 of the day, so midday at 0.5 falls exactly halfway
    // between them and neither one alone can give the expected values.
    keys[0].position = 0.25f;
    keys[0].sky.valid = true;
    keys[0].sky.sunlightColor = {0.2f, 0.2f, 0.2f};
    keys[1].position = 0.75f;
    keys[1].sky.valid = true;
    keys[1].sky.sunlightColor = {1.0f, 0.6f, 0.2f};
    {
        // The keyframes are shared state guarded by this mutex, so the test takes it like any
        // other writer.
        std::lock_guard<std::mutex> lock(state.environmentMutex);
        state.skyKeyframes = keys;
    }
    ASSERT_TRUE(Frame());
    // The expected values come from the same function the program offers, so this checks that
    // midday reaches it as 0.5 and that the result arrives at the renderer, not the blending
    // arithmetic itself.
    const render::EnvironmentOverride expected = EvaluateSkyKeyframes(keys, 0.5f);
    ASSERT_TRUE(g.renderer.environmentOverride.enabled);
    for (int i = 0; i < 14; ++i) {
        EXPECT_FLOAT_EQ(g.renderer.environmentOverride.values[i], expected.values[i]) << i;
    }
}

// A face with a render material: the loop's binding asks for its normal map as a normal map,
// the upload stage makes it linear, and once both textures are in, the face is bound to one set
// of its diffuse texture and its maps.
TEST_F(LoopDevice, AFaceWithAMaterialIsBoundToItsMapsOnceTheyAreUploaded) {
    const Uuid diffuse = Uuid::FromString("7e000000-0000-0000-0000-0000000000d1");
    const Uuid normal = Uuid::FromString("7e000000-0000-0000-0000-0000000000d2");
    const Uuid material = Uuid::FromString("3a000000-0000-0000-0000-0000000000d3");
    state.camera.position = {128.0f, 128.0f, 30.0f};
    state.camera.yaw = 0.0f;  // looking along +X
    state.camera.pitch = 0.0f;
    // Six metres in front of the camera, along the direction it looks.
    SceneObject& prim = testing::PutPrim(state.scene, 5, {134.0f, 128.0f, 30.0f});
    // All eight faces get the same pair of ids, which is why a single descriptor set is expected
    // later.
    for (int face = 0; face < 8; ++face) {
        prim.textureEntry.Edit().textureIds[face] = diffuse;
        prim.textureEntry.Edit().materialIds[face] = material;
    }
    // No specular map is given, so the set is looked up with a null id in third place and the log
    // line shows "spec=-".
    RenderMaterial m;
    m.normalMap = normal;
    m.specularExponent = 40;
    {
        std::lock_guard<std::mutex> lock(state.materials->materialCacheMutex);
        state.materials->materialCache[material] = m;
    }
    // This frame has to come before the textures arrive: binding the face is what enters the
    // normal map's id in `normalMapIds`, and the upload has to know that when it picks the format.
    ASSERT_TRUE(Frame());
    {
        std::lock_guard<std::mutex> lock(state.assetWorkers.textureResultsMutex);
        ASSERT_EQ(state.assetWorkers.normalMapIds.count(normal), 1u);
        // Stands in for the decoding workers: both images are 8 by 8 with four bytes a pixel, 256
        // bytes each.
        for (const Uuid& id : {diffuse, normal}) {
            session::TextureResult r;
            r.textureId = id;
            r.image.ok = true;
            r.image.width = r.image.height = 8;
            r.image.rgba.assign(8 * 8 * 4, 200);
            state.assetWorkers.textureResults.push_back(r);
        }
    }
    ::testing::internal::CaptureStdout();
    const bool bound = FramesUntil([&] {
        const auto& sets = state.materials->materialDescriptorSets;
        const auto it = sets.find({diffuse, normal, Uuid()});
        return it != sets.end() && it->second != VK_NULL_HANDLE;
    });
    // The capture ends before the assertion below, which would otherwise leave stdout redirected
    // on failure.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bound);
    EXPECT_EQ(state.materials->materialDescriptorSets.size(), 1u);
    const auto& cache = loop->State().caches.textureCache;
    // A normal map holds directions, not colours. Read as sRGB, a stored 128 would come out near
    // 0.22 instead of 0.5 and tilt every normal; the diffuse texture is a colour and needs that
    // conversion.
    EXPECT_EQ(cache.at(normal).texture.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(cache.at(diffuse).texture.format, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_NE(out.find("[Materials] bound maps for face texture " + diffuse.ToString() +
                       " normal=" + normal.ToString() + " spec=-\n"),
              std::string::npos)
        << out;
    // More frames must find the existing set again instead of making another.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Frame());
    EXPECT_EQ(state.materials->materialDescriptorSets.size(), 1u);  // one set per combination
    EXPECT_TRUE(loop->State().lastFrame.presented);
}

// The display loaded and its listeners attached, media showing, a texture uploaded and frames
// drawn: the shutdown order leaves nothing behind (ASan and the allocation check in TearDown).
TEST_F(LoopDevice, ATeardownInShutdownOrderIsClean) {
    state.hudDocument = ui.LoadDocument("UI/hud.rml");
    ASSERT_NE(state.hudDocument, nullptr);
    state.hudDocument->Show();
    // These listeners belong to `hud`, not to the document, so they must still exist when the
    // interface shuts down and lets go of them.
    state.windows.attachHudListeners(state.hudDocument);
    state.parcelMedia.mediaId = Uuid::FromString("0000002a-0000-0000-0000-0000000000aa");
    state.parcelMedia.mediaType = "video/mp4";
    state.parcelMedia.mediaUrl = "http://media.test/clip";
    session::TextureResult texture;
    texture.textureId = Uuid::FromString("7e000000-0000-0000-0000-0000000000b1");
    texture.image.ok = true;
    texture.image.width = texture.image.height = 16;
    texture.image.rgba.assign(16 * 16 * 4, 255);
    {
        // The result list is shared with the worker threads, so it is filled under its mutex here
        // as well.
        std::lock_guard<std::mutex> lock(state.assetWorkers.textureResultsMutex);
        state.assetWorkers.textureResults.push_back(texture);
    }
    // A few frames let the upload and the media surface come into being, so that TearDown really
    // has something to release.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Frame());
    EXPECT_TRUE(loop->State().parcelSurface.IsOpen());
    EXPECT_EQ(loop->State().caches.textureCache.count(texture.textureId), 1u);
    EXPECT_TRUE(loop->State().lastFrame.presented);
}

}  // namespace
}  // namespace kt::app
