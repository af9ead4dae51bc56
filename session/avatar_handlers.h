#pragma once

// Other avatars' (and the user's own) look and motion: appearance messages keep the baked texture
// ids and visual parameters and give the avatar its shape; animation messages record what each
// avatar plays and queue the animation assets for the worker. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "core/uuid.h"
#include "msg/object_messages.h"
#include "msg/texture_entry.h"
#include "world/avatar/keyframe_animation.h"
#include "world/scene.h"

namespace kt::session {

struct SessionState;

// What the avatar handlers keep besides the per-avatar maps of the session.
struct AvatarHandlerState {
    // By sender id: the last appearance and the last animation list heard for each avatar.
    std::map<Uuid, msg::DecodedAvatarAppearance> cachedAppearances;
    std::map<Uuid, msg::AvatarAnimationMsg> pendingAnimations;
    // Decoded animation assets by id (the main loop fills it from the worker's results).
    std::map<Uuid, avatar::DecodedAnimation> decodedAnimations;
    // Avatars whose shape has been logged once.
    std::set<ObjectKey> shapeLogged;
    std::chrono::steady_clock::time_point sessionStart = std::chrono::steady_clock::now();
};

// Root-circuit handlers.
void OnAvatarAppearance(SessionState& state, std::span<const uint8_t> body);
void OnAvatarAnimation(SessionState& state, const msg::AvatarAnimationMsg& message);

// The avatar's shape from the appearance, logged once per avatar when it changes a joint; its
// baked textures go to the workers when they differ from the ones its body was built with.
void ComputeShapeDistortion(SessionState& state, ObjectKey key,
                            const msg::DecodedAvatarAppearance& appearance);
// An avatar's full ObjectUpdate: its cached appearance when there is one, else (once) the
// default body.
void ApplyAvatarObjectUpdate(SessionState& state, ObjectKey key, const Uuid& fullId);
// Drops every per-avatar record of `key` (a kill); `waitForDevice` runs before the first GPU
// object is freed.
void ForgetAvatar(SessionState& state, ObjectKey key, const std::function<void()>& waitForDevice);

}  // namespace kt::session
