/*
 * Pins the numbers of a Z-up camera that can follow a target or fly freely. The movement tests
 * fill an InputState, call UpdateFollow or UpdateFreeFly with a time step and read the camera's
 * public fields. Yaw and pitch are in degrees and give the forward, right and up axes, against
 * which the view matrix and the eye position are checked. ScreenPointToRay gets the product of
 * projection and view, which ties mouse picking to the same axes.
 */
#include "world/camera.h"

#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "world/gizmo.h"

namespace kt {
namespace {

void ExpectVec(const glm::vec3& got, const glm::vec3& want, float tolerance = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(Camera, DefaultsAxesAndProjection) {
    Camera camera;
    EXPECT_EQ(camera.position, glm::vec3(128, 128, 50));
    EXPECT_EQ(camera.followDistance, 3.5f);
    camera.pitch = 0.0f;
    // At yaw 0 the camera looks along +X with its right on -Y; yaw grows counter-clockwise seen
    // from above, so 90 looks along +Y.
    ExpectVec(camera.GetForward(), {1, 0, 0});
    ExpectVec(camera.GetRight(), {0, -1, 0});
    ExpectVec(camera.GetUp(), {0, 0, 1});
    camera.yaw = 90.0f;
    ExpectVec(camera.GetForward(), {0, 1, 0});

    const glm::mat4 p = camera.GetProjection(1.0f);
    // 1.7320508 is 1 / tan(30 degrees), a vertical field of view of 60 degrees. The Y entry is
    // negative for a clip space whose Y points down. A wider window shrinks the X entry alone, so
    // aspect 2 halves it.
    EXPECT_NEAR(p[0][0], 1.7320508f, 1e-5f);
    EXPECT_NEAR(p[1][1], -1.7320508f, 1e-5f);
    EXPECT_NEAR(p[2][2], -1.00025f, 1e-5f);
    EXPECT_EQ(p[2][3], -1.0f);
    EXPECT_NEAR(p[3][2], -(1000.0f * 0.25f) / 999.75f, 1e-6f);
    EXPECT_EQ(p[3][3], 0.0f);
    EXPECT_EQ(p[0][1], 0.0f);
    EXPECT_NEAR(camera.GetProjection(2.0f)[0][0], 1.7320508f / 2.0f, 1e-5f);
    // The near plane maps to depth 0 and the far plane to 1.
    glm::vec4 nearPoint = p * glm::vec4(0, 0, -0.25f, 1);
    glm::vec4 farPoint = p * glm::vec4(0, 0, -1000.0f, 1);
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-5f);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-5f);
}

TEST(Camera, ViewLooksDownTheForwardAxis) {
    Camera camera;
    camera.yaw = 30.0f;
    camera.pitch = -20.0f;
    const glm::mat4 v = camera.GetView();
    ExpectVec(glm::vec3(v * glm::vec4(camera.position, 1)), {0, 0, 0});
    // View space looks down -Z, so a point 5 ahead lands at z = -5. The right vector goes in with
    // w = 0 to keep the camera position out of it.
    ExpectVec(glm::vec3(v * glm::vec4(camera.position + camera.GetForward() * 5.0f, 1)),
              {0, 0, -5});
    ExpectVec(glm::vec3(v * glm::vec4(camera.GetRight(), 0)), {1, 0, 0});
}

TEST(Camera, ScreenPointToRayThroughTheCentreIsForward) {
    Camera camera;
    camera.yaw = 47.0f;
    camera.pitch = -12.0f;
    const glm::mat4 vp = camera.GetProjection(1280.0f / 720.0f) * camera.GetView();
    glm::vec3 origin, direction;
    ASSERT_TRUE(ScreenPointToRay(vp, 640, 360, 1280, 720, origin, direction));
    ExpectVec(direction, camera.GetForward());
    // The ray starts on the near plane, 0.25 in front of the eye, and not at the eye itself.
    ExpectVec(origin, camera.position + camera.GetForward() * 0.25f, 1e-3f);
    // The top of the window looks up (the projection flips Y), the left looks left.
    ASSERT_TRUE(ScreenPointToRay(vp, 640, 0, 1280, 720, origin, direction));
    EXPECT_GT(glm::dot(direction, camera.GetUp()), 0.1f);
    ASSERT_TRUE(ScreenPointToRay(vp, 0, 360, 1280, 720, origin, direction));
    EXPECT_LT(glm::dot(direction, camera.GetRight()), -0.1f);
    // Without a positive window size or an invertible matrix there is no ray, and the call returns
    // false.
    EXPECT_FALSE(ScreenPointToRay(vp, 1, 1, 0, 720, origin, direction));
    EXPECT_FALSE(ScreenPointToRay(vp, 1, 1, 1280, -1, origin, direction));
    EXPECT_FALSE(ScreenPointToRay(glm::mat4(0.0f), 1, 1, 1280, 720, origin, direction));
}

TEST(Camera, FollowCases) {
    // A case is a setup step, one value to read afterwards and its expected number. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Case {
        std::string name;
        void (*setup)(Camera&, InputState&);
        float (*get)(const Camera&);
        float expected;
    };
    // One wheel step is worth 0.4: 3.5 becomes 3.1, 0.5 would become 0.1 and stops at 0.3, and
    // -100 steps would reach 43.5 and stop at 30. A drag turns 0.15 degrees per unit, so 100
    // sideways gives 15, and 100 down with ctrl takes the pitch from -10 to -25. Holding A for the
    // 0.5 seconds of the update turns 60 degrees, which is 120 per second.
    const std::vector<Case> cases = {
        {"wheel +1 from 3.5", [](Camera&, InputState& in) { in.wheel = 1; },
         [](const Camera& c) { return c.followDistance; }, 3.1f},
        {"wheel +1 from 0.5 clamps",
         [](Camera& c, InputState& in) {
             c.followDistance = 0.5f;
             in.wheel = 1;
         },
         [](const Camera& c) { return c.followDistance; }, 0.3f},
        {"wheel -100 clamps", [](Camera&, InputState& in) { in.wheel = -100; },
         [](const Camera& c) { return c.followDistance; }, 30.0f},
        {"flip from 270",
         [](Camera& c, InputState& in) {
             // 270 + 180 = 450 wraps to 90.
             c.yaw = 270;
             in.flipCamera = true;
         },
         [](const Camera& c) { return c.yaw; }, 90.0f},
        {"flip from 90",
         [](Camera& c, InputState& in) {
             c.yaw = 90;
             in.flipCamera = true;
         },
         [](const Camera& c) { return c.yaw; }, 270.0f},
        {"alt drag down 100 dollies out",
         [](Camera&, InputState& in) {
             in.orbitDrag = true;
             in.mouseDeltaY = 100;
         },
         [](const Camera& c) { return c.followDistance; }, 3.5f * std::pow(0.99f, -100.0f)},
        {"dolly clamps at 30",
         [](Camera& c, InputState& in) {
             // 20 * 0.99^-100 would be about 54.6, past the limit.
             c.followDistance = 20;
             in.orbitDrag = true;
             in.mouseDeltaY = 100;
         },
         [](const Camera& c) { return c.followDistance; }, 30.0f},
        {"alt drag sideways turns",
         [](Camera&, InputState& in) {
             in.orbitDrag = true;
             in.mouseDeltaX = 100;
         },
         [](const Camera& c) { return c.yaw; }, 15.0f},
        {"ctrl drag orbits pitch",
         [](Camera&, InputState& in) {
             in.orbitDrag = true;
             in.ctrl = true;
             in.mouseDeltaY = 100;
         },
         [](const Camera& c) { return c.pitch; }, -25.0f},
        {"orbit pitch stops at -85",
         [](Camera&, InputState& in) {
             in.orbitDrag = true;
             in.ctrl = true;
             in.mouseDeltaY = 10000;
         },
         [](const Camera& c) { return c.pitch; }, -85.0f},
        {"orbit pitch stops at 85",
         [](Camera&, InputState& in) {
             in.orbitDrag = true;
             in.ctrl = true;
             in.mouseDeltaY = -10000;
         },
         [](const Camera& c) { return c.pitch; }, 85.0f},
        {"A turns left", [](Camera&, InputState& in) { in.left = true; },
         [](const Camera& c) { return c.yaw; }, 60.0f},
        {"A and D cancel",
         [](Camera&, InputState& in) {
             in.left = true;
             in.right = true;
         },
         [](const Camera& c) { return c.yaw; }, 0.0f},
        {"seated: A does not turn",
         [](Camera& c, InputState& in) {
             c.SetHeadingLock(true, 45);
             in.left = true;
         },
         [](const Camera& c) { return c.yaw; }, 45.0f},
        {"seated: drag changes only the offset",
         [](Camera& c, InputState& in) {
             c.SetHeadingLock(true, 45);
             in.orbitDrag = true;
             in.mouseDeltaX = 100;
             in.mouseDeltaY = 50;
         },
         [](const Camera& c) {
             // Three checks are folded into one number: the distance and pitch terms vanish when
             // those fields keep 3.5 and -10, leaving the yaw, 45 + 15 = 60. The factor 1000 lifts
             // a small change of distance above the tolerance.
             return c.yaw + 1000.0f * (c.followDistance - 3.5f) + c.pitch + 10.0f;
         },
         60.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera;
        InputState input;
        c.setup(camera, input);
        camera.UpdateFollow(input, glm::vec3(10, 20, 30), 0.5f, true);
        EXPECT_NEAR(c.get(camera), c.expected, 1e-3f);
    }
    // Key turning can be switched off.
    Camera noTurn;
    InputState left;
    left.left = true;
    noTurn.UpdateFollow(left, glm::vec3(0), 0.5f, false);
    EXPECT_EQ(noTurn.yaw, 0.0f);
}

TEST(Camera, FollowPlacesTheEyeBehindTheTarget) {
    Camera camera;
    camera.yaw = 90.0f;
    camera.pitch = 0.0f;
    camera.panOffset = glm::vec3(1, 0, 0);
    camera.UpdateFollow(InputState{}, glm::vec3(10, 20, 30), 0.1f, true);
    // The eye is the target raised by 1.2, moved by the pan offset and set back 3.5 against the
    // forward axis, here +Y, so y = 20 - 3.5 = 16.5.
    ExpectVec(camera.position, glm::vec3(11, 20 - 3.5f, 31.2f));

    // Ctrl+Shift drag pans along the camera's right and up.
    Camera pan;
    pan.pitch = 0.0f;
    InputState in;
    in.orbitDrag = in.ctrl = in.shift = true;
    in.mouseDeltaX = 100;
    in.mouseDeltaY = 100;
    pan.UpdateFollow(in, glm::vec3(0), 0.1f, true);
    // The 3.5 is the follow distance, and s comes to 1.225. The offset is kept in world axes:
    // right is -Y at yaw 0, and the drag to the right moves the offset along +Y.
    const float s = 3.5f * 0.0035f * 100.0f;
    ExpectVec(pan.panOffset, glm::vec3(0, s, s));
    EXPECT_EQ(pan.yaw, 0.0f);
}

TEST(Camera, FreeFlyMovesAndClampsPitch) {
    Camera camera;
    camera.pitch = 0.0f;
    InputState in;
    in.forward = true;
    in.up = true;
    camera.UpdateFreeFly(in, 0.5f);
    // Half a second at 12 units per second gives 6 along both pressed directions; the diagonal is
    // not shortened to 6 in total.
    ExpectVec(camera.position, glm::vec3(128 + 6, 128, 56));
    InputState cancel;
    cancel.left = cancel.right = true;
    camera.UpdateFreeFly(cancel, 1.0f);
    ExpectVec(camera.position, glm::vec3(134, 128, 56));
    InputState drag;
    drag.orbitDrag = true;
    drag.mouseDeltaY = -10000;
    drag.mouseDeltaX = 20;
    // The time step is 0, yet the view turns: mouse movement is not scaled by time. The pitch
    // limit here is 89, against 85 in follow mode.
    camera.UpdateFreeFly(drag, 0.0f);
    EXPECT_EQ(camera.pitch, 89.0f);
    EXPECT_NEAR(camera.yaw, 3.0f, 1e-5f);
    drag.mouseDeltaY = 10000;
    camera.UpdateFreeFly(drag, 0.0f);
    EXPECT_EQ(camera.pitch, -89.0f);
}

TEST(Camera, ResetAndHeadingLock) {
    Camera camera;
    camera.followDistance = 9;
    camera.pitch = 30;
    camera.panOffset = glm::vec3(1);
    camera.hasFocus = true;
    camera.Reset(135.0f);
    EXPECT_EQ(camera.yaw, 135.0f);
    EXPECT_EQ(camera.followDistance, 3.5f);
    EXPECT_EQ(camera.pitch, -10.0f);
    EXPECT_EQ(camera.panOffset, glm::vec3(0));
    EXPECT_FALSE(camera.hasFocus);

    camera.lockYawOffset = 12.0f;
    // The change from unlocked to locked clears the offset. A repeated call while locked just
    // updates the heading, so a seat that turns can pass its new heading without losing the view
    // the user dragged to.
    camera.SetHeadingLock(true, 10.0f);
    EXPECT_EQ(camera.lockYawOffset, 0.0f);  // a new seat starts without an offset
    camera.lockYawOffset = 5.0f;
    camera.SetHeadingLock(true, 20.0f);
    EXPECT_EQ(camera.lockYawOffset, 5.0f);  // still seated: the offset stays
    EXPECT_EQ(camera.lockHeading, 20.0f);
    camera.SetHeadingLock(false, 0.0f);
    EXPECT_FALSE(camera.headingLocked);
}

}  // namespace
}  // namespace kt
