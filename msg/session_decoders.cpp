/*
 * Reads a region's handshake, the end of an agent's move and a ping check from binary bodies, each
 * in wire order through its own reader. The first two may end early at set points and then return
 * what they have.
 */
#include "msg/session_decoders.h"

#include "msg/message_reader.h"

namespace kt::msg {

RegionHandshakeMsg DecodeRegionHandshakeMsg(std::span<const uint8_t> body) {
    MessageReader reader(body);
    RegionHandshakeMsg msg;
    msg.regionFlags = reader.ReadU32();
    msg.simAccess = reader.ReadU8();
    msg.simName = reader.ReadVariable1String();
    msg.simOwner = reader.ReadUuid();
    msg.isEstateManager = reader.ReadBool();
    msg.waterHeight = reader.ReadF32();
    msg.billableFactor = reader.ReadF32();
    msg.cacheId = reader.ReadUuid();
    reader.Skip(4 * 16);  // terrain base textures
    for (Uuid& id : msg.terrainDetail) id = reader.ReadUuid();
    for (float& h : msg.terrainStartHeight) h = reader.ReadF32();
    for (float& h : msg.terrainHeightRange) h = reader.ReadF32();
    msg.regionId = reader.ReadUuid();
    // The body may end here or after the three strings below; regionProtocols then stays 0.
    if (reader.Remaining() == 0) return msg;

    reader.Skip(8);  // two S32
    for (int i = 0; i < 3; ++i) reader.ReadVariable1String();
    if (reader.Remaining() == 0) return msg;

    const uint8_t count = reader.ReadU8();
    for (uint8_t i = 0; i < count && reader.Remaining() > 0; ++i) {
        reader.ReadU64();
        const uint64_t protocols = reader.ReadU64();
        // Only the first block's second U64 is kept, though later blocks are still read and can
        // fail when cut.
        if (i == 0) msg.regionProtocols = protocols;
    }
    return msg;
}

AgentMovementCompleteMsg DecodeAgentMovementCompleteMsg(std::span<const uint8_t> body) {
    MessageReader reader(body);
    AgentMovementCompleteMsg msg;
    msg.agentId = reader.ReadUuid();
    msg.sessionId = reader.ReadUuid();
    msg.position = ReadVector3(reader);
    msg.lookAt = ReadVector3(reader);
    msg.regionHandle = reader.ReadU64();
    msg.timestamp = reader.ReadU32();
    // A single leftover byte cannot hold the string's 2-byte length, so it is ignored.
    if (reader.Remaining() < 2) return msg;
    msg.channelVersion = reader.ReadVariable2String();
    return msg;
}

uint8_t DecodeStartPingCheckMsg(std::span<const uint8_t> body) {
    MessageReader reader(body);
    const uint8_t pingId = reader.ReadU8();
    // The value is unused, but the skip makes a body without these four bytes fail.
    reader.Skip(4);
    return pingId;
}

}  // namespace kt::msg
