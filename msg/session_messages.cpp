/*
 * Decodes alerts, the region clock, teleport progress, map blocks, prices, balances, parcel media
 * and sit responses from binary bodies. Each function owns a reader for the length of one call and
 * shares no state with the others. They differ in how they meet a short body: some test the size
 * first and return defaults, some test before each field, and some let the reader throw.
 */
#include "msg/session_messages.h"

#include <cstring>

#include "msg/message_reader.h"

namespace kt::msg {

std::string DecodeAlertMessageMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    return r.ReadVariable1String();
}

std::string DecodeAgentAlertMessageMsg(std::span<const uint8_t> body) {
    // A body too short for the agent id gives empty text, which the caller cannot tell from an
    // empty alert.
    if (body.size() < 16) return {};
    MessageReader r(body);
    r.Skip(16);  // agent id
    r.ReadU8();  // modal flag
    return r.ReadVariable1String();
}

SimulatorViewerTimeMsg DecodeSimulatorViewerTimeMsg(std::span<const uint8_t> body) {
    // The fields differ in width, so once one does not fit the decoding stops: reading a later
    // field at the same place would turn the bytes of the clock into a day length.
    SimulatorViewerTimeMsg msg;
    MessageReader r(body);
    if (r.Remaining() < 8) return msg;
    msg.usecSinceStart = r.ReadU64();
    if (r.Remaining() < 4) return msg;
    msg.secPerDay = r.ReadU32();
    if (r.Remaining() < 4) return msg;
    msg.secPerYear = r.ReadU32();
    // A vector is three floats, 12 bytes, tested as one so that it is never half filled.
    if (r.Remaining() < 12) return msg;
    msg.sunDirection = ReadVector3(r);
    if (r.Remaining() < 4) return msg;
    msg.sunPhase = r.ReadF32();
    if (r.Remaining() < 12) return msg;
    msg.sunAngVelocity = ReadVector3(r);
    return msg;
}

TeleportProgressMsg DecodeTeleportProgressMsg(std::span<const uint8_t> body) {
    TeleportProgressMsg msg;
    // The 20 bytes cover the id and the flags only; a cut inside the message text still throws.
    if (body.size() < 20) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.teleportFlags = r.ReadU32();
    msg.message = r.ReadVariable1String();
    return msg;
}

TeleportFailedMsg DecodeTeleportFailedMsg(std::span<const uint8_t> body) {
    TeleportFailedMsg msg;
    if (body.size() < 16) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.reason = r.ReadVariable1String();
    return msg;
}

TeleportLocalMsg DecodeTeleportLocalMsg(std::span<const uint8_t> body) {
    TeleportLocalMsg msg;
    // 48 bytes is the whole fixed layout (16 + 4 + 12 + 12 + 4), so past this test no read can run
    // short.
    if (body.size() < 48) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.locationId = r.ReadU32();
    msg.position = ReadVector3(r);
    msg.lookAt = ReadVector3(r);
    msg.teleportFlags = r.ReadU32();
    return msg;
}

MapBlockReplyMsg DecodeMapBlockReplyMsg(std::span<const uint8_t> body) {
    MapBlockReplyMsg msg;
    if (body.size() < 20) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.flags = r.ReadU32();
    if (r.Remaining() == 0) return msg;
    uint8_t count = r.ReadU8();
    // One leftover byte is enough to begin an entry, so a block cut in its middle throws and the
    // blocks before it are lost with the record.
    for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i) {
        MapBlockEntry e;
        e.x = r.ReadU16();
        e.y = r.ReadU16();
        e.name = r.ReadVariable1String();
        e.access = r.ReadU8();
        e.regionFlags = r.ReadU32();
        e.waterHeight = r.ReadU8();
        e.agents = r.ReadU8();
        e.mapImageId = r.ReadUuid();
        // The test comes after the full read because the reader must stand at the next entry
        // before this one is dropped.
        if (e.x == 0 && e.y == 0) continue;  // no region sits at the grid origin
        msg.blocks.push_back(std::move(e));
    }
    return msg;
}

// Each test matches the width of the next field, and the first field that does not fit ends the
// decoding. Only a description shorter than its stated length can throw.
MoneyBalanceMsg DecodeMoneyBalanceMsg(std::span<const uint8_t> body) {
    MoneyBalanceMsg msg;
    MessageReader r(body);
    if (r.Remaining() < 16) return msg;
    msg.agentId = r.ReadUuid();
    if (r.Remaining() < 16) return msg;
    msg.transactionId = r.ReadUuid();
    if (r.Remaining() == 0) return msg;
    msg.success = r.ReadBool();
    if (r.Remaining() < 4) return msg;
    msg.balance = r.ReadS32();
    if (r.Remaining() < 4) return msg;
    msg.squareMetersCredit = r.ReadS32();
    if (r.Remaining() < 4) return msg;
    msg.squareMetersCommitted = r.ReadS32();
    if (r.Remaining() == 0) return msg;
    msg.description = r.ReadVariable1String();
    return msg;
}

EconomyDataMsg DecodeEconomyDataMsg(std::span<const uint8_t> body) {
    EconomyDataMsg msg;
    MessageReader r(body);
    // Treats the body as a run of 4-byte values and picks two by byte offset: 32 is the ninth
    // value and 64 the seventeenth. A body that ends sooner leaves the price at 0, and one to
    // three trailing bytes are ignored.
    for (size_t offset = 0; r.Remaining() >= 4; offset += 4) {
        int32_t value = r.ReadS32();
        if (offset == 32) msg.priceUpload = value;
        if (offset == 64) msg.priceGroupCreate = value;
    }
    return msg;
}

uint8_t DecodeGrantGodlikePowersMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    r.Skip(32);  // agent id, session id
    return r.ReadU8();
}

ParcelMediaUpdateMsg DecodeParcelMediaUpdateMsg(std::span<const uint8_t> body) {
    ParcelMediaUpdateMsg msg;
    MessageReader r(body);
    msg.mediaUrl = r.ReadVariable1String();
    msg.mediaId = r.ReadUuid();
    msg.mediaAutoScale = r.ReadU8();
    // The body may end here; if anything follows, all five remaining fields must be present.
    if (r.Remaining() == 0) return msg;
    msg.mediaType = r.ReadVariable1String();
    msg.mediaDesc = r.ReadVariable1String();
    msg.mediaWidth = r.ReadS32();
    msg.mediaHeight = r.ReadS32();
    msg.mediaLoop = r.ReadU8();
    return msg;
}

AvatarSitResponseMsg DecodeAvatarSitResponseMsg(std::span<const uint8_t> body) {
    AvatarSitResponseMsg msg;
    // The layout takes 41 bytes: id 16, flag 1, position 12 and packed rotation 12. Anything
    // shorter gives the default record with its identity rotation.
    if (body.size() <= 40) return msg;
    MessageReader r(body);
    msg.sitObjectId = r.ReadUuid();
    msg.autopilot = r.ReadBool();
    msg.sitPosition = ReadVector3(r);
    msg.sitRotation = ReadPackedQuaternion(r);
    return msg;
}

}  // namespace kt::msg
