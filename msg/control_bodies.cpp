/*
 * Builds the raw bodies of the circuit's control messages by appending fields to a byte vector.
 * The order of the writes is the wire layout, so moving or adding a line changes the message.
 * Several bodies extend the common agent and session prefix from EncodeAgentSession.
 */
#include "msg/control_bodies.h"

#include "msg/message_writer.h"

namespace kt::msg {

// Here the session id comes before the agent id, the reverse of the EncodeAgentSession prefix, so
// that helper can't be used.
std::vector<uint8_t> EncodeUseCircuitCode(uint32_t circuitCode, const Uuid& sessionId,
                                          const Uuid& agentId) {
    std::vector<uint8_t> body;
    WriteU32(body, circuitCode);
    WriteUuid(body, sessionId);
    WriteUuid(body, agentId);
    return body;
}

std::vector<uint8_t> EncodeAgentSession(const Uuid& agentId, const Uuid& sessionId) {
    std::vector<uint8_t> body;
    WriteUuid(body, agentId);
    WriteUuid(body, sessionId);
    return body;
}

std::vector<uint8_t> EncodeAgentSessionU32(const Uuid& agentId, const Uuid& sessionId,
                                           uint32_t value) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteU32(body, value);
    return body;
}

std::vector<uint8_t> EncodeAgentSessionUuid(const Uuid& agentId, const Uuid& sessionId,
                                            const Uuid& value) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteUuid(body, value);
    return body;
}

std::vector<uint8_t> EncodeEmptyBody() { return {}; }

std::vector<uint8_t> EncodeAgentThrottle(const Uuid& agentId, const Uuid& sessionId,
                                         uint32_t circuitCode, uint32_t generation,
                                         const std::array<float, 7>& throttles) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteU32(body, circuitCode);
    WriteU32(body, generation);
    // Length in bytes of the rates that follow: 7 floats of 4 bytes give 28.
    WriteU8(body, static_cast<uint8_t>(throttles.size() * 4));
    for (float rate : throttles) WriteF32(body, rate);
    return body;
}

std::vector<uint8_t> EncodeAgentUpdate(const AgentUpdateBody& update) {
    std::vector<uint8_t> body = EncodeAgentSession(update.agentId, update.sessionId);
    WritePackedRotation(body, update.bodyRotation);
    WritePackedRotation(body, update.headRotation);
    WriteU8(body, update.state);
    // The receiver tells these four vectors apart only by position: center, at, left, up.
    for (const glm::vec3& v :
         {update.cameraCenter, update.cameraAt, update.cameraLeft, update.cameraUp}) {
        WriteVector3(body, v);
    }
    WriteF32(body, update.far);
    WriteU32(body, update.controlFlags);
    WriteU8(body, update.flags);
    return body;
}

// Braces make a one-byte vector holding the id; parentheses would make pingId zero bytes.
std::vector<uint8_t> EncodeCompletePingCheck(uint8_t pingId) { return {pingId}; }

// Likewise a single byte of value 0, not an empty body.
std::vector<uint8_t> EncodePacketAck() { return {0}; }

}  // namespace kt::msg
