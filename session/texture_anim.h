#pragma once

// The texture-coordinate animation of a prim face at a given time.

#include <cstdint>

#include <glm/vec4.hpp>

#include "msg/object_update.h"

namespace kt::session {

inline constexpr uint8_t kTextureAnimOn = 0x01;
inline constexpr uint8_t kTextureAnimLoop = 0x02;
inline constexpr uint8_t kTextureAnimSmooth = 0x10;
inline constexpr uint8_t kTextureAnimScale = 0x40;

// (offset u, offset v, scale u, scale v) of `face` at `time` seconds. (0, 0, 1, 1) when the
// animation is off, meant for another face, or gives a value that is not finite (a hostile rate
// or start).
glm::vec4 EvaluateTextureAnim(const msg::TextureAnim& anim, int face, float time);

}  // namespace kt::session
