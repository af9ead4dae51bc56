// Worker results turned into GPU objects on lavapipe: textures with their sets (normal maps
// linear), replacements that keep their set, failed and over-budget uploads, and meshes.
#include "app/uploads.h"

#include <gtest/gtest.h>

#include "render/skinned_pipelines.h"
#include "session/session_state.h"
#include "tests/support/gpu_fixture.h"
#include "world/avatar/skeleton.h"

namespace kt::app {
namespace {

// Feeds hand-built texture and mesh results to the upload functions and judges them by the cache
// entries, the count of live texture sets and the allocator's allocation count. Textures go
// through the fixture's Upload, which runs the upload and then FinishReplacements on the same
// list, so a test sees the state after the swap. Meshes go straight to UploadMeshResult. Ids
// differ only in their last byte, so using a number twice within a test means a second result for
// the same asset.
Uuid IdOf(uint8_t n) {
    Uuid id;
    id.bytes[0] = 0x44;
    id.bytes[15] = n;
    return id;
}

// Fills every byte with 200, makes all pixels opaque, then gives only the first pixel the
// requested alpha. One pixel therefore decides whether the texture counts as transparent. The
// buffer holds exactly w * h * 4 bytes, 256 for 8x8.
session::TextureResult Texture(uint8_t id, uint32_t w, uint32_t h, uint8_t alpha = 255) {
    session::TextureResult r;
    r.textureId = IdOf(id);
    r.image.ok = true;
    r.image.width = w;
    r.image.height = h;
    r.image.rgba.assign(size_t(w) * h * 4, 200);
    for (size_t i = 3; i < r.image.rgba.size(); i += 4) r.image.rgba[i] = 255;
    r.image.rgba[3] = alpha;
    return r;
}

class UploadsGpuTest : public render::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A fatal failure here skips the test body, but TearDown still runs, which is why TearDown
        // checks for a device first.
        ASSERT_TRUE(ready);
        ASSERT_TRUE(skinned.CreateDescriptorResources(ctx));
        gpu.ctx = &ctx;
        gpu.skinned = &skinned;
    }
    void TearDown() override {
        if (ctx.device) {
            // Vulkan forbids destroying objects that submitted work still uses, so the wait comes
            // before both destroy calls.
            vkDeviceWaitIdle(ctx.device);
            caches.DestroyAll(ctx);
            skinned.Destroy(ctx);
        }
        GpuTest::TearDown();
    }
    // Returns the upload's own result; the replacement step runs even after a failed upload.
    bool Upload(const session::TextureResult& r, bool normalMap = false) {
        const bool ok = UploadTextureResult(gpu, caches, r, normalMap, replaced);
        FinishReplacements(gpu, caches, replaced);
        return ok;
    }
    // Counts live allocations, so a new texture and a destroyed old one cancel out.
    uint64_t Allocations() const { return ctx.allocator->Totals().allocationCount; }

    render::SkinnedAvatarPipeline skinned;
    UploadTarget gpu;
    SceneGpuCaches caches;
    std::vector<PendingReplacement> replaced;
};

TEST_F(UploadsGpuTest, NormalMapsAreLinearAndAlphaBelow250MarksTheTexture) {
    ASSERT_TRUE(Upload(Texture(1, 8, 8), true));
    ASSERT_TRUE(Upload(Texture(2, 8, 8, 249)));
    ASSERT_TRUE(Upload(Texture(3, 8, 8, 250)));
    // Normal maps hold vectors, not colours: sRGB sampling would turn a stored 200 into about 0.58
    // instead of 0.78 and bend the normals.
    EXPECT_EQ(caches.textureCache[IdOf(1)].texture.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(caches.textureCache[IdOf(2)].texture.format, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_NE(ctx.allocator->BuildStatsString().find("NormalMap"), std::string::npos);
    EXPECT_NE(ctx.allocator->BuildStatsString().find("AttachmentTexture"), std::string::npos);
    EXPECT_TRUE(caches.textureCache[IdOf(2)].hasAlpha);
    EXPECT_FALSE(caches.textureCache[IdOf(3)].hasAlpha);
    EXPECT_NE(caches.textureCache[IdOf(1)].textureSet, VK_NULL_HANDLE);
}

TEST_F(UploadsGpuTest, AReplacementKeepsItsSetAndTheOldTextureLeaves) {
    ASSERT_TRUE(Upload(Texture(1, 8, 8)));
    // Handle and counts are taken before the second upload, which reuses id 1 at a new size so
    // that old and new can be told apart.
    const VkDescriptorSet set = caches.textureCache[IdOf(1)].textureSet;
    const uint32_t sets = skinned.liveTextureSets;
    const uint64_t allocations = Allocations();
    ASSERT_TRUE(Upload(Texture(1, 16, 16)));
    EXPECT_EQ(caches.textureCache[IdOf(1)].textureSet, set);
    EXPECT_EQ(caches.textureCache[IdOf(1)].texture.width, 16u);
    EXPECT_EQ(skinned.liveTextureSets, sets);
    EXPECT_EQ(Allocations(), allocations);  // the old one was destroyed
    EXPECT_TRUE(replaced.empty());
}

TEST_F(UploadsGpuTest, AFailedReplacementKeepsTheOldEntry) {
    ASSERT_TRUE(Upload(Texture(1, 8, 8)));
    // A copy, so the old handles can still be compared after the cache entry has been touched.
    const render::Texture before = caches.textureCache[IdOf(1)].texture;
    const uint64_t allocations = Allocations();
    ::testing::internal::CaptureStdout();
    // One texel past the device's width limit; a height of 1 keeps the pixel buffer small.
    EXPECT_FALSE(Upload(Texture(1, ctx.maxImageDimension2D + 1, 1)));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("upload failed; keeping what was shown"), std::string::npos) << out;
    EXPECT_EQ(caches.textureCache[IdOf(1)].texture.image, before.image);
    EXPECT_EQ(caches.textureCache[IdOf(1)].texture.view, before.view);
    EXPECT_EQ(Allocations(), allocations);
}

TEST_F(UploadsGpuTest, WrongSizesAndTexturesPastTheBudgetAreDroppedWithOneLine) {
    session::TextureResult wrong = Texture(1, 8, 8);
    // Leaves 255 bytes where 8x8 needs 256.
    wrong.image.rgba.pop_back();
    const uint64_t allocations = Allocations();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Upload(wrong));
    // Sets the counter directly, so the budget looks spent without making that many textures. Two
    // uploads follow because a repeated log line would only show on the second.
    skinned.liveTextureSets = 2048;
    EXPECT_FALSE(Upload(Texture(2, 8, 8)));
    EXPECT_FALSE(Upload(Texture(3, 8, 8)));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dropped: 8x8 with 255 bytes"), std::string::npos) << out;
    size_t lines = 0;
    for (size_t at = out.find("texture sets used up"); at != std::string::npos;
         at = out.find("texture sets used up", at + 1)) {
        ++lines;
    }
    EXPECT_LE(lines, 1u);  // once per run, which may have been spent by an earlier test
    EXPECT_TRUE(caches.textureCache.empty());
    EXPECT_EQ(Allocations(), allocations);
}

