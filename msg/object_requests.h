#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/uuid.h"
#include "msg/message_writer.h"

namespace kt::msg {

// Bodies of the agent, object, name and transfer requests. Encoders start from an empty body,
// read no circuit state and append their fields in wire order.

// The touched point of an object, as picking found it.
struct SurfaceInfo {
    glm::vec3 position{0.0f};  // region metres
    glm::vec3 normal{0.0f};
    float u = 0.0f;
    float v = 0.0f;
    int32_t face = -1;  // -1 when unknown
};

// The 65-byte SurfaceInfo block of ObjectGrab and ObjectDeGrab.
void WriteSurfaceInfo(std::vector<uint8_t>& body, const SurfaceInfo& surface);

std::vector<uint8_t> EncodeAgentRequestSit(const Uuid& agentId, const Uuid& sessionId,
                                           const Uuid& targetId);
std::vector<uint8_t> EncodeRequestGodlikePowers(const Uuid& agentId, const Uuid& sessionId,
                                                bool godlike);
// At most 255 ids: the caller splits longer lists.
std::vector<uint8_t> EncodeRequestMultipleObjects(const Uuid& agentId, const Uuid& sessionId,
                                                  std::span<const uint32_t> localIds);
// ObjectSelect and ObjectDeselect; at most 255 ids.
std::vector<uint8_t> EncodeObjectSelection(const Uuid& agentId, const Uuid& sessionId,
                                           std::span<const uint32_t> localIds);
std::vector<uint8_t> EncodeObjectGrab(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                                      const SurfaceInfo& surface);
std::vector<uint8_t> EncodeObjectDeGrab(const Uuid& agentId, const Uuid& sessionId,
                                        uint32_t localId, const SurfaceInfo& surface);
// Writes the position (bit 1), rotation (bit 2) and scale (bit 4) that the type's low byte names.
std::vector<uint8_t> EncodeMultipleObjectUpdate(const Uuid& agentId, const Uuid& sessionId,
                                                uint32_t localId, uint32_t updateType,
                                                const glm::vec3& position,
                                                const glm::quat& rotation, const glm::vec3& scale);
std::vector<uint8_t> EncodeRequestTaskInventory(const Uuid& agentId, const Uuid& sessionId,
                                                uint32_t localId);
// At most 255 ids: the caller splits longer lists.
std::vector<uint8_t> EncodeUuidNameRequest(std::span<const Uuid> ids);

// The 100 parameter bytes of an asset transfer request.
struct TransferRequestParams {
    Uuid agentId;
    Uuid sessionId;
    Uuid ownerId;
    Uuid taskId;
    Uuid itemId;
    Uuid assetId;
    int32_t assetType = 0;
};

std::vector<uint8_t> EncodeTransferRequest(const Uuid& transferId, float priority,
                                           const TransferRequestParams& params);
// Refused when the file name does not fit a Variable1 field.
EncodeResult EncodeRequestXfer(uint64_t xferId, std::string_view fileName);
std::vector<uint8_t> EncodeConfirmXferPacket(uint64_t xferId, uint32_t packet);

}  // namespace kt::msg
