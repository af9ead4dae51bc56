/*
 * A test puts records into `state.scene`, may place meshes in `caches`, and calls Frame(), which
 * assembles them into `lists` and submits those; WaitDominant() then looks at the screen where
 * Project() says a world point lands. SetUp() joins the contexts to the fixture's own members by
 * pointer, so scene, pipelines and caches are shared by the frames of one test, while the lists
 * are emptied after each frame. TearDown() releases the GPU objects before the base fixture's own
 * teardown.
 */
#pragma once

// The device, pipelines and session of the scene-assembly GPU tests: a real window on the
// virtual X server, the renderer's pipelines made as start-up makes them, and one assembly and
// submission context over a session built in code.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_submission.h"
#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "render/renderer.h"
#include "render/swapchain.h"
#include "session/session_state.h"
#include "tests/app/scene_builder.h"
#include "tests/render/pipeline_set.h"
#include "tests/support/gpu_fixture.h"
#include "tests/support/xwd_screen.h"
#include "world/avatar/avatar_mesh.h"
#include "world/gizmo.h"

namespace kt::app::testing {

// SetUp() makes kAgent the scene's agent id, so an avatar put in with it carries the agent's own
// id and one with kOther does not.
inline const Uuid kAgent = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");
inline const Uuid kOther = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000002");
inline const Uuid kTexA = Uuid::FromString("7e000000-0000-0000-0000-00000000000a");
inline const Uuid kMeshGreen = Uuid::FromString("3e000000-0000-0000-0000-000000000001");
inline const Uuid kMeshBlue = Uuid::FromString("3e000000-0000-0000-0000-000000000002");

class SceneDevice : public render::testing::GpuTest {
protected:
    void SetUp() override {
        render::testing::GpuTest::SetUp();
        if (!ready) return;
        // Lowered until the last line of this set-up, so an ASSERT that returns early leaves the
        // fixture marked as not ready.
        ready = false;
        ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
        ASSERT_TRUE(renderer.Init(ctx, swapchain));
        ::testing::internal::CaptureStdout();
        // The result is kept and asserted after the capture ends, because an ASSERT here would
        // return with stdout still captured.
        const bool made = set.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                                     renderer.uniformRing.setLayout);
        avatar::LoadAvatarMeshes(body, "no-such-folder");  // the box proxy body
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made) << log;
        // Framebuffers are made for a render pass, so this has to follow set.Create().
        ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, set.RenderPass()));
        renderer.UploadAvatarMesh(ctx, body);
        ASSERT_TRUE(renderer.CreateDefaultTextures(ctx, set.skinned));

        FrameRenderer& g = scene.gpu;
        g.vulkan = &ctx;
        g.swapchain = &swapchain;
        g.window = &window;
        g.renderer = &renderer;
        g.terrain = &set.terrain;
        g.objects = &set.objects;
        g.hud = &set.hud;
        g.skinned = &set.skinned;
        g.rigged = &set.rigged;
        g.sky = &set.sky;
        g.water = &set.water;
        g.shadowMap = &set.shadowMap;
        g.environment = &set.environment;
        g.selection = &set.selection;
        g.gizmo = &set.gizmo;
        g.gizmoAvailable = true;
        g.text = &set.text;
        g.font = &set.font;
        g.voiceOrbs = &set.voiceOrbs;
        // The same size as the swapchain and as the constants in Project(); the three must agree
        // for a projected point to match its pixel.
        scene.drawableWidth = 1280;
        scene.drawableHeight = 720;
        scene.bindPositions = &body.jointBindPositions;
        submit.sunDirection = glm::normalize(glm::vec3(0.3f, -0.4f, 0.9f));
        // Counts the waits asked for instead of sleeping, so a test can check them without being
        // slowed.
        submit.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        state.scene.agentId = kAgent;
        state.camera.position = {0, 0, 2};
        state.camera.yaw = 90.0f;  // looking along +Y: +X is to the right on screen
        state.camera.pitch = 0.0f;
        ready = true;
    }

    void TearDown() override {
        // Also reached after a set-up that stopped half way, hence the check for a device. The
        // wait comes first because Vulkan forbids destroying objects that submitted work still
        // uses.
        if (ctx.device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(ctx.device);
            persist.Destroy(ctx);
            caches.DestroyAll(ctx);
            state.objectCaches.DestroyAll(&ctx);
            renderer.Destroy(ctx);
            set.Destroy(ctx);
            swapchain.Destroy(ctx);
        }
        state.tasks.Shutdown();
        render::testing::GpuTest::TearDown();
    }

    // The prim goes into region 0, and the returned reference is to the record stored in the
    // scene, so later edits to it are seen by Frame().
    SceneObject& Put(uint32_t localId, const glm::vec3& position, uint32_t parent = 0,
                     const glm::vec3& scale = glm::vec3(1.0f)) {
        return PutPrim(state.scene, localId, position, parent, 0, scale);
    }
    SceneObject& Avatar(uint32_t localId, const Uuid& id, const glm::vec3& position,
                        const std::string& first, const std::string& last) {
        return PutAvatar(state.scene, localId, id, position, first, last);
    }
    SceneObject& Wear(uint32_t localId, uint32_t avatarId, uint8_t point, const Uuid& meshId,
                      const glm::vec3& scale = glm::vec3(1.0f)) {
        // The name is qualified because plain `Wear` would find this method and hide the free
        // function.
        return app::testing::Wear(state.scene, localId, avatarId, point, meshId, scale);
    }
    // A unit box of one colour as a static mesh entry, uploaded as the upload stage does.
    void UploadBoxMesh(const Uuid& id, const glm::vec4& colour) {
        GizmoMesh box;
        Gizmo::AppendBox(box, glm::vec3(-0.5f), glm::vec3(0.5f), colour);
        session::GpuMeshEntry entry;
        std::vector<MeshFace> faces(1);
        faces[0].vertices = box.vertices;
        faces[0].indices = box.indices;
        // The assert returns on failure, so an entry reaches the cache only after its upload
        // succeeded.
        ASSERT_EQ(UploadMeshEntry(&ctx, faces, entry), FaceUpload::Ok);
        caches.staticMeshCache[id] = std::move(entry);
    }
    // Fills only the decoded-mesh cache and uploads nothing, unlike UploadBoxMesh(), so making a
    // GPU entry from it is left to the code under test.
    void DecodedBox(const Uuid& id) {
        GizmoMesh box;
        Gizmo::AppendBox(box, glm::vec3(-0.5f), glm::vec3(0.5f), glm::vec4(1.0f));
        avatar::DecodedMesh mesh;
        mesh.valid = true;
        MeshFace face;
        face.vertices = box.vertices;
        face.indices = box.indices;
        mesh.staticFaces.push_back(face);
        caches.decodedMeshes[id] = mesh;
    }

    FrameOutcome Frame() {
        AssembleScene(scene, lists);
        const FrameOutcome out = SubmitFrame(submit, lists);
        // The GPU must be done before the lists are cleared and before the test changes anything
        // the frame used.
        vkDeviceWaitIdle(ctx.device);
        lists.Clear();
        return out;
    }
    // The pixel a world point lands on.
    glm::ivec2 Project(const glm::vec3& p) const {
        // The divide by w gives -1 to 1 across the screen: n = (0, 0) lands on (640, 360), and n.x
        // = 0.5 on column 960. The point must be in front of the camera, as w is not checked.
        const glm::vec4 c = state.camera.GetProjection(1280.0f / 720.0f) * state.camera.GetView() *
                            glm::vec4(p, 1.0f);
        const glm::vec3 n = glm::vec3(c) / c.w;
        return {static_cast<int>((n.x * 0.5f + 0.5f) * 1280.0f),
                static_cast<int>((n.y * 0.5f + 0.5f) * 720.0f)};
    }
    bool ReadScreen(render::testing::XwdScreen& screen) {
        std::string error;
        const bool ok =
            render::testing::ReadXwdScreen(render::testing::XvfbScreenPath(), screen, error);
        // A failed read fails the test but does not end it, so WaitDominant() goes on to its next
        // attempt.
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Waits until the pixel's strongest channel is `channel` (0 red, 1 green, 2 blue) by a clear
    // margin; false with the last pixel when it never is.
    bool WaitDominant(const glm::ivec2& at, int channel, std::array<uint8_t, 3>& seen) {
        // An idle device does not mean the X server already shows the image, so the screen is
        // polled: 60 pauses of 50 ms, about 3 seconds besides the reads.
        for (int attempt = 0; attempt < 60; ++attempt) {
            render::testing::XwdScreen screen;
            // Negative coordinates are turned away before the casts, which would make them huge.
            // For a point off the screen `seen` keeps its old value.
            if (ReadScreen(screen) && at.x >= 0 && at.y >= 0 &&
                static_cast<uint32_t>(at.x) < screen.width &&
                static_cast<uint32_t>(at.y) < screen.height) {
                const uint8_t* p = screen.Pixel(at.x, at.y);
                seen = {p[0], p[1], p[2]};
                // For red, (200, 90, 80) passes, but (200, 170, 80) does not, since 200 is not
                // above 170 + 40.
                bool dominant = seen[channel] > 60;
                for (int c = 0; c < 3; ++c) {
                    if (c != channel) dominant = dominant && seen[channel] > seen[c] + 40;
                }
                if (dominant) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    render::Swapchain swapchain;
    render::Renderer renderer;
    render::testing::PipelineSet set;
    avatar::AvatarMesh body;

    session::SessionState state;
    SceneGpuCaches caches;
    SceneAssemblyState persist;
    FrameLists lists;
    SubmissionState submission;
    // Both contexts are built from members above them, and members are initialised in order of
    // declaration, so these two must stay below.
    SceneAssemblyContext scene{state, caches, persist};
    SubmissionContext submit{scene, submission};
    int sleeps = 0;
};

}  // namespace kt::app::testing
