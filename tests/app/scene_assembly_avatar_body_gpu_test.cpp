// The avatar body the build generates, drawn by the renderer as a scene shows an avatar: the
// figure on the screen has the outline of a person, and an animation bends its limbs.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "tests/app/scene_device.h"
#include "tests/support/viewer_screen.h"
#include "world/scene.h"

namespace kt::app {
namespace {

using testing::kOther;
using testing::SceneDevice;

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

// The figure as the screen shows it: the pixels it changed, and its highest and lowest rows.
struct Figure {
    std::vector<std::vector<bool>> mask;
    int head = -1;
    int foot = -1;

    int Height() const { return foot - head; }
    // The widest extent of the figure's rows between two fractions of its height from the top.
    int Widest(float from, float to) const {
        int w = 0;
        for (int y = head + static_cast<int>(from * Height());
             y <= head + static_cast<int>(to * Height()); ++y) {
            const auto runs = Runs(mask[static_cast<size_t>(y)]);
            if (!runs.empty()) w = std::max(w, runs.back().second - runs.front().first + 1);
        }
        return w;
    }
};

class GeneratedBody : public SceneDevice {
protected:
    void SetUp() override {
        SceneDevice::SetUp();
        ::testing::internal::CaptureStdout();
        avatar::LoadAvatarMeshes(body, KT_BUILD_DIR);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(log.find("Loaded full high-poly humanoid avatar mesh ("), std::string::npos)
            << log;
        renderer.UploadAvatarMesh(ctx, body);
        // The camera 4 m in front of where the avatar will stand, at its chest's height.
        state.camera.position = {0, 0, 1.1f};
    }

    // Draws the scene without, then with the avatar standing on z = 0, turned to face the
    // camera (its left, +Y, to the right of the screen); the screen is kept as <name>.png.
    void Show(const std::string& name, Figure& figure) {
        ASSERT_TRUE(Frame().presented);
        render::testing::XwdScreen empty;
        ASSERT_TRUE(ReadScreen(empty));
        SceneObject& a = Avatar(5, kOther, {0, 4, DefaultAvatarHalfHeight()}, "", "");
        a.rotation = glm::quat(0.70710678f, 0, 0, -0.70710678f);
        // Screen rows, top down, between which the figure stands.
        const int top = Project({0, 4, 1.98f}).y;
        const int bottom = Project({0, 4, -0.02f}).y;
        ASSERT_LT(top, bottom);

        render::testing::XwdScreen shown;
        for (int attempt = 0; attempt < 60; ++attempt) {
            ASSERT_TRUE(Frame().presented);
            ASSERT_TRUE(ReadScreen(shown));
            figure.mask.assign(shown.height, std::vector<bool>(shown.width, false));
            size_t changed = 0;
            for (uint32_t y = 0; y < shown.height; ++y) {
                for (uint32_t x = 0; x < shown.width; ++x) {
                    const uint8_t* p = empty.Pixel(x, y);
                    const uint8_t* q = shown.Pixel(x, y);
                    const bool differs =
                        std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 40;
                    figure.mask[y][x] = differs;
                    changed += differs;
                }
            }
            if (changed > 3000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(test::SaveScreenPng(
            shown, std::string(KT_BUILD_DIR) + "/screenshots/" + name + ".png"));
        for (int y = std::max(top, 0); y < std::min(bottom, static_cast<int>(shown.height)); ++y) {
            if (Runs(figure.mask[static_cast<size_t>(y)]).empty()) continue;
            if (figure.head < 0) figure.head = y;
            figure.foot = y;
        }
        ASSERT_GE(figure.head, 0) << "no figure on the screen";
        ASSERT_GT(figure.Height(), 150);
    }
};

TEST_F(GeneratedBody, HasThePersonOutline) {
    Figure f;
    ASSERT_NO_FATAL_FAILURE(Show("avatar-body", f));
    const int h = f.Height();
    // The head, the top tenth of the figure, is narrower than a third of the arms held out at
    // the shoulders' height; the span of the arms is close to the figure's height.
    const int headWidth = f.Widest(0.0f, 0.1f);
    const int span = f.Widest(0.12f, 0.3f);
    EXPECT_LT(headWidth * 3, span) << headWidth << " " << span;
    EXPECT_GT(span, h * 3 / 4) << span << " " << h;
    // The waist is narrower than the shoulders' span and wider than the head.
    const int waist = f.Widest(0.38f, 0.42f);
    EXPECT_LT(waist * 2, span);
    EXPECT_GT(waist, headWidth);
    // From the thighs down to the ankles the legs stand apart: two runs a row.
    int apart = 0, rows = 0;
    for (int y = f.head + h * 60 / 100; y <= f.head + h * 90 / 100; ++y, ++rows) {
        apart += Runs(f.mask[static_cast<size_t>(y)]).size() == 2;
    }
    EXPECT_GE(apart * 10, rows * 9) << apart << " of " << rows;
}

TEST_F(GeneratedBody, AnAnimationBendsTheElbowsTowardTheViewer) {
    Figure straight;
    ASSERT_NO_FATAL_FAILURE(Show("avatar-body", straight));
    state.scene.avatars.clear();

    // Both forearms turned forward by a right angle at the elbows.
    avatar::DecodedAnimation bend;
    bend.valid = true;
    bend.duration = 1.0f;
    for (const auto& [name, degrees] : {std::pair{"mElbowLeft", -90.0f}, {"mElbowRight", 90.0f}}) {
        avatar::AnimationJoint joint;
        joint.name = name;
        joint.rotationKeys.push_back(
            {0.0f, glm::angleAxis(glm::radians(degrees), glm::vec3(0, 0, 1))});
        bend.joints.push_back(joint);
    }
    const Uuid id = Uuid::FromString("a0000000-0000-0000-0000-0000000000be");
    state.avatarHandlers.decodedAnimations[id] = bend;
    state.avatarMaps.playingAnimations[MakeObjectKey(0, 5)].current = id;
    Figure bent;
    ASSERT_NO_FATAL_FAILURE(Show("avatar-elbows-bent", bent));
    // The arms now end at the elbows on the screen: the span from elbow to elbow is some 0.8 m
    // of the 1.6 m from hand to hand, and the figure is as tall as before.
    const int span = bent.Widest(0.12f, 0.3f);
    const int before = straight.Widest(0.12f, 0.3f);
    EXPECT_LT(span * 10, before * 7) << span << " of " << before;
    EXPECT_GT(span * 10, before * 4) << span << " of " << before;
    EXPECT_NEAR(bent.Height(), straight.Height(), 4);
}

}  // namespace
}  // namespace kt::app
