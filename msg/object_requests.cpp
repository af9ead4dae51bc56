/*
 * Builds request bodies for objects, names and transfers by appending untagged fields to a byte
 * vector, so moving one write changes the meaning of the bytes after it. The agent and object
 * requests begin with the ids that an EncodeAgentSession helper writes, then add their own fields;
 * the name and transfer requests begin with their own. Lists carry a one-byte count in front.
 * EncodeRequestXfer alone returns an EncodeResult, because its file name may be refused; the
 * others return the bytes directly.
 */
#include "msg/object_requests.h"

#include <cmath>

#include "msg/control_bodies.h"
#include "msg/identifier_text.h"

namespace kt::msg {

namespace {

// The count is one byte, so callers must pass at most 255 ids for it to match the entries that
// follow. With cacheMissType set, a zero byte precedes each id and an entry takes 5 bytes instead
// of 4.
void WriteLocalIds(std::vector<uint8_t>& body, std::span<const uint32_t> localIds,
                   bool cacheMissType) {
    WriteU8(body, static_cast<uint8_t>(localIds.size()));
    for (uint32_t id : localIds) {
        if (cacheMissType) WriteU8(body, 0);
        WriteU32(body, id);
    }
}

}  // namespace

// The 65 bytes are a leading 1, five 12-byte vectors and the 4-byte face. The single u, v pair
// fills both the UV and the ST vector, and an unknown face of -1 goes out as 0xFFFFFFFF.
void WriteSurfaceInfo(std::vector<uint8_t>& body, const SurfaceInfo& surface) {
    WriteU8(body, 1);
    WriteVector3(body, surface.u, surface.v, 0.0f);  // UV
    WriteVector3(body, surface.u, surface.v, 0.0f);  // ST
    WriteU32(body, static_cast<uint32_t>(surface.face));
    WriteVector3(body, surface.position);
    WriteVector3(body, surface.normal);
    WriteVector3(body, 0.0f, 0.0f, 0.0f);  // binormal
}

std::vector<uint8_t> EncodeAgentRequestSit(const Uuid& agentId, const Uuid& sessionId,
                                           const Uuid& targetId) {
    std::vector<uint8_t> body = EncodeAgentSessionUuid(agentId, sessionId, targetId);
    WriteVector3(body, 0.0f, 0.0f, 0.0f);
    return body;
}

std::vector<uint8_t> EncodeRequestGodlikePowers(const Uuid& agentId, const Uuid& sessionId,
                                                bool godlike) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteU8(body, godlike ? 1 : 0);
    WriteUuid(body, Uuid{});  // token
    return body;
}

std::vector<uint8_t> EncodeRequestMultipleObjects(const Uuid& agentId, const Uuid& sessionId,
                                                  std::span<const uint32_t> localIds) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteLocalIds(body, localIds, true);
    return body;
}

std::vector<uint8_t> EncodeObjectSelection(const Uuid& agentId, const Uuid& sessionId,
                                           std::span<const uint32_t> localIds) {
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteLocalIds(body, localIds, false);
    return body;
}

// The zero vector has to stay between the local id and the surface block. EncodeObjectDeGrab has
// no such field, so the two bodies differ by those 12 bytes.
std::vector<uint8_t> EncodeObjectGrab(const Uuid& agentId, const Uuid& sessionId, uint32_t localId,
                                      const SurfaceInfo& surface) {
    std::vector<uint8_t> body = EncodeAgentSessionU32(agentId, sessionId, localId);
    WriteVector3(body, 0.0f, 0.0f, 0.0f);  // grab offset
    WriteSurfaceInfo(body, surface);
    return body;
}

std::vector<uint8_t> EncodeObjectDeGrab(const Uuid& agentId, const Uuid& sessionId,
                                        uint32_t localId, const SurfaceInfo& surface) {
    std::vector<uint8_t> body = EncodeAgentSessionU32(agentId, sessionId, localId);
    WriteSurfaceInfo(body, surface);
    return body;
}

std::vector<uint8_t> EncodeMultipleObjectUpdate(const Uuid& agentId, const Uuid& sessionId,
                                                uint32_t localId, uint32_t updateType,
                                                const glm::vec3& position,
                                                const glm::quat& rotation, const glm::vec3& scale) {
    // Bits above the low byte are dropped: 0x105 becomes 5, which selects position and scale. The
    // fields are gathered in data first because their total length is written ahead of them.
    const uint8_t type = static_cast<uint8_t>(updateType);
    std::vector<uint8_t> data;
    if (type & 1) WriteVector3(data, position);
    if (type & 2) {
        // The receiver rebuilds w from x, y and z, so only a unit rotation arrives intact; a
        // rotation that cannot be normalised is sent as the identity.
        glm::quat q = rotation;
        // A NaN component or squares that overflow make the length non-finite, and an all-zero
        // quaternion makes it 0; these cases take the identity branch. A rotation with w = 2 and
        // the rest 0 has length 2 and becomes w = 1.
        float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = std::isfinite(length) && length > 0.0f ? q / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        WritePackedRotation(data, q);
    }
    if (type & 4) WriteVector3(data, scale);
    std::vector<uint8_t> body = EncodeAgentSession(agentId, sessionId);
    WriteU8(body, 1);
    WriteU32(body, localId);
    WriteU8(body, type);
    WriteU8(body, static_cast<uint8_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

std::vector<uint8_t> EncodeRequestTaskInventory(const Uuid& agentId, const Uuid& sessionId,
                                                uint32_t localId) {
    return EncodeAgentSessionU32(agentId, sessionId, localId);
}

// Count and loop share the same limit, so they agree for a list of any length: given 300 ids, the
// first 255 are written and the other 45 are left out.
std::vector<uint8_t> EncodeUuidNameRequest(std::span<const Uuid> ids) {
    std::vector<uint8_t> body;
    const size_t n = ids.size() < 255 ? ids.size() : 255;
    WriteU8(body, static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) WriteUuid(body, ids[i]);
    return body;
}

std::vector<uint8_t> EncodeTransferRequest(const Uuid& transferId, float priority,
                                           const TransferRequestParams& params) {
    std::vector<uint8_t> body;
    WriteUuid(body, transferId);
    WriteU32(body, 2);  // channel type
    WriteU32(body, 3);  // source type
    WriteF32(body, priority);
    WriteU16(body, 100);
    // Six 16-byte ids and the 4-byte asset type add up to the 100 written just above, so a field
    // added here must change that number too.
    for (const Uuid* id : {&params.agentId, &params.sessionId, &params.ownerId, &params.taskId,
                           &params.itemId, &params.assetId}) {
        WriteUuid(body, *id);
    }
    WriteU32(body, static_cast<uint32_t>(params.assetType));
    return body;
}

EncodeResult EncodeRequestXfer(uint64_t xferId, std::string_view fileName) {
    EncodeResult result = Encoded({});
    WriteU64(result.body, xferId);
    // On refusal the fixed fields below are not appended, so the caller has to check the result
    // before using its body.
    if (!WriteIdentifier1(result, fileName, "RequestXfer", "file name")) return result;
    WriteU8(result.body, 0);  // file path
    WriteU8(result.body, 0);  // delete on completion
    WriteU8(result.body, 0);  // use big packets
    WriteUuid(result.body, Uuid{});
    WriteU16(result.body, 0xFFFF);  // virtual file type -1
    return result;
}

std::vector<uint8_t> EncodeConfirmXferPacket(uint64_t xferId, uint32_t packet) {
    std::vector<uint8_t> body;
    WriteU64(body, xferId);
    WriteU32(body, packet);
    return body;
}

}  // namespace kt::msg
