#pragma once

// A border crossing: the destination becomes the root region, by promoting the neighbour's
// child circuit in place or by switching the root circuit to the new simulator.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msg/circuit.h"
#include "msg/region_messages.h"
#include "session/session_state.h"

namespace kt::session {

struct SessionState;

void OnCrossedRegion(SessionState& state, const msg::CrossedRegionMsg& message);

struct NeighborRegion;

// What a region that stops being the root keeps when it stays on as a neighbour.
struct KeptRegion {
    uint64_t handle = 0;
    std::string name;
    std::string host;
    uint16_t port = 0;
    Heightmap heightmap;
    TerrainParams terrain;
    std::array<Uuid, 4> detailTextures{};
};
KeptRegion RememberRoot(const SessionState& state);
// Stores the old root as a neighbour under its handle with the given index and connection
// (registering its handlers); the caller sets its offset.
NeighborRegion& KeepAsNeighbor(SessionState& state, const KeptRegion& old, int32_t index,
                               std::unique_ptr<msg::Circuit> circuit);

// The neighbour with this handle, else the one at host:port (`byAddress` then true).
NeighborRegion* FindNeighborFor(SessionState& state, uint64_t handle, const std::string& host,
                                uint16_t port, bool& byAddress);
// Whether the neighbour's child circuit can carry the root (connecting or connected).
bool ChildCircuitLive(const NeighborRegion& region);
// The neighbour's land (when it has any), terrain parameters and terrain textures become the
// root's.
void AdoptNeighborLand(SessionState& state, const NeighborRegion& region);
// The root region's name (or "Region (x, y)" and a map-block request for it when empty) on the
// heads-up display and the world map.
void NameRootRegion(SessionState& state, const std::string& name, uint64_t handle);
// The agent's own avatar exists once, in the root region: its records in other regions go.
void DropOwnAvatarCopies(SessionState& state);

// Removes one region's objects with their GPU meshes and per-avatar records (after a device
// wait when there is a GPU).
void DropRegionObjects(SessionState& state, uint32_t regionIndex);
// Destroys a neighbour's terrain buffers (after a device wait when there is a GPU).
void DestroyNeighborTerrain(SessionState& state, NeighborRegion& region);

}  // namespace kt::session
