// Scene assembly and frame submission on the real device (lavapipe under Xvfb, validation on):
// the scene is built in code, the caches are filled by uploads, and frames are drawn with the
// renderer's own pipelines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "app/frame_submission.h"
#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "render/renderer.h"
#include "render/swapchain.h"
#include "session/session_state.h"
#include "session/session_windows.h"
#include "ui/edit_floater.h"
#include "tests/app/scene_device.h"
#include "tests/support/display_names_route.h"
#include "grid/http_test_server.h"
#include "tests/render/pipeline_set.h"
#include "tests/support/gpu_fixture.h"
#include "tests/support/xwd_screen.h"
#include "world/avatar/avatar_mesh.h"
#include "world/gizmo.h"
#include "world/input_state.h"

namespace kt::app {
namespace {

using testing::kAgent;
using testing::kMeshBlue;
using testing::kMeshGreen;
using testing::kOther;
using testing::kTexA;
using testing::SceneDevice;

// The edits pile up on one object, and each step compares the vertex buffer with the one left by
// the step before it, not with the first. So the scale step starts from an object that already has
// the new texture id and the blue colour.
TEST_F(SceneDevice, TextureIdChangeKeepsBuffersColourOrScaleReplacesThem) {
    SceneObject& o = Put(1, {0, 10, 2});
    AssembleScene(scene, lists);
    ASSERT_FALSE(lists.meshItems.empty());
    const VkBuffer first = lists.meshItems[0].vertexBuffer;
    ASSERT_NE(first, VK_NULL_HANDLE);
    struct Step {
        const char* what;
        std::function<void(SceneObject&)> edit;
        bool replaced;
    } steps[] = {
        {"texture id", [](SceneObject& s) { s.textureEntry.Edit().textureIds[0] = kTexA; }, false},
        {"colour",
         [](SceneObject& s) {
             s.textureEntry.Edit().colors[0] = {0, 0, 1, 1};
         },
         true},
        {"scale",
         [](SceneObject& s) {
             s.scale = {2, 1, 1};
         },
         true},
    };
    VkBuffer before = first;
    for (const Step& step : steps) {
        step.edit(o);
        // The edit goes straight into the object, so the scene is marked changed by hand before it
        // is assembled again.
        state.scene.dirty = true;
        // Emptied before the assembly, so that item 0 can only come from the state just edited.
        lists.Clear();
        AssembleScene(scene, lists);
        ASSERT_FALSE(lists.meshItems.empty());
        const VkBuffer now = lists.meshItems[0].vertexBuffer;
        EXPECT_EQ(now != before, step.replaced) << step.what;
        before = now;
    }
    lists.Clear();
}

// The items of the world object standing at `at`.
std::vector<render::MeshDrawItem> ItemsAt(const FrameLists& lists, const glm::vec3& at) {
    // An object is recognised by the translation column of its model matrix, compared exactly and
    // without tolerance. This needs each object looked for to stand at a position of its own, and
    // the caller to pass the very floats it placed the object with.
    std::vector<render::MeshDrawItem> items;
    for (const render::MeshDrawItem& item : lists.meshItems) {
        if (glm::vec3(item.model[3]) == at) items.push_back(item);
    }
    return items;
}

TEST_F(SceneDevice, FacesDrawnAlikeAreOneRangeAndEachShowsItsOwnColour) {
    // A box seen from above and in front: its top green, its sides red, its bottom blue. The
    // colours are baked into the vertices, so every face draws with the same set.
    const glm::vec3 at{0, 12, 2};
    SceneObject& o = Put(1, at);
    auto& te = o.textureEntry.Edit();
    // All faces are made red first, then the top and the bottom are overridden; in the other order
    // the red would wipe them out.
    for (auto& c : te.colors) c = {1, 0, 0, 1};
    te.colors[0] = {0, 1, 0, 1};
    te.colors[5] = {0, 0, 1, 1};
    // The camera stands 3 m in front of the box and 2 m above its centre. The line to the centre
    // falls by about 34 degrees (atan of 2/3), so a pitch of -30 keeps both the top and the front
    // side in view.
    state.camera.position = {0, 9, 4};
    state.camera.pitch = -30.0f;
    AssembleScene(scene, lists);
    const auto entry = state.objectCaches.primMeshCache.find(o.compoundId);
    ASSERT_NE(entry, state.objectCaches.primMeshCache.end());
    ASSERT_EQ(entry->second.faces.size(), 6u);
    // The running sum checks that the faces lie in the index buffer without gaps: if the first has
    // 6 indices, the second must start at 6. Only then can one item with a single first index and
    // count cover several faces.
    uint32_t indices = 0;
    for (const session::GpuMeshFace& face : entry->second.faces) {
        EXPECT_EQ(face.firstIndex, indices) << "face " << face.face;
        indices += face.indexCount;
    }
    std::vector<render::MeshDrawItem> items = ItemsAt(lists, at);
    ASSERT_EQ(items.size(), 1u) << "six faces drawn alike are one item";
    EXPECT_EQ(items[0].firstIndex, 0u);
    EXPECT_EQ(items[0].indexCount, indices);
    lists.Clear();

    ASSERT_TRUE(Frame().presented);
    std::array<uint8_t, 3> seen{};
    // The second argument is the colour channel that must dominate: 0 red, 1 green, 2 blue. Half a
    // metre up from the centre lies on the top face, half a metre toward the camera on the front
    // one.
    EXPECT_TRUE(WaitDominant(Project(at + glm::vec3(0.1f, 0.1f, 0.5f)), 1, seen))
        << "top: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    EXPECT_TRUE(WaitDominant(Project(at + glm::vec3(0.1f, -0.5f, -0.2f)), 0, seen))
        << "front: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);

    // One side with a texture of its own splits the object's range around it, in face order.
    caches.textureCache[kTexA].textureSet = renderer.defaultAvatarSet;
    // The texture's cache entry was pointed by hand at a set the renderer already has, so the
    // face's item can be told from the others by that handle.
    o.textureEntry.Edit().textureIds[2] = kTexA;
    state.scene.dirty = true;
    AssembleScene(scene, lists);
    items = ItemsAt(lists, at);
    struct Range {
        uint32_t first, count;
        bool own;
        bool operator==(const Range&) const = default;
    };
    // The expected ranges are merged from the cached faces by the rule under test: neighbours join
    // while both or neither use the own texture. Flags 0,0,1,0,0,0 would give three ranges, of
    // two, one and three faces.
    std::vector<Range> expected;
    for (const session::GpuMeshFace& face : entry->second.faces) {
        const bool own = face.face == 2;
        if (!expected.empty() && expected.back().own == own) {
            // Adding the count alone is enough, because each face was checked above to start where
            // the one before it ends.
            expected.back().count += face.indexCount;
        } else {
            expected.push_back({face.firstIndex, face.indexCount, own});
        }
    }
    // Were face 2 the first or last in the buffer, there would be two ranges, and a split with
    // faces on both sides would go untested.
    ASSERT_EQ(expected.size(), 3u) << "face 2 lies between others in the box's faces";
    std::vector<Range> drawn;
    for (const render::MeshDrawItem& item : items) {
        drawn.push_back(
            {item.firstIndex, item.indexCount, item.textureSet == renderer.defaultAvatarSet});
    }
    EXPECT_TRUE(drawn == expected);
    lists.Clear();
}

TEST_F(SceneDevice, PrimsBuiltAlikeShareGeometryUntilTheLastLetsGo) {
    const glm::vec3 left{-2, 12, 2};
    const glm::vec3 right{2, 12, 2};
    SceneObject& a = Put(1, left);
    SceneObject& b = Put(2, right);
    for (SceneObject* o : {&a, &b}) {
        for (auto& c : o->textureEntry.Edit().colors) c = {1, 0, 0, 1};
    }
    // The later counts are all differences from this one, taken before anything is built: 2 while
    // the geometry is shared, 4 while the prims differ, 2 once they are alike again, and 0 after
    // both have let go.
    const uint64_t allocationsBefore = ctx.allocator->Totals().allocationCount;
    AssembleScene(scene, lists);
    ASSERT_EQ(ItemsAt(lists, left).size(), 1u);
    ASSERT_EQ(ItemsAt(lists, right).size(), 1u);
    EXPECT_EQ(ItemsAt(lists, left)[0].vertexBuffer, ItemsAt(lists, right)[0].vertexBuffer);
    EXPECT_EQ(ctx.allocator->Totals().allocationCount, allocationsBefore + 2)
        << "one vertex and one index buffer for both";
    lists.Clear();

    // Recoloured, one has geometry of its own; the other keeps what they shared.
    for (auto& c : b.textureEntry.Edit().colors) c = {0, 0, 1, 1};
    state.scene.dirty = true;
    ASSERT_TRUE(Frame().presented);
    std::array<uint8_t, 3> seen{};
    EXPECT_TRUE(WaitDominant(Project(left + glm::vec3(0, -0.5f, 0)), 0, seen))
        << "left: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    EXPECT_TRUE(WaitDominant(Project(right + glm::vec3(0, -0.5f, 0)), 2, seen))
        << "right: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    // The shared vertex and index buffers stay for the left prim, and the blue one adds two of its
    // own.
    EXPECT_EQ(ctx.allocator->Totals().allocationCount, allocationsBefore + 4);

    // Recoloured back to red, it finds the shared geometry again instead of building its own.
    for (auto& c : b.textureEntry.Edit().colors) c = {1, 0, 0, 1};
    state.scene.dirty = true;
    ASSERT_TRUE(Frame().presented);
    EXPECT_EQ(ctx.allocator->Totals().allocationCount, allocationsBefore + 2);
    EXPECT_EQ(state.objectCaches.sharedGeometry.size(), 1u);

    // The one removed, the other still draws from the buffers; with both gone they are freed.
    vkDeviceWaitIdle(ctx.device);
    // The cache entry goes first: its key is read through a reference into the scene, which must
    // not be used once RemoveObject has taken the object out.
    state.objectCaches.DestroyObject(&ctx, a.compoundId);
    state.scene.RemoveObject(1, 0);
    EXPECT_EQ(ctx.allocator->Totals().allocationCount, allocationsBefore + 2);
    ASSERT_TRUE(Frame().presented);
    EXPECT_TRUE(WaitDominant(Project(right + glm::vec3(0, -0.5f, 0)), 0, seen))
        << "right alone: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    // The frame just presented may still be reading these buffers. The last holder's release frees
    // them at once, as the count right after it shows, so the device has to be idle before the
    // call.
    vkDeviceWaitIdle(ctx.device);
    state.objectCaches.DestroyObject(&ctx, MakeObjectKey(0, 2));
    EXPECT_EQ(ctx.allocator->Totals().allocationCount, allocationsBefore);
    EXPECT_TRUE(state.objectCaches.sharedGeometry.empty());
}

TEST_F(SceneDevice, PrimsTakingUpSharedGeometrySpendTheBuildBudget) {
    // Thirty alike prims in view: one is built and the rest take up its geometry, yet 24 show in
    // the first frame and the other 6 in the next, as if each were built.
    for (uint32_t i = 0; i < 30; ++i) Put(100 + i, {float(i % 6) - 2.5f, 14.0f + float(i / 6), 2});
    AssembleScene(scene, lists);
    // A prim the budget did not reach has no item at all in this assembly, and each prim that was
    // reached has one, since its faces draw alike.
    EXPECT_EQ(lists.meshItems.size(), 24u);
    EXPECT_EQ(state.objectCaches.sharedGeometry.size(), 1u);
    lists.Clear();
    // Nothing marks the scene as changed here: the prims left over must be taken up by the next
    // assembly on their own. The 30 items are the 24 already in the cache and the 6 new ones.
    AssembleScene(scene, lists);
    EXPECT_EQ(lists.meshItems.size(), 30u);
    lists.Clear();
}

TEST_F(SceneDevice, NameTagOrbAndHoverTextVertices) {
    Avatar(5, kOther, {0, 42.0f - 1.9f, 2.0f - 1.9f + DefaultAvatarHalfHeight()}, "Ann",
           "Resident");
    // The anchor is read from the world matrix, not from the position given above. The correction
    // that follows moves the avatar along y only, which brings the tag to 42 m as long as it is
    // almost straight ahead of the camera.
    const glm::vec3 tag = glm::vec3(state.scene.GetAvatarWorldMatrix(5)[3]) + glm::vec3(0, 0, 1.9f);
    // Put the avatar so that its tag anchor is 42 m away.
    state.scene.avatars.at(5).position +=
        glm::vec3(0, 42.0f - glm::length(tag - state.camera.position), 0);
    scene.speaking = [](const Uuid&, SpeakingLevel& out) {
        out = {0.0f, false};
        return true;
    };
    SceneObject& near = Put(1, {0, 28.0f, 2.0f - 0.5f});
    near.hoverText = "near";
    near.hoverColor = {1, 1, 0, 1};
    // At 33 m this text is past the end of the fade: 1 - 9 x 0.125 is below zero. It must add no
    // vertices, and the anchor check in the loop below would fail on one, as it accepts only the
    // place of the near text.
    SceneObject& far = Put(2, {3, 33.0f, 2.0f - 0.5f});
    far.hoverText = "far";
    far.hoverColor = {1, 1, 0, 1};
    AssembleScene(scene, lists);
    bool plate = false, text = false, hover = false;
    // All texts share one vertex list, so the vertices are told apart by their data: a uv of -1
    // marks the plate behind the tag, blue above 0.5 the tag's letters, and the rest is hover
    // text, whose yellow has no blue. The three flags then show that each kind was met, since a
    // kind without vertices would pass unchecked.
    for (const render::BillboardVertex& v : persist.textVertices) {
        if (v.uv == glm::vec2(-1.0f)) {
            plate = true;
            EXPECT_NEAR(v.color.a, 0.275f, 1e-3f);
            EXPECT_EQ(glm::vec3(v.color), glm::vec3(0.0f));
        } else if (v.color.b > 0.5f) {
            text = true;
            EXPECT_NEAR(v.color.a, 0.5f, 1e-3f);
        } else {
            hover = true;
            EXPECT_NEAR(v.color.a, 0.5f, 2e-3f);  // 28 m: 1 - 4 x 0.125
            EXPECT_LT(glm::length(v.anchor - glm::vec3(0, 28.0f, 2.0f)), 0.01f);
        }
    }
    EXPECT_TRUE(plate && text && hover);
    ASSERT_EQ(persist.orbVertices.size(), 6u);
    for (const auto& v : persist.orbVertices) EXPECT_NEAR(v.color.a, 0.225f, 1e-3f);
    lists.Clear();

    // The own tag disappears while the camera orbits.
    state.scene.avatars.at(5).fullId = kAgent;
    InputState input;
    input.orbitDrag = true;
    // The scene holds a pointer to this local, so it has to live until the assembly is done.
    scene.input = &input;
    AssembleScene(scene, lists);
    for (const auto& v : persist.textVertices) EXPECT_NE(v.color.b, 1.0f) << "own tag drawn";
    lists.Clear();
}

TEST_F(SceneDevice, RotateHandlesFollowTheGuides) {
    Put(1, {0, 10, 2});
    state.selection.editLocalId = 1;
    state.floaters.edit = std::make_unique<ui::EditFloater>();
    state.floaters.edit->gizmoMode = 1;  // the rotate tool
    AssembleScene(scene, lists);
    // The order matters as well as the number: the guides come first and the handles after them.
    ASSERT_EQ(lists.gizmoItems.size(), 2u);
    EXPECT_EQ(lists.gizmoItems[0].vertexBuffer, persist.axisGuides.at(0).vertexBuffer.buffer);
    EXPECT_EQ(lists.gizmoItems[1].vertexBuffer, persist.rotateHandles.at(0).vertexBuffer.buffer);
    EXPECT_EQ(glm::vec3(lists.gizmoItems[0].model[3]), glm::vec3(0, 10, 2));
    // Only the handles take the scale that depends on the camera's distance, while the guides keep
    // their size of 1. The matrices are not rotated here, so the first element is the scale along
    // x.
    const float s = GizmoScale(state.camera.position, {0, 10, 2});
    EXPECT_NEAR(lists.gizmoItems[1].model[0][0], s, 1e-5f);
    EXPECT_NEAR(lists.gizmoItems[0].model[0][0], 1.0f, 1e-5f);
    lists.Clear();
}

TEST_F(SceneDevice, AssembledFrameOnScreen) {
    // A red prim with move handles and yellow hover text, a green mesh object, an avatar with
    // a blue rigid attachment and a name tag, and the user's HUD prim at the top centre.
    SceneObject& prim = Put(1, {-3, 12, 2});
    prim.textureEntry.Edit().colors[0] = {1, 0, 0, 1};
    for (auto& c : prim.textureEntry.Edit().colors) c = {1, 0, 0, 1};
    prim.hoverText = "HELLO";
    prim.hoverColor = {1, 1, 0, 1};
    state.selection.editLocalId = 1;

    SceneObject& mesh = Put(2, {3, 12, 2});
    mesh.meshId = kMeshGreen;
    for (auto& c : mesh.textureEntry.Edit().colors) c = {0, 1, 0, 1};
    DecodedBox(kMeshGreen);

    Avatar(5, kOther, {0, 10.5f, 1.2f}, "Ann", "Resident");
    Wear(20, 5, 1, kMeshBlue, glm::vec3(0.5f));  // chest
    UploadBoxMesh(kMeshBlue, {0, 0, 1, 1});

    // This avatar is here to wear the HUD prim. The camera at y = 7 looks toward +y, so at y = -20
    // the body cannot cover what the checks sample.
    Avatar(6, kAgent, {0, -20, 1.2f}, "Me", "Resident");  // behind the camera
    SceneObject& hud = Put(30, {0, 0, 0}, 6, glm::vec3(0.1f));
    hud.state = AttachmentPointFromState(33);
    for (auto& c : hud.textureEntry.Edit().colors) c = {1, 0, 0, 1};

    state.camera.position = {0, 7, 2};  // 5 m from the objects: texts large enough to find
    const FrameOutcome out = Frame();
    ASSERT_TRUE(out.presented);

    std::array<uint8_t, 3> seen{};
    // The sample lies on the front face, left of and below the centre, away from the red arrow
    // that runs toward +x and is checked further down.
    EXPECT_TRUE(WaitDominant(Project({-3.25f, 11.5f, 1.7f}), 0, seen))
        << "red prim: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    EXPECT_TRUE(WaitDominant(Project({3.25f, 11.5f, 1.7f}), 1, seen))
        << "green mesh: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    // The worn item's place is worked out with the scene's own functions instead of fixed numbers.
    // The box is 0.5 m wide, so 0.25 m toward the camera from its centre is its front face.
    const std::vector<AttachmentRenderItem> worn =
        state.scene.BuildAttachmentItems(5, body.jointBindPositions);
    ASSERT_EQ(worn.size(), 1u);
    const glm::vec3 chest(state.scene.GetAvatarWorldMatrix(5) * worn[0].modelMatrix[3]);
    EXPECT_TRUE(WaitDominant(Project(chest - glm::vec3(0, 0.25f, 0)), 2, seen))
        << "blue attachment: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    // Column 640 is the middle of the 1280 pixel wide screen, and row 6 is just under its top
    // edge.
    EXPECT_TRUE(WaitDominant({640, 6}, 0, seen))
        << "HUD: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
    // The handles grow with the camera's distance, so the point on the arrow is given as a share
    // of that scale, not in metres.
    const float s = GizmoScale(state.camera.position, {-3, 12, 2});
    EXPECT_TRUE(WaitDominant(Project({-3 + 0.85f * s, 12, 2}), 0, seen))
        << "red arrow: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);

    render::testing::XwdScreen screen;
    ASSERT_TRUE(ReadScreen(screen));
    // Letters are too thin to sample at one projected point, so any matching pixel in a box around
    // it will do. The box is clipped to the 1280 x 720 screen: with a centre at row 10 and ry 25
    // it covers rows 0 to 34.
    auto anyPixel = [&](const glm::ivec2& centre, int rx, int ry, auto&& pred) {
        for (int y = std::max(0, centre.y - ry); y < std::min(720, centre.y + ry); ++y) {
            for (int x = std::max(0, centre.x - rx); x < std::min(1280, centre.x + rx); ++x) {
                if (pred(screen.Pixel(x, y))) return true;
            }
        }
        return false;
    };
    const glm::vec3 tagAnchor =
        glm::vec3(state.scene.GetAvatarWorldMatrix(5)[3]) + glm::vec3(0, 0, 1.9f + 0.28f + 0.05f);
    EXPECT_TRUE(anyPixel(Project(tagAnchor), 60, 25, [](const uint8_t* p) {
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    })) << "no near-white name-tag text";
    // The text hangs above the prim: its centre at 2, half its height of 1, then the two small
    // offsets, 2.66 in all.
    const glm::vec3 hoverAnchor(-3, 12, 2 + 0.5f + 0.12f + 0.04f);
    EXPECT_TRUE(anyPixel(Project(hoverAnchor), 60, 25, [](const uint8_t* p) {
        // Small anti-aliased glyphs over the sky: yellow wins by a clear margin.
        return p[0] > 200 && p[1] > 200 && p[2] + 90 < p[0] && p[2] + 90 < p[1];
    })) << "no yellow hover text";

    // Only with the variable set is the screen written out, as a binary PPM: a text header, then
    // three bytes a pixel. The checks do not depend on it.
    if (const char* out = std::getenv("KT_SCENE_SCREENSHOT")) {
        std::ofstream ppm(out, std::ios::binary);
        ppm << "P6\n" << screen.width << " " << screen.height << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(screen.rgb.data()),
                  static_cast<std::streamsize>(screen.rgb.size()));
    }

