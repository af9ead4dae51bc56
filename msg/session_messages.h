#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// Session and region messages from a simulator. Each decoder reads the zero-decoded body; a body
// that ends at one of the message's end points gives the record so far, any other cut throws the
// MessageReader error, which the circuit logs before dropping the message.

struct SimulatorViewerTimeMsg {
    uint64_t usecSinceStart = 0;
    uint32_t secPerDay = 14400;
    uint32_t secPerYear = 94608000;
    glm::vec3 sunDirection{0.45f, 0.45f, 0.77f};
    float sunPhase = 0.0f;
    glm::vec3 sunAngVelocity{0.0f};
};

struct TeleportProgressMsg {
    Uuid agentId;
    uint32_t teleportFlags = 0;
    std::string message;
};

struct TeleportFailedMsg {
    Uuid agentId;
    std::string reason;
};

struct TeleportLocalMsg {
    Uuid agentId;
    uint32_t locationId = 0;
    glm::vec3 position{0.0f};
    glm::vec3 lookAt{0.0f};
    uint32_t teleportFlags = 0;
};

struct MapBlockEntry {
    uint16_t x = 0;  // grid position in region units
    uint16_t y = 0;
    std::string name;
    uint8_t access = 0;
    uint32_t regionFlags = 0;
    uint8_t waterHeight = 0;
    uint8_t agents = 0;
    Uuid mapImageId;
};

struct MapBlockReplyMsg {
    Uuid agentId;
    uint32_t flags = 0;
    std::vector<MapBlockEntry> blocks;
};

struct MoneyBalanceMsg {
    Uuid agentId;
    Uuid transactionId;
    bool success = false;
    int32_t balance = 0;
    int32_t squareMetersCredit = 0;
    int32_t squareMetersCommitted = 0;
    std::string description;
};

struct EconomyDataMsg {
    int32_t priceUpload = 0;
    int32_t priceGroupCreate = 0;
};

struct GrantGodlikePowersMsg {
    uint8_t godLevel = 0;
};

struct ParcelMediaUpdateMsg {
    std::string mediaUrl;
    Uuid mediaId;
    uint8_t mediaAutoScale = 0;
    std::string mediaType;
    std::string mediaDesc;
    int32_t mediaWidth = 0;
    int32_t mediaHeight = 0;
    uint8_t mediaLoop = 0;
};

struct AvatarSitResponseMsg {
    Uuid sitObjectId;
    bool autopilot = false;
    glm::vec3 sitPosition{0.0f};
    glm::quat sitRotation{1.0f, 0.0f, 0.0f, 0.0f};
};

std::string DecodeAlertMessageMsg(std::span<const uint8_t> body);
std::string DecodeAgentAlertMessageMsg(std::span<const uint8_t> body);
// Never fails: a field that does not fit keeps its default and ends the decoding.
SimulatorViewerTimeMsg DecodeSimulatorViewerTimeMsg(std::span<const uint8_t> body);
TeleportProgressMsg DecodeTeleportProgressMsg(std::span<const uint8_t> body);
TeleportFailedMsg DecodeTeleportFailedMsg(std::span<const uint8_t> body);
TeleportLocalMsg DecodeTeleportLocalMsg(std::span<const uint8_t> body);
MapBlockReplyMsg DecodeMapBlockReplyMsg(std::span<const uint8_t> body);
MoneyBalanceMsg DecodeMoneyBalanceMsg(std::span<const uint8_t> body);
EconomyDataMsg DecodeEconomyDataMsg(std::span<const uint8_t> body);
uint8_t DecodeGrantGodlikePowersMsg(std::span<const uint8_t> body);
ParcelMediaUpdateMsg DecodeParcelMediaUpdateMsg(std::span<const uint8_t> body);
AvatarSitResponseMsg DecodeAvatarSitResponseMsg(std::span<const uint8_t> body);

}  // namespace kt::msg
