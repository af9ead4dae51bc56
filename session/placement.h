#pragma once

// Where the avatar faces and where the follow camera stands after an arrival, a crossing or a
// local teleport.

#include <glm/vec3.hpp>

namespace kt::session {

struct SessionState;

// atan2(y, x) in degrees when the look-at's (x, y) is longer than `minLength`, else 0. A
// look-at that is not finite gives 0.
float HeadingFromLookAt(float x, float y, float minLength);

// Heading and camera: 3.5 m behind the position along the heading, 1.8 m up, pitch -10, and
// the follow camera's pan and focus cleared. False (nothing changed) when the position or the
// heading is not finite.
bool PlaceAvatarCamera(SessionState& state, const glm::vec3& position, float heading);

}  // namespace kt::session
