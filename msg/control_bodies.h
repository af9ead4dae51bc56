#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::msg {

// Bodies of the messages the circuit sends by itself to open, keep and close a connection. Each
// encoder returns a fresh body; none reads circuit state.

// The fields of one AgentUpdate, as the circuit fills them each time it sends one.
struct AgentUpdateBody {
    Uuid agentId;
    Uuid sessionId;
    glm::quat bodyRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::quat headRotation{1.0f, 0.0f, 0.0f, 0.0f};
    uint8_t state = 0;
    glm::vec3 cameraCenter{0.0f, 0.0f, 0.0f};
    glm::vec3 cameraAt{0.0f, 1.0f, 0.0f};
    glm::vec3 cameraLeft{-1.0f, 0.0f, 0.0f};
    glm::vec3 cameraUp{0.0f, 0.0f, 1.0f};
    float far = 64.0f;
    uint32_t controlFlags = 0;
    uint8_t flags = 0;
};

// The throttle rates the circuit asks for, in bits per second, in wire order.
inline constexpr std::array<float, 7> kDefaultThrottles{
    1000000.0f, 1500000.0f, 500000.0f, 500000.0f, 1000000.0f, 1000000.0f, 1000000.0f};

// UseCircuitCode, 36 bytes: circuit code, then the session id ahead of the agent id.
std::vector<uint8_t> EncodeUseCircuitCode(uint32_t circuitCode, const Uuid& sessionId,
                                          const Uuid& agentId);

// The agent block alone (LogoutRequest, AgentSit), 32 bytes.
std::vector<uint8_t> EncodeAgentSession(const Uuid& agentId, const Uuid& sessionId);

// The agent block and one U32 (CompleteAgentMovement's circuit code, RegionHandshakeReply's
// flags), 36 bytes.
std::vector<uint8_t> EncodeAgentSessionU32(const Uuid& agentId, const Uuid& sessionId,
                                           uint32_t value);

// The agent block and one UUID, 48 bytes.
std::vector<uint8_t> EncodeAgentSessionUuid(const Uuid& agentId, const Uuid& sessionId,
                                            const Uuid& value);

// No bytes.
std::vector<uint8_t> EncodeEmptyBody();

// AgentThrottle, 69 bytes: agent block, circuit code, generation counter and the seven rates as a
// Variable1 of 28 raw bytes (no NUL).
std::vector<uint8_t> EncodeAgentThrottle(const Uuid& agentId, const Uuid& sessionId,
                                         uint32_t circuitCode, uint32_t generation,
                                         const std::array<float, 7>& throttles);

// AgentUpdate, 114 bytes; the rotations travel as x, y and z only.
std::vector<uint8_t> EncodeAgentUpdate(const AgentUpdateBody& update);

// CompletePingCheck, 1 byte: the id of the ping being answered.
std::vector<uint8_t> EncodeCompletePingCheck(uint8_t pingId);

// PacketAck as the circuit sends it, 1 byte: an empty acknowledgement block (count 0); the numbers
// it acknowledges ride in the datagram's trailer. The count byte is written because every repeated
// block carries its count, and a receiver that parses the body would otherwise drop the datagram
// together with the acknowledgements appended to it.
std::vector<uint8_t> EncodePacketAck();

}  // namespace kt::msg
