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

#include "core/bounded_map.h"
#include "core/uuid.h"
#include "msg/object_messages.h"
#include "msg/texture_entry.h"
#include "world/avatar/keyframe_animation.h"
#include "world/scene.h"

namespace kt::session {

struct SessionState;

// Avatars whose appearance and animations are kept at once; a region shows far fewer.
inline constexpr size_t kMaxAvatarRecords = 4096;

// What the avatar handlers keep besides the per-avatar maps of the session.
struct AvatarHandlerState {
    // By sender id: the last appearance and the last animation list heard for each avatar. The
    // simulator picks the ids, so each map is capped; a kill, a dropped region and a teleport
    // clear what they held for the avatars that went.
    BoundedMap<Uuid, msg::DecodedAvatarAppearance, kMaxAvatarRecords> cachedAppearances{
        "cached avatar appearances"};
    BoundedMap<Uuid, msg::AvatarAnimationMsg, kMaxAvatarRecords> pendingAnimations{
        "pending avatar animations"};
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
// Drops what the peer-keyed maps (appearances, animations, object properties) hold for the
// objects and avatars of `keys`, while the scene still has them; a kill and a dropped region.
void ForgetPeerRecords(SessionState& state, const std::set<ObjectKey>& keys);
// The same for every object and avatar of one region (a region that goes).
void ForgetRegionPeerRecords(SessionState& state, uint32_t regionIndex);
// Empties the peer-keyed maps (a teleport).
void ClearPeerRecords(SessionState& state);

}  // namespace kt::session
