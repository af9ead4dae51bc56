#pragma once

// The root region introduces itself (RegionHandshake), sends its land (LayerData) and its sun
// (SimulatorViewerTimeMessage); the environment capability gives its sky. Main thread; the
// detail textures and the environment load as tasks whose results DrainSessionResults applies.

#include <array>
#include <string>

#include "core/uuid.h"
#include "msg/object_messages.h"
#include "msg/session_decoders.h"
#include "msg/session_messages.h"

namespace kt::session {

struct SessionState;

void OnRegionHandshake(SessionState& state, const msg::RegionHandshakeMsg& message);
// Fetches and decodes the root region's four terrain textures on the task runner; the newest
// request wins when the results are applied.
void LoadTerrainDetailTextures(SessionState& state, const std::array<Uuid, 4>& ids);
void OnLayerData(SessionState& state, const msg::LayerDataMsg& message);
void OnSimulatorViewerTime(SessionState& state, const msg::SimulatorViewerTimeMsg& message);
// Fetches the region's sky from the ExtEnvironment URL; an empty URL restores the default sky.
// A newer call makes the results of older ones stale.
void FetchEnvironmentAsync(SessionState& state, const std::string& url);

// Applies what the tasks of the handlers left: decoded detail textures, the environment and the
// seed capabilities of a crossing or teleport. The main loop calls it once per frame.
void DrainSessionResults(SessionState& state);

// The world-map cell of a handle; (1000, 1000) when the handle is 0.
void GridCellOf(uint64_t handle, uint32_t& gridX, uint32_t& gridY);

}  // namespace kt::session
