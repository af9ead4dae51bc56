/*
 * Turns a look-at vector into a heading in degrees, and a position with a heading into the follow
 * camera's pose.
 */
#include "session/placement.h"

#include <cmath>

#include "session/session_state.h"

namespace kt::session {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;

}  // namespace

float HeadingFromLookAt(float x, float y, float minLength) {
    if (!std::isfinite(x) || !std::isfinite(y)) return 0.0f;
    // With a minLength of 0.1, (0, 0.05) is too short to give a direction and yields 0, while (0,
    // 1) yields 90.
    if (std::sqrt(x * x + y * y) <= minLength) return 0.0f;
    return std::atan2(y, x) * kDegreesPerRadian;
}

bool PlaceAvatarCamera(SessionState& state, const glm::vec3& position, float heading) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
        !std::isfinite(heading)) {
        return false;
    }
    state.agentHeading = heading;
    float h = heading * kRadiansPerDegree;
    Camera& camera = state.camera;
    // At (10, 20, 5) with heading 90 the camera stands at about (10, 16.5, 6.8).
    camera.position = glm::vec3(position.x - 3.5f * std::cos(h), position.y - 3.5f * std::sin(h),
                                position.z + 1.8f);
    camera.yaw = heading;
    camera.pitch = -10.0f;
    camera.panOffset = glm::vec3(0.0f);
    camera.hasFocus = false;
    return true;
}

}  // namespace kt::session