    // Recoloured blue: the next frame shows blue.
    for (auto& c : state.scene.objects.at(1).textureEntry.Edit().colors) c = {0, 0, 1, 1};
    state.scene.dirty = true;
    ASSERT_TRUE(Frame().presented);
    EXPECT_TRUE(WaitDominant(Project({-3.25f, 11.5f, 1.7f}), 2, seen))
        << "recoloured prim: " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
}

TEST_F(SceneDevice, DrawableZeroDrawsNothingAndVsyncChangeRebuilds) {
    Put(1, {0, 10, 2});
    scene.drawableWidth = 0;
    // Taken before the frame, so that an equal count afterwards shows that nothing was presented.
    const uint64_t presented = renderer.presentedFrames;
    FrameOutcome out = Frame();
    EXPECT_TRUE(out.minimised);
    EXPECT_FALSE(out.drawn);
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(renderer.presentedFrames, presented);

    scene.drawableWidth = 1280;
    std::atomic<bool> vsyncChanged{true};
    // The frame takes the request and clears the flag itself, and it still draws in the same call.
    // The flag is a local, so it must outlive the frames that read it.
    submit.swapchainRebuildRequested = &vsyncChanged;
    out = Frame();
    EXPECT_TRUE(out.drawn);
    EXPECT_TRUE(out.rebuilt);
    EXPECT_FALSE(vsyncChanged.load());
    EXPECT_TRUE(Frame().presented);

    // A rebuild without drawable area stays pending and the loop sleeps instead of drawing.
    submission.rebuildPending = true;
    submit.readDrawableSize = [](uint32_t& w, uint32_t& h) { w = h = 0; };
    out = Frame();
    EXPECT_TRUE(out.minimised);
    EXPECT_TRUE(out.rebuildPending);
    // With the callback gone the size is no longer zero. The rebuild is still pending from the
    // frame before, so this one carries it out without a new request.
    submit.readDrawableSize = {};
    out = Frame();
    EXPECT_TRUE(out.rebuilt);
    EXPECT_TRUE(out.presented);
}

TEST_F(SceneDevice, NameTagsAskForEachDisplayNameOnce) {
    test::HttpTestServer server;
    test::DisplayNamesRoute route{server, "/names"};
    ASSERT_TRUE(server.Start());
    state.displayNames.Start(server.Url("/names"));
    std::vector<Uuid> ids;
    for (uint32_t i = 0; i < 3; ++i) {
        // The ids differ only in their last byte (10, 11 and 12), so a lookup that ignored part of
        // the id would mix them up.
        Uuid id = kOther;
        id.bytes[15] = static_cast<uint8_t>(10 + i);
        ids.push_back(id);
        Avatar(5 + i, id, {-2.0f + 2.0f * i, 8, 1}, "Ann", "Resident");
    }
    // Every frame needs the three names, both before and after the answers arrive. The ten pauses
    // of 5 ms let requests progress in between, so a name asked for again while its first request
    // is under way would show in the counts.
    for (int frame = 0; frame < 100; ++frame) {
        AssembleScene(scene, lists);
        lists.Clear();
        if (frame % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Wait (generously) until every name has come back, then count the requests per id.
    for (int i = 0; i < 400 && state.displayNames.CachedCount() < ids.size(); ++i) {
        // At most 400 waits of 25 ms, which is 10 seconds; the loop ends as soon as all the names
        // are cached.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One more assembly with all names known, before the requests are counted: it must be served
    // from the cache.
    AssembleScene(scene, lists);
    lists.Clear();
    std::map<Uuid, int> asked;
    for (const auto& batch : route.Batches()) {
        for (const Uuid& id : batch) ++asked[id];
    }
    // An id that was never requested reads as 0 from the map, so a missing request fails here just
    // as a repeated one does.
    for (const Uuid& id : ids) EXPECT_EQ(asked[id], 1) << id.ToString();
    EXPECT_EQ(state.displayNames.CachedCount(), ids.size());
    // The server is a local of this test while the state belongs to the fixture, so the names
    // service is stopped before the server goes away.
    state.displayNames.Shutdown();
}

}  // namespace
}  // namespace kt::app
