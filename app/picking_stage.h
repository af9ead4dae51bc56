#pragma once

// Clicks in the 3-D view: a left click touches what is under the pointer (or the heads-up
// display), Ctrl+click sets the camera's orbit focus, a right click selects and opens the pie
// menu; the hit-box and chat keys; the hand cursor over touchable objects.

#include <map>
#include <ostream>
#include <string>

#include "app/main_loop.h"
#include "msg/object_messages.h"
#include "msg/object_requests.h"
#include "session/pie_actions.h"
#include "world/picking.h"

namespace kt::app {

// Objects farther than this from the camera are not touched by a left click.
inline constexpr float kTouchDistance = 64.0f;
// The hover cursor's touch test reaches this far.
inline constexpr float kHoverDistance = 20.0f;

// Picking's mesh look-up: the loop's decoded static meshes.
MeshLookup DecodedMeshLookup(LoopState& loop);

// What the pie menu is opened for, from a world hit: profile id and name, the linkset root
// and its stored rights, the money flags and the pay name. `ownName` names the own agent.
session::PieTarget MakePieTarget(const Scene& scene, const PickResult& hit,
                                 const std::map<Uuid, msg::ObjectPropertiesMsg>& properties,
                                 const Uuid& agentId, const std::string& ownName,
                                 std::ostream& log);

// The diagnostic lines of a left-clicked object's face.
void LogFaceInspection(LoopState& loop, const PickResult& hit, std::ostream& log);

// Step 13: a visible pie menu closes on this frame's left or right click.
void DismissPieMenu(LoopState& loop);

// Step 15: left click, right click, then the hit-box and chat-focus keys.
void RunPickingStage(LoopState& loop);

// Step 18: 1 (hand) over something a touch reaches, else 0 (arrow); sets the window cursor.
int UpdateHoverCursor(LoopState& loop);

}  // namespace kt::app
