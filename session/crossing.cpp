/*
 * Moves the root role from one region to another when the agent crosses a border. OnCrossedRegion
 * looks for the destination among the tracked neighbours, by handle and then by address. A known
 * neighbour gives its circuit, land and objects to the root, and the old root normally takes over
 * its index as a neighbour; an unknown destination gets a switched circuit and an emptied scene.
 * Both paths then set the new handle and name, place the camera and recompute the neighbour
 * offsets. The circuit must move first, because a failed switch returns before land or objects are
 * touched.
 */
#include "session/crossing.h"

#include <cmath>
#include <iostream>

#include "core/log_text.h"
#include "core/number_text.h"
#include "render/vulkan_context.h"
#include "services/capabilities.h"
#include "session/avatar_bodies.h"
#include "session/neighbors.h"
#include "session/placement.h"
#include "session/region_handlers.h"
#include "session/seed_capabilities.h"
#include "session/session_state.h"
#include "session/simulator_address.h"
#include "session/ui_calls.h"

namespace kt::session {

namespace {

std::string Num(double value) { return DoubleToShortText(value); }

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

NeighborRegion* FindDestination(SessionState& state, const msg::CrossedRegionMsg& message,
                                const SimulatorAddress& address) {
    bool byAddress = false;
    NeighborRegion* region =
        FindNeighborFor(state, message.regionHandle, address.host, address.port, byAddress);
    if (region && byAddress) {
        std::cout << "[CrossedRegion] Matched neighbor by IP:port fallback (" << address.host << ":"
                  << address.port << ")\n";
    }
    return region;
}

}  // namespace

// The result points into state.neighbors and is valid until that entry is erased or replaced. A
// null entry under the handle does not end the search: the address scan still runs and skips null
// records.
NeighborRegion* FindNeighborFor(SessionState& state, uint64_t handle, const std::string& host,
                                uint16_t port, bool& byAddress) {
    byAddress = false;
    auto it = state.neighbors.find(handle);
    if (it != state.neighbors.end() && it->second) return it->second.get();
    for (auto& [key, region] : state.neighbors) {
        if (region && region->simIp == host && region->port == port) {
            byAddress = true;
            return region.get();
        }
    }
    return nullptr;
}

// The state is loaded once, so both comparisons judge the same value even if it changes in
// between.
bool ChildCircuitLive(const NeighborRegion& region) {
    if (!region.circuit) return false;
    msg::CircuitState s = region.circuit->state.load();
    return s == msg::CircuitState::Connecting || s == msg::CircuitState::Connected;
}

// Copies out of the neighbour's record, so it must run before that record is erased. Without an
// applied patch the heightmap and height parameters stay as they are; the textures are decided
// separately.
void AdoptNeighborLand(SessionState& state, const NeighborRegion& region) {
    if (region.heightmap.patchesApplied > 0) {
        state.rootHeightmap = region.heightmap;
        state.terrainParams.startHeights = region.startHeights;
        state.terrainParams.heightRanges = region.heightRanges;
        state.terrainDirty.exchange(true);
    }
    // The root's land is drawn with the root's own terrain textures: the promoted region's
    // (told in its handshake on the child circuit) replace the old root's.
    const std::array<Uuid, 4> detailTextures = region.detailTextureIds;
    // Default ids in all four places mean the record has no texture set to offer, so the textures
    // in use stay.
    if (detailTextures != std::array<Uuid, 4>{}) LoadTerrainDetailTextures(state, detailTextures);
}

// Takes ownership of the connection. The record starts without terrain buffers, so terrainDirty is
// set to have them built from the copied heightmap.
NeighborRegion& KeepAsNeighbor(SessionState& state, const KeptRegion& old, int32_t index,
                               std::unique_ptr<msg::Circuit> circuit) {
    auto kept = std::make_unique<NeighborRegion>();
    kept->handle = old.handle;
    kept->index = index;
    kept->name = old.name;
    kept->simIp = old.host;
    kept->port = old.port;
    kept->circuit = std::move(circuit);
    kept->heightmap = old.heightmap;
    kept->startHeights = old.terrain.startHeights;
    kept->heightRanges = old.terrain.heightRanges;
    kept->detailTextureIds = old.detailTextures;
    kept->terrainDirty = true;
    // The raw pointer is taken before the move and stays valid, because the map stores the
    // unique_ptr and the record itself does not move on the heap. An existing entry under the same
    // handle is replaced and destroyed.
    NeighborRegion* keptPtr = kept.get();
    state.neighbors[old.handle] = std::move(kept);
    RegisterNeighborHandlers(state, keptPtr);
    return *keptPtr;
}

// Copies by value, so the result survives the overwriting of the root's fields. The initializers
// are positional and must follow the order of KeptRegion's members.
KeptRegion RememberRoot(const SessionState& state) {
    return KeptRegion{state.rootRegionHandle,       state.regionName,    state.rootCircuit.host,
                      state.rootCircuit.port,       state.rootHeightmap, state.terrainParams,
                      state.terrainDetailTextureIds};
}

// Call it once the root circuit has moved: the map request goes out on that circuit and should
// reach the new simulator. With an empty name and grid position 1000, 1001 the display reads
// "Region (1000, 1001)" and just that one square is asked for.
void NameRootRegion(SessionState& state, const std::string& name, uint64_t handle) {
    uint32_t gx = RegionGridX(handle);
    uint32_t gy = RegionGridY(handle);
    if (!name.empty()) {
        state.regionName = name;
    } else {
        state.regionName = "Region (" + std::to_string(gx) + ", " + std::to_string(gy) + ")";
        state.rootCircuit.SendMapBlockRequest(static_cast<uint16_t>(gx), static_cast<uint16_t>(gy),
                                              static_cast<uint16_t>(gx), static_cast<uint16_t>(gy),
                                              0);
    }
    SetElementText(state.hudDocument, "region-name", state.regionName);
    if (state.windows.worldMapSetCurrentRegion) {
        state.windows.worldMapSetCurrentRegion(state.regionName, gx, gy);
    }
}

void DropOwnAvatarCopies(SessionState& state) {
    const Uuid& agent = state.loginResponse.agentId;
    // Collected first and removed in a second pass, because RemoveObject changes the avatar table
    // that the first loop walks.
    std::vector<std::pair<uint32_t, uint32_t>> copies;  // (local id, region)
    for (const auto& [key, record] : state.scene.avatars) {
        if (record.fullId == agent && record.regionIndex != 0) {
            copies.emplace_back(record.localId, record.regionIndex);
        }
    }
    for (const auto& [localId, region] : copies) {
        state.scene.RemoveObject(localId, region);
        const ObjectKey key = MakeObjectKey(region, localId);
        if (auto body = state.avatarMaps.avatarBodyTextures.find(key);
            body != state.avatarMaps.avatarBodyTextures.end()) {
            // Frames still in flight may use the body's GPU resources, so the device must be idle
            // before they are destroyed. Without a GPU only the map entry goes.
            if (state.vulkan) {
                vkDeviceWaitIdle(state.vulkan->device);
                DestroyAvatarBody(state, body->second);
            }
            state.avatarMaps.avatarBodyTextures.erase(body);
        }
        state.avatarMaps.playingAnimations.erase(key);
        state.avatarMaps.avatarShapes.erase(key);
        state.avatarMaps.bodyBakedIds.erase(key);
    }
    if (!copies.empty()) {
        std::cout << "[CrossedRegion] Own avatar kept in the root region only: dropped "
                  << copies.size() << " other record(s); avatars=" << state.scene.avatars.size()
                  << "\n";
    }
}

// Bodies are destroyed while avatarMaps still lists them; EraseRegion comes last, since after it
// their GPU resources could no longer be found.
void DropRegionObjects(SessionState& state, uint32_t regionIndex) {
    ForgetRegionPeerRecords(state, regionIndex);
    state.scene.RemoveRegionObjects(regionIndex);
    if (state.vulkan) {
        vkDeviceWaitIdle(state.vulkan->device);
        for (auto& [key, body] : state.avatarMaps.avatarBodyTextures) {
            // The upper 32 bits of a key hold the region index: 0x0000000200000005 >> 32 is 2, so
            // this body goes only when region 2 is dropped.
            if (static_cast<uint32_t>(key >> 32) != regionIndex) continue;
            DestroyAvatarBody(state, body);
        }
    }
    state.objectCaches.DestroyRegion(state.vulkan, regionIndex);
    state.avatarMaps.EraseRegion(regionIndex);
}

void DestroyNeighborTerrain(SessionState& state, NeighborRegion& region) {
    // The buffers need the Vulkan context to be destroyed, so this has to be called explicitly
    // before the record is erased.
    if (!state.vulkan) return;
    vkDeviceWaitIdle(state.vulkan->device);
    region.terrainVertexBuffer.Destroy(*state.vulkan);
    region.terrainIndexBuffer.Destroy(*state.vulkan);
    region.terrainIndexCount = 0;
}

void OnCrossedRegion(SessionState& state, const msg::CrossedRegionMsg& message) {
    std::cout << "[CrossedRegion] Boundary crossed! RegionHandle=" << message.regionHandle
              << " Sim=" << message.simIp << ":" << message.simPort << " Pos=("
              << Num(message.position.x) << ", " << Num(message.position.y) << ", "
              << Num(message.position.z) << ")\n";
    // The position feeds both the scene's promotion and the camera, so NaN or infinity is turned
    // away before any state changes.
    if (!Finite(message.position)) {
        std::cout << "[CrossedRegion] ignored: the position is not a number\n";
        return;
    }
    SimulatorAddress address =
        ResolveSimulatorAddress(message.simIp, message.simPort, message.seedCapability);
    std::cout << "[CrossedRegion] Currently tracked neighbor regions (" << state.neighbors.size()
              << "):\n";
    for (const auto& [handle, region] : state.neighbors) {
        std::cout << "   - Neighbor handle=" << handle << " sim=" << (region ? region->simIp : "")
                  << ":" << (region ? region->port : 0) << "\n";
    }
    // Taken before the circuit moves, since host and port are read from the root circuit and would
    // otherwise name the new simulator.
    const KeptRegion old = RememberRoot(state);
    const uint64_t oldHandle = old.handle;

    std::string newName;
    NeighborRegion* destination = FindDestination(state, message, address);
    if (destination) {
        NeighborRegion& region = *destination;
        // Name, index and offsets are copied out here because the record is erased below while
        // they are still needed.
        newName = region.name;
        const uint32_t p = static_cast<uint32_t>(region.index);
        const float ox = region.offsetX;
        const float oy = region.offsetY;
        std::unique_ptr<msg::Circuit> oldRootConnection;
        if (ChildCircuitLive(region)) {
            std::cout << "[CrossedRegion] Promoting established neighbor circuit for "
                      << region.simIp << ":" << region.port << " (Region: '" << newName << "')\n";
            // The child's connection becomes the root's, and the former root connection is handed
            // out through oldRootConnection for the old region to keep.
            state.rootCircuit.PromoteChildToRoot(*region.circuit, &oldRootConnection);
        } else {
            // A neighbour without a live circuit cannot carry the root: the root circuit moves
            // to its simulator instead, and its land and objects are promoted all the same.
            std::string host = address.usable ? address.host : region.simIp;
            uint16_t port = address.usable ? address.port : region.port;
            // The old root's connection stays, so its simulator keeps knowing this viewer.
            if (!state.rootCircuit.SwitchSimulator(host, port, state.loginResponse.circuitCode,
                                                   &oldRootConnection)) {
                // Nothing has been adopted or erased yet, so the old region stays the root and the
                // neighbour stays tracked.
                std::cout << "[CrossedRegion] FAILED to switch circuit to " << host << ":" << port
                          << "\n";
                return;
            }
        }
        AdoptNeighborLand(state, region);
        DestroyNeighborTerrain(state, region);
        // The region record (and the emptied child circuit) goes; its handlers go with it.
        state.neighbors.erase(region.handle);
        destination = nullptr;

        // Scene, caches and avatar maps must be renumbered with the same p, or their keys stop
        // matching. With p = 3, the objects of region 3 become region 0 and those of the old root
        // become region 3.
        state.scene.PromoteSimToRoot(p, ox, oy, state.loginResponse.agentId, message.position);
        state.objectCaches.Rekey(p);
        state.avatarMaps.Rekey(p);
        // The old root's copy of the agent's own avatar went to region p with the rest of its
        // objects: the agent exists once, in the root region.
        DropOwnAvatarCopies(state);

        // The old root is kept only if it had a handle and differs from the destination; otherwise
        // it would be stored as a neighbour of itself or under handle 0.
        if (oldHandle != 0 && oldHandle != message.regionHandle) {
            NeighborRegion& kept =
                KeepAsNeighbor(state, old, static_cast<int32_t>(p), std::move(oldRootConnection));
            // Adding 0 turns a negated zero into 0, so the log never shows "-0".
            kept.offsetX = -ox + 0.0f;
            // Seen from the new root the direction is reversed: a neighbour that lay at (256, 0)
            // leaves the old root at (-256, 0).
            kept.offsetY = -oy + 0.0f;
            std::cout << "[CrossedRegion] Preserved previous root as neighbor region '"
                      << SanitizeLogText(old.name) << "' at offset (" << Num(kept.offsetX) << ", "
                      << Num(kept.offsetY) << ")\n";
        } else {
            // The old root's objects have no region to belong to.
            DropRegionObjects(state, p);
            // No neighbour record will own this connection, so it is logged out before the
            // unique_ptr destroys it at the end of the branch.
            if (oldRootConnection) oldRootConnection->Logout();
        }
    } else {
        // Without a neighbour record there is no other address to fall back on, so an unusable one
        // ends the crossing here.
        if (!address.usable) {
            std::cout << "[CrossedRegion] FAILED to switch circuit to " << address.host << ":"
                      << address.port << " (no usable simulator address)\n";
            return;
        }
        // No slot for the old connection is passed, as the old root is not kept as a neighbour on
        // this path.
        if (!state.rootCircuit.SwitchSimulator(address.host, address.port,
                                               state.loginResponse.circuitCode)) {
            std::cout << "[CrossedRegion] FAILED to switch circuit to " << address.host << ":"
                      << address.port << "\n";
            return;
        }
        // The new simulator numbers its objects afresh: the old root's local ids would collide.
        DropRegionObjects(state, 0);
        state.scene.PromoteSimToRoot(0, 0.0f, 0.0f, state.loginResponse.agentId, message.position);
        // No land is known for this region yet; an empty heightmap with the dirty flag keeps the
        // old root's terrain from being drawn here.
        state.rootHeightmap = Heightmap();
        state.terrainDirty.exchange(true);
    }

    // Local ids of region 0 now name other objects.
    state.selection.Clear();
    // A parcel's local id counts within one region, so the old root's value must not carry over.
    state.currentParcelLocalId = -1;

    state.rootRegionHandle = message.regionHandle;
    NameRootRegion(state, newName, message.regionHandle);
    float heading = HeadingFromLookAt(message.lookAt.x, message.lookAt.y, 0.0f);
    PlaceAvatarCamera(state, message.position, heading);
    // Offsets are relative to the root, so this waits until rootRegionHandle names the new one; it
    // also covers the old root if that was just kept.
    RecomputeNeighborOffsets(state);
    if (!message.seedCapability.empty()) {
        RequestSeedCapabilitiesAsync(state, message.seedCapability, "[CrossedRegion] ");
    }
}

}  // namespace kt::session
