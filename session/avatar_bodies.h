#pragma once

// The GPU side of avatar bodies: eleven body textures per avatar and the set that binds them.
// The avatar handlers decide which baked textures a body should show (and queue them for the
// mesh workers); each frame the main loop calls UpdateAvatarBodies, which builds a body with
// fallback colours for an avatar that has none and swaps each slot's image in once its baked
// texture has been decoded. A replaced or dropped body frees its textures and its set after the
// device is idle.

#include <array>
#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

#include "session/avatar_records.h"

namespace kt::session {

struct SessionState;

// One body slot: its texture name, the index of its id among the appearance's eleven baked
// ids, and the colour it shows without one.
struct BodySlot {
    const char* name;
    int bakedIndex;
    glm::u8vec3 fallback;
};
extern const std::array<BodySlot, 11> kBodySlots;

// The most decoded baked textures applied per call.
inline constexpr size_t kBakedResultsPerFrame = 4;

// Builds missing bodies, applies decoded baked textures and drops records of avatars that left
// the scene. Needs the GPU (state.vulkan and state.skinnedPipeline); without it the decoded
// baked textures are only taken and dropped.
void UpdateAvatarBodies(SessionState& state, size_t maxResults = kBakedResultsPerFrame);

// Destroys the body's textures and gives its set back to the pool. The caller has waited for
// the device to be idle.
void DestroyAvatarBody(SessionState& state, AvatarBodyTextures& body);

}  // namespace kt::session
