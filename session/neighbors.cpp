/*
 * Opens and runs the child circuits to the regions around the root. EnableSimulator creates a
 * region or reconnects a known one, and ConnectChild assigns the handlers and then starts the
 * circuit. The handlers write land and parameters into the NeighborRegion, while objects and
 * animations go to the session. Regions sit in state.neighbors by handle and stay there after
 * their circuit closes, so an entry does not imply a live circuit. Offsets are relative to the
 * root region and must be recomputed when the root changes.
 */
#include "session/neighbors.h"

#include "session/object_handlers.h"

#include <iostream>

#include "core/log_text.h"
#include "core/number_text.h"
#include "render/vulkan_context.h"
#include "services/capabilities.h"
#include "session/session_state.h"
#include "world/terrain_patch.h"

namespace kt::session {

namespace {

std::string Num(double value) { return DoubleToShortText(value); }

// An all-zero address names no host, so it is treated like an empty one.
bool UsableAddress(const std::string& ip) { return !ip.empty() && ip != "0.0.0.0"; }

// Any state but Closed counts, so a circuit still being set up is live too and is not opened a
// second time.
bool CircuitLive(const NeighborRegion& region) {
    return region.circuit && region.circuit->state.load() != msg::CircuitState::Closed;
}

// Regions kept only for their land are not counted, so the map can hold more entries than
// kMaxNeighbors.
size_t LiveNeighborCount(const SessionState& state) {
    size_t n = 0;
    for (const auto& [handle, region] : state.neighbors) n += region && CircuitLive(*region);
    return n;
}

// A new child circuit to the region's simulator with the handlers assigned; false when the
// socket cannot be opened (the region is left without a circuit).
bool ConnectChild(SessionState& state, NeighborRegion& region) {
    // Assigning replaces any earlier circuit along with its handlers, which is why they are
    // registered again below.
    region.circuit = std::make_unique<msg::Circuit>();
    if (state.circuitNow) region.circuit->SetClock(state.circuitNow, state.circuitSleepUntil);
    msg::CircuitParams params;
    params.host = region.simIp;
    params.port = region.port;
    params.circuitCode = state.loginResponse.circuitCode;
    params.agentId = state.loginResponse.agentId;
    params.sessionId = state.loginResponse.sessionId;
    params.isChild = true;
    // Handlers go on before Connect so that no early message, such as the handshake, finds them
    // unset.
    RegisterNeighborHandlers(state, &region);
    if (region.circuit->Connect(params)) return true;
    std::cout << "[Neighbor] Failed to start circuit to " << region.simIp << ":" << region.port
              << "\n";
    // Without a circuit the region counts as not live, so a known region can be tried again at the
    // next EnableSimulator.
    region.circuit.reset();
    return false;
}

void LayerInto(Heightmap& heightmap, const msg::LayerDataMsg& message, bool& dirty) {
    std::vector<TerrainPatch> patches = DecodeLayerData(message.data.data(), message.data.size());
    for (const TerrainPatch& patch : patches) {
        heightmap.ApplyPatch(patch.patchX, patch.patchY, patch.heights);
    }
    // The flag is only ever set here; data that yields no patches leaves an earlier pending
    // rebuild in place.
    if (!patches.empty()) dirty = true;
}

}  // namespace

// Ignores the root itself and unusable addresses, reconnects a known region that has no live
// circuit, and otherwise creates a region if the limit allows. Repeats for a live region have no
// effect.
void OnEnableSimulator(SessionState& state, const msg::EnableSimulatorMsg& message) {
    if (message.regionHandle == 0 || message.regionHandle == state.rootRegionHandle ||
        !UsableAddress(message.simIp) || message.simPort == 0) {
        return;
    }
    auto known = state.neighbors.find(message.regionHandle);
    if (known != state.neighbors.end() && known->second) {
        NeighborRegion& region = *known->second;
        if (CircuitLive(region)) return;
        // A region whose circuit was closed (DisableSimulator, silence) or that was kept without
        // one comes back on a new circuit; its land stays until new land arrives.
        region.simIp = message.simIp;
        region.port = message.simPort;
        std::cout << "[Neighbor " << region.index << "] EnableSimulator again: reconnecting to "
                  << region.simIp << ":" << region.port << "\n";
        // The result is not needed: on failure the region keeps its place, index and land, only
        // without a circuit.
        ConnectChild(state, region);
        return;
    }
    // Applies to new regions only, since the reconnect above has already returned.
    if (LiveNeighborCount(state) >= kMaxNeighbors) {
        std::cout << "[Neighbor] EnableSimulator ignored: already " << kMaxNeighbors
                  << " neighbour regions\n";
        return;
    }
    auto region = std::make_unique<NeighborRegion>();
    region->handle = message.regionHandle;
    // The number is used up even if connecting fails below, so a failed region's index is not
    // handed out again.
    region->index = state.nextNeighborIndex++;
    region->simIp = message.simIp;
    region->port = message.simPort;
    // While the root handle is unknown the offset stays 0, until RecomputeNeighborOffsets fills it
    // in.
    if (state.rootRegionHandle != 0) {
        RegionOffset offset = OffsetFromRoot(region->handle, state.rootRegionHandle);
        region->offsetX = offset.x;
        region->offsetY = offset.y;
    }
    std::cout << "[Neighbor " << region->index << "] EnableSimulator: handle=" << region->handle
              << " sim=" << region->simIp << ":" << region->port << " offset=("
              << Num(region->offsetX) << ", " << Num(region->offsetY) << ")\n";
    region->startHeights = state.terrainParams.startHeights;
    region->heightRanges = state.terrainParams.heightRanges;
    if (!ConnectChild(state, *region)) return;
    // Moving the unique_ptr leaves the region at the same address, so the pointer captured by its
    // handlers stays valid.
    state.neighbors[region->handle] = std::move(region);
}

// The handlers capture the raw region pointer, so the region must stay at its address for as long
// as its circuit can call them.
void RegisterNeighborHandlers(SessionState& state, NeighborRegion* region) {
    if (!region || !region->circuit) return;
    msg::Circuit& circuit = *region->circuit;
    circuit.onRegionHandshake = [&state, region](const msg::RegionHandshakeMsg& m) {
        OnNeighborRegionHandshake(state, *region, m);
    };
    circuit.onLayerData = [region](const msg::LayerDataMsg& m) { OnNeighborLayerData(*region, m); };
    circuit.onDisableSimulator = [&state, region] { OnNeighborDisableSimulator(state, *region); };
    circuit.onAvatarAnimation = [&state](const msg::AvatarAnimationMsg& m) {
        // The root handler is looked up at each call, so a later replacement takes effect here
        // too; calling an empty one would throw.
        if (state.rootCircuit.onAvatarAnimation) state.rootCircuit.onAvatarAnimation(m);
    };
    WireNeighborObjectHandlers(state, *region);
}

void OnNeighborRegionHandshake(SessionState& state, NeighborRegion& region,
                               const msg::RegionHandshakeMsg& message) {
    std::cout << "[Neighbor " << region.index
              << "] RegionHandshake: " << SanitizeLogText(message.simName) << "\n";
    region.name = message.simName;
    region.detailTextureIds = message.terrainDetail;
    region.startHeights = message.terrainStartHeight;
    region.heightRanges = message.terrainHeightRange;
    // The new heights and textures change how the land looks, so it is rebuilt even if no patch
    // follows.
    region.terrainDirty = true;
    if (!region.circuit) return;
    const Camera& camera = state.camera;
    // Converts the camera from root to neighbour coordinates: with an offset of (256, 0), a camera
    // at x 250 lies at x -6 for the neighbour.
    glm::vec3 center = camera.position - glm::vec3(region.offsetX, region.offsetY, 0.0f);
    // The negated right vector supplies the camera's left axis.
    region.circuit->SetAgentUpdateState(center, camera.GetForward(), -camera.GetRight(),
                                        camera.GetUp(), 512.0f, 0, 0.0f);
}

void OnNeighborLayerData(NeighborRegion& region, const msg::LayerDataMsg& message) {
    // Other layer types are dropped before decoding, so they can neither alter the heightmap nor
    // trigger a rebuild.
    if (message.layerType != 'L' && message.layerType != 'M') return;
    LayerInto(region.heightmap, message, region.terrainDirty);
}

// Runs from the circuit's own callback, so the circuit is logged out but not destroyed here;
// resetting it would delete the handler while it runs. Objects are removed by region index, which
// leaves those of other regions alone.
void OnNeighborDisableSimulator(SessionState& state, NeighborRegion& region) {
    std::cout << "[Neighbor " << region.index << "] DisableSimulator received\n";
    state.scene.RemoveRegionObjects(static_cast<uint32_t>(region.index));
    // The simulator has let the agent go: its circuit ends (the land stays drawn). A later
    // EnableSimulator for the region reconnects.
    if (region.circuit) region.circuit->Logout();
}

// Needed after the root changes: a region at x 256512 has offset 256 from a root at 256256, but 0
// once the root is at 256512.
void RecomputeNeighborOffsets(SessionState& state) {
    for (auto& [handle, region] : state.neighbors) {
        if (!region) continue;
        RegionOffset offset = OffsetFromRoot(handle, state.rootRegionHandle);
        region->offsetX = offset.x;
        region->offsetY = offset.y;
    }
}

void OnEstablishAgentCommunication(SessionState& state, const std::string& simIpAndPort,
                                   const std::string& seedCapability) {
    // Only the origin of the seed URL is logged, because the full URL is itself the key to the
    // capability.
    std::cout << "[EventQueue] EstablishAgentCommunication: sim=" << SanitizeLogText(simIpAndPort)
              << " seed=" << (seedCapability.empty() ? "" : UrlOrigin(seedCapability)) << "\n";
    NeighborRegion* match = nullptr;
    for (auto& [handle, region] : state.neighbors) {
        // Compares exact text, address, colon and port, so a differently written address does not
        // match.
        if (region && region->simIp + ":" + std::to_string(region->port) == simIpAndPort) {
            match = region.get();
            break;
        }
    }
    // Only a known neighbour's seed is asked for, and once per URL: the simulator repeats the
    // event, and an unknown address is nothing the viewer opened.
    if (!match || seedCapability.empty()) return;
    match->seedCapability = seedCapability;
    // A repeat of the URL last asked for stops here; a different one starts a new request.
    if (match->requestedSeed == seedCapability) return;
    match->requestedSeed = seedCapability;
    std::string url = seedCapability;
    // The task captures its own copy of the URL and touches neither the region nor the session,
    // which may change while it runs.
    bool posted = state.tasks.Post([url](const TaskContext& ctx) {
        std::cout << "[Neighbor] Requesting seed capabilities from " << UrlOrigin(url) << "\n";
        CapabilitiesResult result = RequestCapabilities(url);
        // After cancellation the result is dropped without a log line.
        if (ctx.Cancelled()) return;
        if (!result.error.empty()) {
            std::cout << "[Neighbor] Seed capabilities fetch error: " << result.error << "\n";
        } else {
            std::cout << "[Neighbor] Seed capabilities established (" << result.capabilities.size()
                      << " caps)\n";
        }
    });
    if (!posted) std::cout << "[Neighbor] seed request not started: task queue full\n";
}

void PumpNeighborCircuits(SessionState& state) {
    for (auto& [handle, region] : state.neighbors) {
        // The loop holds an iterator into the map, so a handler run from Pump must not erase its
        // region's entry.
        if (region && region->circuit) region->circuit->Pump();
    }
}

}  // namespace kt::session