TEST_F(UploadsGpuTest, MeshesUploadFacesOnceAndJointsFindTheirBoneOrVolume) {
    session::MeshResult empty;
    empty.meshId = IdOf(10);
    // Vertices without indices draw nothing; with both faces like this, the mesh is refused and no
    // decoded copy is kept.
    MeshFace noIndices;
    noIndices.vertices.resize(3);
    empty.mesh.staticFaces = {noIndices, noIndices};
    EXPECT_FALSE(UploadMeshResult(gpu, caches, empty));
    EXPECT_TRUE(caches.decodedMeshes.empty());

    session::MeshResult good;
    good.meshId = IdOf(11);
    MeshFace face;
    face.vertices.resize(3);
    face.indices = {0, 1, 2};
    // The only face is numbered 2, so the check below tells the face's own number from its
    // position 0 in the list.
    face.face = 2;
    good.mesh.staticFaces = {face};
    EXPECT_TRUE(UploadMeshResult(gpu, caches, good));
    EXPECT_EQ(caches.staticMeshCache[IdOf(11)].faces.at(0).face, 2);
    EXPECT_EQ(caches.decodedMeshes.count(IdOf(11)), 1u);
    const uint64_t allocations = Allocations();
    session::MeshResult again = good;
    again.meshId = IdOf(11);
    EXPECT_FALSE(UploadMeshResult(gpu, caches, again));  // an asset never changes under its id
    EXPECT_EQ(Allocations(), allocations);

    session::MeshResult rigged;
    rigged.meshId = IdOf(12);
    rigged.mesh.rigged = true;
    // A bone, an unknown name and a collision volume. The unknown one must still take a slot, or
    // PELVIS would move from index 2 to 1 and vertex weights would point at the wrong joint.
    rigged.mesh.jointNames = {"mPelvis", "no such joint at all", "PELVIS"};
    rigged.mesh.inverseBindMatrices.resize(3);
    RiggedMeshFace rf;
    rf.vertices.resize(3);
    // A single vertex with U at 2.5 is enough to mark the whole face as highU.
    rf.vertices[0].uv = glm::vec2(2.5f, 0.0f);
    rf.indices = {0, 1, 2};
    rigged.mesh.riggedFaces = {rf};
    EXPECT_TRUE(UploadMeshResult(gpu, caches, rigged));
    const RiggedGpuMesh& mesh = caches.riggedMeshCache[IdOf(12)];
    ASSERT_EQ(mesh.jointSlots.size(), 3u);
    EXPECT_EQ(mesh.jointSlots[0].bone, avatar::ResolveJointName("mPelvis"));
    EXPECT_EQ(mesh.jointSlots[0].volume, -1);
    EXPECT_EQ(mesh.jointSlots[2].volume, 0);  // a collision volume, by its number
    EXPECT_TRUE(mesh.faces.at(0).highU);
    // One influence entry for each of the three vertices.
    EXPECT_EQ(mesh.faces.at(0).influences.size(), 3u);
    EXPECT_EQ(caches.decodedMeshes.count(IdOf(12)), 1u);  // drawn in bind pose when unworn
}

}  // namespace
}  // namespace kt::app
