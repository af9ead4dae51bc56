// Avatar bodies on the Vulkan device: an appearance gives the avatar a body in its fallback
// colours at once, the baked texture is swapped in when the workers bring it, a repeated
// appearance costs no texture set and a kill gives the set back.

#include "session/avatar_bodies.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "msg/object_update.h"
#include "render/skinned_pipelines.h"
#include "session/avatar_handlers.h"
#include "session/object_handlers.h"
#include "session/session_state.h"
#include "tests/support/gpu_fixture.h"
#include "grid/j2c_writer.h"
#include "grid/object_bodies.h"
#include "grid/test_grid.h"

namespace kt::session {
namespace {

const Uuid kAvatar = Uuid::FromString("40000000-0000-4000-8000-000000000004");
const Uuid kHeadBake = Uuid::FromString("50000000-0000-4000-8000-000000000005");
constexpr uint32_t kLocalId = 77;

// An 8 x 8 image whose every pixel differs, its lossless codestream and the RGBA it decodes to.
std::vector<uint8_t> Rgb() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 64; ++i) {
        rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 4), static_cast<uint8_t>(200 - i),
                               static_cast<uint8_t>((i * 29) & 0xff)});
    }
    return rgb;
}

std::string Codestream() {
    const std::vector<uint8_t> bytes = test::EncodeRgbJ2C(8, 8, Rgb());
    return std::string(bytes.begin(), bytes.end());
}

class AvatarBodies : public render::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (!ready) return;
        ASSERT_TRUE(skinned.CreateDescriptorResources(ctx));
        ASSERT_TRUE(grid.Start());
        state.vulkan = &ctx;
        state.skinnedPipeline = &skinned;
        state.assetUrls.SetAssetCapabilityUrls(grid.Assets().Url(test::AssetRoute::Texture), "");
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        if (ready) {
            ::testing::internal::GetCapturedStdout();
            grid.Server().ReleaseStalled();
            state.assetWorkers.Stop();
            for (auto& [key, body] : state.avatarMaps.avatarBodyTextures) {
                DestroyAvatarBody(state, body);
            }
            state.avatarMaps.avatarBodyTextures.clear();
            skinned.Destroy(ctx);
        }
        GpuTest::TearDown();
    }
    void AddAvatar() {
        msg::ObjectUpdateEntry entry;
        entry.localId = kLocalId;
        entry.fullId = kAvatar;
        entry.pcode = 47;
        entry.position = glm::vec3(100.0f, 100.0f, 25.0f);
        msg::ObjectUpdateMsg update;
        update.objects.push_back(entry);
        OnObjectUpdate(state, update);
    }
    void SendAppearance() {
        std::array<Uuid, 11> baked{};
        baked[0] = kHeadBake;
        OnAvatarAppearance(state, test::AvatarAppearanceBody(kAvatar, baked, {}));
    }
    const AvatarBodyTextures* Body() {
        auto it = state.avatarMaps.avatarBodyTextures.find(MakeObjectKey(0, kLocalId));
        return it == state.avatarMaps.avatarBodyTextures.end() ? nullptr : &it->second;
    }
    std::vector<uint8_t> Slot(int slot, uint32_t size) {
        return ReadLevel(Body()->textures[slot], 0, size, size);
    }

    render::SkinnedAvatarPipeline skinned;
    test::TestGrid grid;
    SessionState state;
};

TEST_F(AvatarBodies, FallbackColoursFirstThenTheBakedTextureAndTheSetIsFreedOnKill) {
    ASSERT_TRUE(ready);
    test::ScriptedReply stalled = test::MakeReply(200, Codestream());
    stalled.stallBeforeHeaders = true;
    grid.Assets().SetReply(test::AssetRoute::Texture, kHeadBake, stalled);
    ASSERT_TRUE(state.assetWorkers.Start({}, state.assetUrls, ""));

    AddAvatar();
    SendAppearance();  // returns while the grid holds the baked texture back
    UpdateAvatarBodies(state);
    ASSERT_NE(Body(), nullptr);
    EXPECT_EQ(skinned.liveTextureSets, 1u);
    EXPECT_NE(Body()->descriptorSet, VK_NULL_HANDLE);
    const struct {
        int slot;
        std::vector<uint8_t> rgba;
    } fallbacks[] = {
        {0, {220, 185, 160, 255}}, {1, {210, 175, 150, 255}}, {2, {195, 160, 140, 255}},
        {3, {60, 45, 35, 255}},    {4, {64, 122, 166, 255}},  {10, {220, 185, 160, 255}},
    };
    for (const auto& f : fallbacks) EXPECT_EQ(Slot(f.slot, 1), f.rgba) << "slot " << f.slot;
    EXPECT_TRUE(Body()->shownIds[0].IsNull());

    // Released and drained: the head slot shows the served pixels in a new set, the old one
    // given back.
    const VkDescriptorSet fallbackSet = Body()->descriptorSet;
    grid.Server().ReleaseStalled();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Body()->shownIds[0] != kHeadBake && std::chrono::steady_clock::now() < deadline) {
        UpdateAvatarBodies(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Body()->shownIds[0], kHeadBake);
    EXPECT_EQ(Slot(0, 8), test::RgbToRgba(Rgb()));
    EXPECT_EQ(Slot(3, 1), (std::vector<uint8_t>{60, 45, 35, 255}));
    EXPECT_NE(Body()->descriptorSet, fallbackSet);
    EXPECT_EQ(skinned.liveTextureSets, 1u);
    EXPECT_EQ(grid.Assets().RequestCount(test::AssetRoute::Texture, kHeadBake), 1u);

    // The same appearance again (and the avatar's next full update) builds nothing.
    const VkDescriptorSet bakedSet = Body()->descriptorSet;
    SendAppearance();
    AddAvatar();
    UpdateAvatarBodies(state);
    EXPECT_EQ(Body()->descriptorSet, bakedSet);
    EXPECT_EQ(skinned.liveTextureSets, 1u);

    msg::KillObjectMsg kill;
    kill.localIds = {kLocalId};
    OnKillObject(state, kill);
    EXPECT_EQ(Body(), nullptr);
    EXPECT_EQ(skinned.liveTextureSets, 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(out.find("  proxy body textures ready for localId=77\n"), std::string::npos) << out;
}

// An avatar that leaves the scene another way (a teleport empties the scene) loses its body at
// the next update.
TEST_F(AvatarBodies, AvatarsGoneFromTheSceneLoseTheirBodies) {
    ASSERT_TRUE(ready);
    AddAvatar();
    SendAppearance();
    UpdateAvatarBodies(state);
    ASSERT_NE(Body(), nullptr);
    state.scene.RemoveObject(kLocalId, 0);
    UpdateAvatarBodies(state);
    EXPECT_EQ(Body(), nullptr);
    EXPECT_EQ(skinned.liveTextureSets, 0u);
    EXPECT_TRUE(state.avatarMaps.bodyBakedIds.empty());
}

}  // namespace
}  // namespace kt::session
