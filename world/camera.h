#pragma once

// The one view camera of a session: a position and a yaw/pitch orientation in degrees with Z up,
// the view and projection matrices that drawing and picking use, and the free-fly and follow
// controllers. Plain maths: no window or GPU types.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "world/input_state.h"

namespace kt {

class Camera {
public:
    Camera() = default;

    glm::vec3 GetForward() const;
    glm::vec3 GetRight() const;
    glm::vec3 GetUp() const;

    // Right-handed look-at along the forward axis with world up (0, 0, 1).
    glm::mat4 GetView() const;
    // Right-handed perspective, depth 0..1, near 0.25, far 1000, Y flipped for a downward screen Y.
    glm::mat4 GetProjection(float aspect) const;

    void UpdateFreeFly(const InputState& input, float dt);
    void UpdateFollow(const InputState& input, const glm::vec3& target, float dt,
                      bool allowKeyTurn);

    // Behind the given heading at the default distance and pitch, without pan or focus.
    void Reset(float heading);
    void SetHeadingLock(bool locked, float heading);

    glm::vec3 position{128.0f, 128.0f, 50.0f};
    float yaw = 0.0f;             // degrees about Z; 0 looks along +X, 90 along +Y
    float pitch = -10.0f;         // degrees; negative looks down
    float speed = 12.0f;          // free-fly metres per second
    float sensitivity = 0.15f;    // degrees per pixel of mouse motion
    float fov = 60.0f;            // vertical field of view, degrees
    float followDistance = 3.5f;  // 0.3..30
    bool headingLocked = false;   // seated: yaw follows the seat
    float lockHeading = 0.0f;
    float lockYawOffset = 0.0f;
    glm::vec3 focusPoint{0.0f};
    bool hasFocus = false;
    glm::vec3 panOffset{0.0f};

    static constexpr float kNear = 0.25f;
    static constexpr float kFar = 1000.0f;
};

}  // namespace kt
