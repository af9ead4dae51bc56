#pragma once

namespace kt {

// A position handed across a subsystem border (for example a region-local teleport target in
// metres). Distinct from glm::vec3, which is the math type inside the world model and renderer.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

}  // namespace kt
