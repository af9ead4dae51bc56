#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kt::render::testing {

// Where a point lands after a projection matrix and the perspective divide.
inline glm::vec3 ProjectPoint(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 c = m * glm::vec4(p, 1.0f);
    return glm::vec3(c) / c.w;
}

}  // namespace kt::render::testing
