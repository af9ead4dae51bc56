#pragma once

// Rotation and finiteness helpers shared by the scene's matrices, its render index and picking.

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace kt {

inline bool IsFinite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A quaternion with a non-finite component or almost no length is taken as the identity; any
// other is brought to unit length, so a matrix built from it never shears or scales.
inline glm::quat NormalisedRotation(const glm::quat& q) {
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
        return identity;
    }
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSquared < 0.0001f) return identity;
    const float length = std::sqrt(lengthSquared);
    return glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

}  // namespace kt
