/*
 * Checks how the asset service addresses held by a session are replaced, and that workers which
 * are already running pick up the replacement. The first test drives AssetCapabilityUrls alone;
 * the second hands the same object to AssetWorkers, changes it after Start and lets two local
 * grids count which of them was asked.
 */
#include "session/capability_urls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session/asset_workers.h"
#include "grid/animation_writer.h"
#include "grid/test_grid.h"

namespace kt::session {
namespace {

using test::AssetRoute;

TEST(AssetCapabilityUrls, AnEmptyUrlNeverBlanksAnOfferedOne) {
    AssetCapabilityUrls urls;
    urls.SetAssetCapabilityUrls("http://a/tex", "http://a/mesh");
    urls.SetViewerAssetUrl("http://a/asset");
    urls.UpdateOffered("", "http://b/mesh");
    urls.SetViewerAssetUrl("");
    EXPECT_EQ(urls.GetTextureCapabilityUrl(), "http://a/tex");
    EXPECT_EQ(urls.GetMeshCapabilityUrl(), "http://b/mesh");
    EXPECT_EQ(urls.GetViewerAssetUrl(), "http://a/asset");
    urls.SetViewerAssetUrl("http://b/asset");
    EXPECT_EQ(urls.GetViewerAssetUrl(), "http://b/asset");
}

// After a crossing or teleport the animation worker fetches from the new region's asset
// service, not the one it was started with.
TEST(AssetCapabilityUrls, TheAnimationWorkerFollowsARefreshedViewerAssetUrl) {
    const Uuid anim = Uuid::FromString("30000000-0000-4000-8000-0000000000a1");
    test::TestGrid oldRegion;
    test::TestGrid newRegion;
    ASSERT_TRUE(oldRegion.Start());
    ASSERT_TRUE(newRegion.Start());
    const std::vector<uint8_t> bytes = test::SimpleAnimation();
    newRegion.Assets().SetAsset(AssetRoute::Asset, anim, std::string(bytes.begin(), bytes.end()));

    AssetCapabilityUrls urls;
    AssetWorkers workers;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(workers.Start("", urls, oldRegion.Assets().Url(AssetRoute::Asset)));
    // The address changes after Start but before anything is queued, so no fetch for this
    // animation can have begun with the old one.
    urls.SetViewerAssetUrl(newRegion.Assets().Url(AssetRoute::Asset));
    ASSERT_TRUE(workers.QueueAnimation(anim));
    std::vector<AnimationResult> results;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Results arrive asynchronously, so they are polled for up to 20 real seconds. On a timeout
    // the vector stays empty and the size check below fails instead of the test hanging.
    while (results.empty() && std::chrono::steady_clock::now() < deadline) {
        results = workers.TakeAnimationResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    workers.Stop();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].animation.valid);
    EXPECT_EQ(newRegion.Assets().RequestCount(AssetRoute::Asset, anim), 1u);
    EXPECT_EQ(oldRegion.Assets().RequestCount(AssetRoute::Asset, anim), 0u);
}

}  // namespace
}  // namespace kt::session
