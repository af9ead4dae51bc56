#pragma once

// Bodies of the region messages a simulator sends the viewer, written from the wire layout
// (little-endian numbers, big-endian ports, Variable1/Variable2 texts with their NUL).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt::test {

struct RegionHandshakeSpec {
    std::string simName = "Alpha";
    Uuid regionId = Uuid::FromString("0e0e0e0e-0000-4000-8000-00000000000e");
    float waterHeight = 20.0f;
    std::array<Uuid, 4> terrainDetail{};
    std::array<float, 4> startHeights{10.0f, 11.0f, 12.0f, 13.0f};
    std::array<float, 4> heightRanges{20.0f, 21.0f, 22.0f, 23.0f};
    uint64_t regionProtocols = 1;  // bit 0: server-side baking
    uint32_t regionFlags = 0;
};

// Simulator message numbers (Low unless named).
inline constexpr uint32_t kLowRegionHandshake = 148;
inline constexpr uint32_t kLowSimulatorViewerTime = 150;
inline constexpr uint32_t kLowEnableSimulator = 151;
inline constexpr uint32_t kLowDisableSimulator = 152;
inline constexpr uint32_t kLowAlertMessage = 134;
inline constexpr uint32_t kLowTeleportLocal = 64;
inline constexpr uint32_t kLowTeleportProgress = 66;
inline constexpr uint32_t kLowTeleportFinish = 69;
inline constexpr uint32_t kLowTeleportFailed = 74;
inline constexpr uint32_t kLowMapBlockReply = 409;
inline constexpr uint32_t kLowAgentMovementComplete = 250;
inline constexpr uint32_t kHighLayerData = 11;
inline constexpr uint32_t kMediumCrossedRegion = 7;

// RegionHandshake with every block: RegionInfo, RegionInfo2 and one RegionInfo4 entry.
std::vector<uint8_t> RegionHandshakeBody(const RegionHandshakeSpec& spec);
// LayerData: the layer type byte, then the payload as a Variable2 field.
std::vector<uint8_t> LayerDataBody(uint8_t layerType, const std::vector<uint8_t>& payload);
std::vector<uint8_t> SimulatorViewerTimeBody(float sunPhase, uint32_t secondsPerDay = 14400);
// Address as four dotted bytes, the port big-endian as simulators send it.
std::vector<uint8_t> EnableSimulatorBody(uint64_t regionHandle, const std::string& dottedIp,
                                         uint16_t port);
std::vector<uint8_t> CrossedRegionBody(const Uuid& agentId, const Uuid& sessionId,
                                       const std::string& dottedIp, uint16_t port,
                                       uint64_t regionHandle, const std::string& seed,
                                       const std::array<float, 3>& position,
                                       const std::array<float, 3>& lookAt);
std::vector<uint8_t> TeleportFinishBody(const Uuid& agentId, uint32_t locationId,
                                        const std::string& dottedIp, uint16_t port,
                                        uint64_t regionHandle, const std::string& seed,
                                        uint32_t flags = 0);
std::vector<uint8_t> TeleportProgressBody(const Uuid& agentId, uint32_t flags,
                                          const std::string& message);
std::vector<uint8_t> TeleportFailedBody(const Uuid& agentId, const std::string& reason);
std::vector<uint8_t> TeleportLocalBody(const Uuid& agentId, const std::array<float, 3>& position,
                                       const std::array<float, 3>& lookAt);
struct MapBlockSpec {
    uint16_t x = 0;
    uint16_t y = 0;
    std::string name;
};
std::vector<uint8_t> MapBlockReplyBody(const Uuid& agentId,
                                       const std::vector<MapBlockSpec>& blocks);
std::vector<uint8_t> AlertMessageBody(const std::string& text);
std::vector<uint8_t> AgentMovementCompleteBody(const Uuid& agentId, const Uuid& sessionId,
                                               const std::array<float, 3>& position,
                                               const std::array<float, 3>& lookAt,
                                               uint64_t regionHandle,
                                               const std::string& channelVersion = "");

// The region handle of a region whose corner lies at grid cell (x, y).
constexpr uint64_t RegionHandleOfCell(uint32_t x, uint32_t y) {
    return (uint64_t(x) * 256 << 32) | (uint64_t(y) * 256);
}

}  // namespace kt::test
