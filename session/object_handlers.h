#pragma once

// The object messages of the root region and of every neighbour: they keep the Scene in step and
// decide which meshes, textures and sculpts the asset workers load. Main thread only.

#include <cstdint>
#include <set>
#include <vector>

#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "world/scene.h"

namespace kt::session {

struct SessionState;
struct NeighborRegion;

// Objects beyond this distance from the camera in a neighbour region queue nothing.
inline constexpr float kNeighborAssetRange = 128.0f;

void OnObjectUpdate(SessionState& state, const msg::ObjectUpdateMsg& message);
void OnNeighborObjectUpdate(SessionState& state, NeighborRegion& region,
                            const msg::ObjectUpdateMsg& message);
void OnObjectUpdateCached(SessionState& state, const msg::ObjectUpdateCachedMsg& message);
void OnNeighborObjectUpdateCached(SessionState& state, NeighborRegion& region,
                                  const msg::ObjectUpdateCachedMsg& message);
void OnKillObject(SessionState& state, const msg::KillObjectMsg& message);
void OnNeighborKillObject(SessionState& state, NeighborRegion& region,
                          const msg::KillObjectMsg& message);

void OnTerseUpdate(SessionState& state, const msg::TerseUpdateMsg& message);
// Logs each entry, keeps it in objectPropertiesCache and hands the owners to the Scene.
void OnObjectProperties(SessionState& state, const std::vector<msg::ObjectPropertiesMsg>& list);

// Assigns the object, avatar and properties members of the root circuit, and the object members
// of a neighbour's child circuit.
void WireObjectHandlers(SessionState& state);
void WireNeighborObjectHandlers(SessionState& state, NeighborRegion& region);

// The keys RemoveObject will take away with `key`: the object and everything linked below it.
std::set<ObjectKey> CollectLinkset(const Scene& scene, ObjectKey key);

}  // namespace kt::session
