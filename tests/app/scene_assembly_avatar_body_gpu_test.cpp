// The avatar body the build generates, drawn by the renderer as a scene shows an avatar: the
// figure on the screen has the outline of a person.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/scene_device.h"
#include "tests/support/viewer_screen.h"
#include "world/scene.h"

namespace kt::app {
namespace {

using testing::kOther;
using testing::SceneDevice;

// Pixels that changed from `empty` to `shown` by more than a little.
std::vector<std::vector<bool>> ChangedPixels(const render::testing::XwdScreen& empty,
                                             const render::testing::XwdScreen& shown) {
    std::vector<std::vector<bool>> mask(shown.height, std::vector<bool>(shown.width, false));
    for (uint32_t y = 0; y < shown.height; ++y) {
        for (uint32_t x = 0; x < shown.width; ++x) {
            const uint8_t* a = empty.Pixel(x, y);
            const uint8_t* b = shown.Pixel(x, y);
            mask[y][x] = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 40;
        }
    }
    return mask;
}

// The runs of changed pixels along a row, as (first, last) columns.
std::vector<std::pair<int, int>> Runs(const std::vector<bool>& row) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
        if (!row[static_cast<size_t>(x)]) continue;
        if (!runs.empty() && runs.back().second >= x - 2) {
            runs.back().second = x;  // a one-pixel hole does not split a run
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

TEST_F(SceneDevice, GeneratedBodyHasThePersonOutline) {
    ::testing::internal::CaptureStdout();
    avatar::LoadAvatarMeshes(body, KT_BUILD_DIR);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(log.find("Loaded full high-poly humanoid avatar mesh ("), std::string::npos) << log;
    renderer.UploadAvatarMesh(ctx, body);

    // The camera 4 m in front of where the avatar will stand, at its chest's height.
    state.camera.position = {0, 0, 1.1f};
    ASSERT_TRUE(Frame().presented);
    render::testing::XwdScreen empty;
    ASSERT_TRUE(ReadScreen(empty));

    // Standing on z = 0, turned to face the camera (its left, +Y, to the right of the screen).
    SceneObject& a = Avatar(5, kOther, {0, 4, DefaultAvatarHalfHeight()}, "", "");
    a.rotation = glm::quat(0.70710678f, 0, 0, -0.70710678f);
    // Screen rows, top down, between which the figure stands.
    const int top = Project({0, 4, 1.98f}).y;
    const int bottom = Project({0, 4, -0.02f}).y;
    ASSERT_LT(top, bottom);

    std::vector<std::vector<bool>> mask;
    render::testing::XwdScreen shown;
    for (int attempt = 0; attempt < 60; ++attempt) {
        ASSERT_TRUE(Frame().presented);
        ASSERT_TRUE(ReadScreen(shown));
        mask = ChangedPixels(empty, shown);
        size_t changed = 0;
        for (const auto& row : mask) changed += std::count(row.begin(), row.end(), true);
        if (changed > 3000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(
        test::SaveScreenPng(shown, std::string(KT_BUILD_DIR) + "/screenshots/avatar-body.png"));

    // The figure's height: from its highest changed row to its lowest.
    int head = -1, foot = -1;
    for (int y = std::max(top, 0); y < std::min(bottom, static_cast<int>(shown.height)); ++y) {
        if (Runs(mask[static_cast<size_t>(y)]).empty()) continue;
        if (head < 0) head = y;
        foot = y;
    }
    ASSERT_GE(head, 0) << "no figure on the screen";
    const int h = foot - head;
    ASSERT_GT(h, 150);
    const auto widest = [&](float from, float to) {
        int w = 0;
        for (int y = head + static_cast<int>(from * h); y <= head + static_cast<int>(to * h); ++y) {
            const auto runs = Runs(mask[static_cast<size_t>(y)]);
            if (!runs.empty()) w = std::max(w, runs.back().second - runs.front().first + 1);
        }
        return w;
    };
    // The head, the top tenth of the figure, is narrower than a third of the arms held out at
    // the shoulders' height; the span of the arms is close to the figure's height.
    const int headWidth = widest(0.0f, 0.1f);
    const int span = widest(0.12f, 0.3f);
    EXPECT_LT(headWidth * 3, span) << headWidth << " " << span;
    EXPECT_GT(span, h * 3 / 4) << span << " " << h;
    // The waist is narrower than the shoulders' span and wider than the head.
    const int waist = widest(0.38f, 0.42f);
    EXPECT_LT(waist * 2, span);
    EXPECT_GT(waist, headWidth);
    // From the thighs down to the ankles the legs stand apart: two runs a row.
    int apart = 0, rows = 0;
    for (int y = head + h * 60 / 100; y <= head + h * 90 / 100; ++y, ++rows) {
        apart += Runs(mask[static_cast<size_t>(y)]).size() == 2;
    }
    EXPECT_GE(apart * 10, rows * 9) << apart << " of " << rows;
}

}  // namespace
}  // namespace kt::app
