/*
 * Carries a teleport from request to arrival and keeps the loading screen in step with it. A
 * request shows that screen and progress messages update its text; the attempt then ends as a
 * failure, as a move within the region, or as a finish that names another simulator. On a finish
 * the root connection moves first, and only when that succeeds is the old region's world dropped
 * and the new root set up from whatever is already known about it. Map replies are also handled
 * here, since they can supply the root region's name.
 */
#include "session/teleport.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include "core/log_text.h"
#include "core/number_text.h"
#include "render/vulkan_context.h"
#include "services/capabilities.h"
#include "session/avatar_bodies.h"
#include "session/crossing.h"
#include "session/neighbor_region.h"
#include "session/neighbors.h"
#include "session/placement.h"
#include "session/seed_capabilities.h"
#include "session/session_state.h"
#include "session/simulator_address.h"
#include "session/ui_calls.h"
#include "ui/loading_screen.h"

namespace kt::session {

namespace {

std::string Num(double value) { return DoubleToShortText(value); }

void ShowLoading(SessionState& state, const std::string& status) {
    ui::SetLoadingStatus(state.loadingDocument, status);
    ShowDocument(state.loadingDocument);
}

// Takes the loading screen away so the user is back in the region they never left, and puts the
// reason in the map window if that window has been hooked up.
void ReportFailure(SessionState& state, const std::string& status) {
    HideDocument(state.loadingDocument);
    if (state.windows.worldMapSetStatus) state.windows.worldMapSetStatus(status);
}

// Everything of the old region goes: its objects with their GPU meshes, the per-avatar
// records, the land and every neighbour with its circuit and terrain.
void DropWorld(SessionState& state) {
    ClearSceneMaps(state.scene);
    state.rootHeightmap = Heightmap();
    // Marks the terrain as changed, because the heightmap has just been replaced by an empty one.
    state.terrainDirty.exchange(true);
    if (state.vulkan) {
        // Vulkan forbids destroying resources that submitted work still uses, so the device has to
        // be idle before the avatar textures go.
        vkDeviceWaitIdle(state.vulkan->device);
        for (auto& [key, body] : state.avatarMaps.avatarBodyTextures) {
            DestroyAvatarBody(state, body);
        }
    }
    state.objectCaches.DestroyAll(state.vulkan);
    // Follows the loop above because these maps hold the body records it destroys; emptying them
    // earlier would lose track of the textures.
    state.avatarMaps = AvatarMaps();
    ClearPeerRecords(state);
    state.objectMedia.Forget();
    for (auto& [handle, region] : state.neighbors) {
        // An entry may hold no region, and a region may hold no circuit, so both are checked
        // before use.
        if (!region) continue;
        // A child circuit closes without a logout exchange.
        if (region->circuit) region->circuit->Logout();
        DestroyNeighborTerrain(state, *region);
    }
    // Erased only after each region's circuit has been logged out and its terrain destroyed, as
    // both are reached through these entries.
    state.neighbors.clear();
    state.selection.Clear();
    state.currentParcelLocalId = -1;
}

}  // namespace

void ClearSceneMaps(Scene& scene) {
    scene.avatars.clear();
    scene.objects.clear();
    scene.knownObjects.clear();
    scene.attachmentPoints.clear();
    scene.children.clear();
    // Assigning a new vector also gives up the old storage, which clear() would keep.
    scene.renderList = std::vector<RenderItem>();
    scene.dirty = true;
}

void RequestTeleport(SessionState& state, uint64_t regionHandle, const glm::vec3& position) {
    std::cout << "[Teleport] Requesting teleport to handle=" << regionHandle << " pos=("
              << Num(position.x) << "," << Num(position.y) << "," << Num(position.z) << ")...\n";
    ShowLoading(state, "Teleporting...");
    state.rootCircuit.SendTeleportLocationRequest(regionHandle, position,
                                                  glm::vec3(0.0f, 1.0f, 0.0f));
}

void OnTeleportProgress(SessionState& state, const msg::TeleportProgressMsg& message) {
    std::cout << "[Teleport] Progress: " << SanitizeLogText(message.message)
              << " (flags=" << message.teleportFlags << ")\n";
    // A progress message without text falls back to the generic wording so the screen is not left
    // blank.
    ShowLoading(state, message.message.empty() ? "Teleporting..." : message.message);
}

void OnTeleportFailed(SessionState& state, const msg::TeleportFailedMsg& message) {
    std::cout << "[Teleport] FAILED: " << SanitizeLogText(message.reason) << "\n";
    ReportFailure(state, "Teleport failed: " + message.reason);
}

void OnTeleportFinish(SessionState& state, const msg::TeleportFinishMsg& message) {
    std::cout << "[Teleport] Finish received! SimIP=" << message.simIp << ":" << message.simPort
              << " LocationID=" << message.locationId << " SeedCap="
              << (message.seedCapability.empty() ? "" : UrlOrigin(message.seedCapability)) << "\n";
    ShowLoading(state, "Connecting to destination simulator...");
    // Resolved before anything is torn down, since the outcome decides whether a new connection
    // can be tried at all.
    SimulatorAddress address =
        ResolveSimulatorAddress(message.simIp, message.simPort, message.seedCapability);
    if (address.derived) {
        std::cout << "[Teleport] SimIP missing/zero in TeleportFinish -- derived " << address.host
                  << ":" << address.port << " from SeedCapability\n";
    }
    // A simulator knows the viewer by its endpoint. A destination the viewer already has a
    // child circuit to is reached over that circuit (a new socket would be refused as a second
    // viewer of the agent), and the region left behind keeps the root's old connection while it
    // stays next to the destination, for its simulator keeps the agent there as a child.
    const KeptRegion old = RememberRoot(state);
    // All conditions must hold: both handles are known, they differ, and the regions touch. A
    // teleport back into the same region therefore never makes the root its own neighbour, and a
    // distant jump drops the old connection.
    const bool keepOld = old.handle != 0 && message.regionHandle != 0 &&
                         old.handle != message.regionHandle &&
                         RegionsAdjacent(old.handle, message.regionHandle);
    std::unique_ptr<msg::Circuit> oldConnection;
    bool byAddress = false;
    // Port 0 is passed when the address is unusable, so the port of a half-known endpoint is not
    // offered for matching; the region handle can still find the neighbour.
    NeighborRegion* destination = FindNeighborFor(state, message.regionHandle, address.host,
                                                  address.usable ? address.port : 0, byAddress);
    // A neighbour whose child circuit is no longer live counts as not found, which sends the code
    // on to a fresh connection instead.
    if (destination && !ChildCircuitLive(*destination)) destination = nullptr;
    // A live child circuit is promoted even if the message's address was unusable. Without one,
    // SwitchSimulator is tried only for a usable address, and an unusable address or a failed
    // switch ends in the failure branch. In both successful cases the old connection is handed out
    // only if keepOld asks for it.
    if (destination) {
        std::cout << "[Teleport] Destination " << destination->simIp << ":" << destination->port
                  << " is a neighbor region -- taking over its child circuit\n";
        state.rootCircuit.PromoteChildToRoot(*destination->circuit,
                                             keepOld ? &oldConnection : nullptr);
    } else if (!address.usable || !state.rootCircuit.SwitchSimulator(
                                      address.host, address.port, state.loginResponse.circuitCode,
                                      keepOld ? &oldConnection : nullptr)) {
        std::cout << "[Teleport] FAILED to reach destination simulator " << address.host << ":"
                  << address.port << " -- staying in the current region.\n";
        // Returns before DropWorld, so the scene, land and neighbours held in the state are left
        // as they were.
        ReportFailure(state, "Teleport failed: destination region unreachable.");
        return;
    }
    // Copied now because DropWorld destroys the neighbour entries, including the one this pointer
    // refers to. The land below is copied for the same reason.
    const std::string destinationName = destination ? destination->name : std::string();
    // The land and name the destination told its child circuit stay; it does not tell them
    // again to a circuit it already knows.
    std::optional<NeighborRegion> land;
    if (destination) {
        land.emplace();
        land->heightmap = destination->heightmap;
        land->startHeights = destination->startHeights;
        land->heightRanges = destination->heightRanges;
        land->detailTextureIds = destination->detailTextureIds;
    }
    // Has to come after the connection has moved and the copies are made, but before anything of
    // the new region is stored, since it resets the heightmap and empties the neighbour map.
    DropWorld(state);
    if (land) AdoptNeighborLand(state, *land);
    // The destination's EnableSimulator for the region just left must not be taken for the
    // root region itself.
    if (message.regionHandle != 0) state.rootRegionHandle = message.regionHandle;
    // Added after DropWorld, which would otherwise log the kept circuit out along with the other
    // neighbours. The root handle is already the new one by now, so the offsets are worked out
    // after the move.
    if (oldConnection) {
        NeighborRegion& kept =
            KeepAsNeighbor(state, old, state.nextNeighborIndex++, std::move(oldConnection));
        RecomputeNeighborOffsets(state);
        std::cout << "[Teleport] Kept previous root as neighbor region '"
                  << SanitizeLogText(old.name) << "' at offset (" << Num(kept.offsetX) << ", "
                  << Num(kept.offsetY) << ")\n";
    }
    // Only a promoted neighbour has a name to pass on; after a fresh connection the name is not
    // set here.
    if (destination) NameRootRegion(state, destinationName, state.rootRegionHandle);
    if (!message.seedCapability.empty()) {
        RequestSeedCapabilitiesAsync(state, message.seedCapability, "[Teleport] ");
    }
}

void OnTeleportLocal(SessionState& state, const msg::TeleportLocalMsg& message) {
    std::cout << "[Teleport] Local teleport complete: pos=(" << Num(message.position.x) << ", "
              << Num(message.position.y) << ", " << Num(message.position.z) << ")\n";
    float heading = HeadingFromLookAt(message.lookAt.x, message.lookAt.y, 0.0f);
    // A rejected position leaves the camera alone, but the steps below still run, so the loading
    // screen closes either way.
    if (!PlaceAvatarCamera(state, message.position, heading)) {
        std::cout << "[Teleport] local teleport position is not a number; camera left\n";
    }
    HideDocument(state.loadingDocument);
    // The map window's "Initiating teleport to ..." is over.
    if (state.windows.worldMapSetStatus) state.windows.worldMapSetStatus("Ready");
}

void OnMapBlockReply(SessionState& state, const msg::MapBlockReplyMsg& message) {
    std::cout << "[WorldMap] MapBlockReply: " << message.blocks.size() << " regions found\n";
    if (state.windows.worldMapSetSearchResults) state.windows.worldMapSetSearchResults(message);
    uint32_t gx = RegionGridX(state.rootRegionHandle);
    uint32_t gy = RegionGridY(state.rootRegionHandle);
    for (const msg::MapBlockEntry& block : message.blocks) {
        // Only the block on the root region's own grid square may name it. With the root at (1000,
        // 1000), a block at (1001, 1000) is skipped and one at (1000, 1000) sets the name and ends
        // the search. An empty name keeps the current one.
        if (block.x != gx || block.y != gy) continue;
        if (!block.name.empty()) {
            state.regionName = block.name;
            SetElementText(state.hudDocument, "region-name", state.regionName);
        }
        return;
    }
}

void OnAvatarSitResponse(const msg::AvatarSitResponseMsg& message) {
    std::cout << "[Sit] Seated on object " << message.sitObjectId.ToString() << "\n";
}

}  // namespace kt::session
