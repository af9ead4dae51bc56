#pragma once

// Teleports: the request from the world map, the simulator's progress, failure and finish, a
// teleport inside the region, and the map-block replies that name regions.

#include <cstdint>

#include <glm/vec3.hpp>

#include "msg/region_messages.h"
#include "msg/session_messages.h"

namespace kt {
class Scene;
}

namespace kt::session {

struct SessionState;

void RequestTeleport(SessionState& state, uint64_t regionHandle, const glm::vec3& position);
void OnTeleportProgress(SessionState& state, const msg::TeleportProgressMsg& message);
void OnTeleportFailed(SessionState& state, const msg::TeleportFailedMsg& message);
void OnTeleportFinish(SessionState& state, const msg::TeleportFinishMsg& message);
void OnTeleportLocal(SessionState& state, const msg::TeleportLocalMsg& message);
void OnMapBlockReply(SessionState& state, const msg::MapBlockReplyMsg& message);
void OnAvatarSitResponse(const msg::AvatarSitResponseMsg& message);

// Empties the scene's avatars, objects, known keys, attachment points, children and render
// list, and marks it dirty.
void ClearSceneMaps(Scene& scene);

}  // namespace kt::session
