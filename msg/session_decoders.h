#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// Decoders of the session and region messages. Each takes a zero-decoded body and returns its
// record; a body cut short where the layout does not allow it raises the MessageReader error,
// which the circuit logs before it drops the message.

struct RegionHandshakeMsg {
    uint32_t regionFlags = 0;
    uint8_t simAccess = 0;
    std::string simName;
    Uuid simOwner;
    bool isEstateManager = false;
    float waterHeight = 0.0f;
    float billableFactor = 0.0f;
    Uuid cacheId;
    Uuid regionId;
    std::array<Uuid, 4> terrainDetail{};
    std::array<float, 4> terrainStartHeight{};
    std::array<float, 4> terrainHeightRange{};
    uint64_t regionProtocols = 0;
};

struct AgentMovementCompleteMsg {
    Uuid agentId;
    Uuid sessionId;
    glm::vec3 position{0.0f};
    glm::vec3 lookAt{0.0f};
    uint64_t regionHandle = 0;
    uint32_t timestamp = 0;
    std::string channelVersion;
};

RegionHandshakeMsg DecodeRegionHandshakeMsg(std::span<const uint8_t> body);
AgentMovementCompleteMsg DecodeAgentMovementCompleteMsg(std::span<const uint8_t> body);
// The ping id; a body shorter than 5 bytes is an error.
uint8_t DecodeStartPingCheckMsg(std::span<const uint8_t> body);

}  // namespace kt::msg
