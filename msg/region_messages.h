#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/llsd.h"
#include "core/uuid.h"

namespace kt::msg {

// Messages that arrive both over the circuit and as event-queue bodies, with one record per
// message for both roads, and the event bodies that only come through the event queue. The UDP
// decoders throw the MessageReader error on a cut body; the LLSD decoders never fail (a missing or
// mistyped member keeps its default).

struct CrossedRegionMsg {
    Uuid agentId;
    Uuid sessionId;
    std::string simIp;  // dotted decimal
    uint16_t simPort = 0;
    uint64_t regionHandle = 0;
    std::string seedCapability;
    glm::vec3 position{0.0f};
    glm::vec3 lookAt{0.0f};
};

struct EnableSimulatorMsg {
    uint64_t regionHandle = 0;
    uint16_t simPort = 0;
    std::string simIp;
};

struct ParcelPropertiesMsg {
    int32_t localId = 0;
    std::string name;
    std::string musicUrl;
    std::string mediaUrl;
    Uuid mediaId;
    uint8_t mediaAutoScale = 0;
    uint32_t parcelFlags = 0;
};

struct TeleportFinishMsg {
    Uuid agentId;  // only the circuit form carries it
    uint32_t locationId = 0;
    std::string simIp;
    uint16_t simPort = 0;
    uint64_t regionHandle = 0;
    std::string seedCapability;
    uint8_t simAccess = 0;
    uint32_t teleportFlags = 0;
};

struct AgentGroupEntry {
    Uuid groupId;
    std::string name;
    uint64_t powers = 0;
    bool acceptNotices = false;
    Uuid insigniaId;
};

struct AgentGroupDataUpdateMsg {
    Uuid agentId;
    std::vector<AgentGroupEntry> groups;
};

struct ChatterBoxInvitationMsg {
    Uuid sessionId;
    std::string fromName;
    std::string sessionName;
    Uuid fromId;
    std::string message;
    uint32_t timestamp = 0;
    bool offline = false;
    bool voice = false;
};

struct ChatterBoxSessionStartReplyMsg {
    Uuid sessionId;
    Uuid tempSessionId;
    bool success = false;
    std::string error;
};

struct ForceCloseChatterBoxSessionMsg {
    Uuid sessionId;
    std::string reason;
};

CrossedRegionMsg DecodeCrossedRegionMsg(std::span<const uint8_t> body);
EnableSimulatorMsg DecodeEnableSimulatorMsg(std::span<const uint8_t> body);
ParcelPropertiesMsg DecodeParcelPropertiesMsg(std::span<const uint8_t> body);
TeleportFinishMsg DecodeTeleportFinishMsg(std::span<const uint8_t> body);

CrossedRegionMsg CrossedRegionFromLlsd(const LlsdValue& body);
EnableSimulatorMsg EnableSimulatorFromLlsd(const LlsdValue& simulator);
ParcelPropertiesMsg ParcelPropertiesFromLlsd(const LlsdValue& parcel);
TeleportFinishMsg TeleportFinishFromLlsd(const LlsdValue& info);
AgentGroupDataUpdateMsg AgentGroupDataUpdateFromLlsd(const LlsdValue& body);
ChatterBoxInvitationMsg ChatterBoxInvitationFromLlsd(const LlsdValue& body);
ChatterBoxSessionStartReplyMsg ChatterBoxSessionStartReplyFromLlsd(const LlsdValue& body);
ForceCloseChatterBoxSessionMsg ForceCloseChatterBoxSessionFromLlsd(const LlsdValue& body);

// Every unsigned number of an event body (handles, flags, ids, ports): the first 8 big-endian bytes
// of a Binary of 8 or more bytes, the first 4 of a shorter one of at least 4 (simulators send
// unsigned 32- and 64-bit fields that way), the digits of a String, else the integer reading; 0
// when absent or unreadable. Narrower fields keep the low bits.
uint64_t LlsdAsU64(const LlsdValue* value);

// Four address bytes as dotted decimal, e.g. "10.0.0.1".
std::string DottedAddress(const uint8_t bytes[4]);
std::string DottedAddress(uint32_t address);  // most significant byte first

}  // namespace kt::msg
