/*
 * Turns yaw and pitch into a forward axis, from which the right and up axes, the view matrix and
 * both movement controllers are derived. The two update methods apply a frame's input to the
 * stored angles first and work out the position afterwards, so a turn takes effect in the same
 * frame. While the heading lock is on, the follow controller rebuilds yaw from the locked heading
 * plus an offset, which overrides a flip made in that frame.
 */
#include "world/camera.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

namespace kt {

namespace {

constexpr glm::vec3 kWorldUp(0.0f, 0.0f, 1.0f);

}  // namespace

glm::vec3 Camera::GetForward() const {
    const float y = glm::radians(yaw);
    const float p = glm::radians(pitch);
    return glm::normalize(
        glm::vec3(std::cos(y) * std::cos(p), std::sin(y) * std::cos(p), std::sin(p)));
}

// With forward parallel to world up the cross product is zero and has no direction. The
// controllers' pitch clamps of 89 and 85 degrees keep away from that pole.
glm::vec3 Camera::GetRight() const { return glm::normalize(glm::cross(GetForward(), kWorldUp)); }

glm::vec3 Camera::GetUp() const { return glm::normalize(glm::cross(GetRight(), GetForward())); }

glm::mat4 Camera::GetView() const {
    return glm::lookAtRH(position, position + GetForward(), kWorldUp);
}

glm::mat4 Camera::GetProjection(float aspect) const {
    const float t = std::tan(glm::radians(fov) / 2.0f);
    glm::mat4 m(0.0f);
    m[0][0] = 1.0f / (t * aspect);
    m[1][1] = -1.0f / t;
    // Together with the two entries below, this maps view z of -kNear to depth 0 and -kFar to
    // depth 1 once divided by w, which is -z.
    m[2][2] = kFar / (kNear - kFar);
    m[2][3] = -1.0f;
    m[3][2] = -(kFar * kNear) / (kFar - kNear);
    return m;
}

void Camera::UpdateFreeFly(const InputState& input, float dt) {
    if (input.orbitDrag) {
        yaw += sensitivity * input.mouseDeltaX;
        pitch = std::clamp(pitch - sensitivity * input.mouseDeltaY, -89.0f, 89.0f);
    }
    const glm::vec3 f = GetForward();
    const glm::vec3 r = GetRight();
    const float v = dt * speed;
    if (input.forward) position += f * v;
    if (input.back) position -= f * v;
    if (input.right) position += r * v;
    if (input.left) position -= r * v;
    if (input.up) position.z += v;
    if (input.down) position.z -= v;
}

void Camera::UpdateFollow(const InputState& input, const glm::vec3& target, float dt,
                          bool allowKeyTurn) {
    if (input.wheel != 0.0f)
        followDistance = std::clamp(followDistance - 0.4f * input.wheel, 0.3f, 30.0f);
    if (input.flipCamera) yaw = std::fmod(yaw + 180.0f, 360.0f);
    if (input.orbitDrag) {
        if (headingLocked) {
            lockYawOffset += sensitivity * input.mouseDeltaX;
        } else if (input.ctrl && input.shift) {
            const float s = followDistance * 0.0035f;
            panOffset -= GetRight() * input.mouseDeltaX * s;
            panOffset += GetUp() * input.mouseDeltaY * s;
        } else {
            yaw += sensitivity * input.mouseDeltaX;
            if (input.ctrl) {
                pitch = std::clamp(pitch - sensitivity * input.mouseDeltaY, -85.0f, 85.0f);
            } else {
                // Zoom is multiplicative: dragging 10 pixels down multiplies the distance by about
                // 1.106, near or far.
                followDistance =
                    std::clamp(followDistance * std::pow(0.99f, -input.mouseDeltaY), 0.3f, 30.0f);
            }
        }
    } else if (allowKeyTurn) {
        if (input.left) yaw += 120.0f * dt;
        if (input.right) yaw -= 120.0f * dt;
    }
    if (headingLocked) yaw = lockHeading + lockYawOffset;
    position = target + panOffset - GetForward() * followDistance + glm::vec3(0.0f, 0.0f, 1.2f);
}

void Camera::Reset(float heading) {
    yaw = heading;
    followDistance = 3.5f;
    pitch = -10.0f;
    panOffset = glm::vec3(0.0f);
    hasFocus = false;
}

void Camera::SetHeadingLock(bool locked, float heading) {
    lockHeading = heading;
    // The offset is cleared only on the change from unlocked to locked, so repeated calls with a
    // new heading keep the user's own look-around angle.
    if (locked && !headingLocked) lockYawOffset = 0.0f;
    headingLocked = locked;
}

}  // namespace kt
