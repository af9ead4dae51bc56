#pragma once

// Regions next to the root region: EnableSimulator opens a child circuit to each, whose
// handshake, land and objects arrive on it; the main loop pumps them.

#include <cstddef>
#include <string>

#include "msg/object_messages.h"
#include "msg/region_messages.h"
#include "msg/session_decoders.h"

namespace kt::session {

struct SessionState;
struct NeighborRegion;

// Neighbours kept at once: each holds a socket, a heightmap and GPU buffers.
inline constexpr size_t kMaxNeighbors = 32;

void OnEnableSimulator(SessionState& state, const msg::EnableSimulatorMsg& message);
// Assigns the neighbour handlers on the region's child circuit; nothing without a circuit.
void RegisterNeighborHandlers(SessionState& state, NeighborRegion* region);
void OnNeighborRegionHandshake(SessionState& state, NeighborRegion& region,
                               const msg::RegionHandshakeMsg& message);
void OnNeighborLayerData(NeighborRegion& region, const msg::LayerDataMsg& message);
void OnNeighborDisableSimulator(SessionState& state, NeighborRegion& region);
// Every neighbour's offset against the current root handle.
void RecomputeNeighborOffsets(SessionState& state);
// The event queue's EstablishAgentCommunication: the neighbour at "sim-ip-and-port" gets its
// seed capability, asked for once per neighbour and URL.
void OnEstablishAgentCommunication(SessionState& state, const std::string& simIpAndPort,
                                   const std::string& seedCapability);
// Pumps every child circuit once (main loop).
void PumpNeighborCircuits(SessionState& state);

}  // namespace kt::session
