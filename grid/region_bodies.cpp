/*
 * Builds the bodies of messages a test simulator sends a viewer, as plain byte vectors, one
 * function per message. Fields are appended to a ByteBuilder in wire order; no names or offsets
 * are written, so the order of the calls is the format and moving one shifts whatever follows. The
 * helpers in the unnamed namespace write the shapes several messages share: texts with a length in
 * front, addresses, ports and vectors. No state is kept between calls, so equal arguments give
 * equal bytes.
 */
#include "grid/region_bodies.h"

#include <cstdio>

#include "grid/byte_builder.h"

namespace kt::test {

namespace {

// The length byte counts the closing NUL, so "Alpha" becomes 6, five letters and 0, and an empty
// text still takes two bytes, 1 and 0. A text may have at most 254 characters for the count to
// fit.
ByteBuilder& Text1(ByteBuilder& b, const std::string& s) {
    return b.U8(static_cast<uint8_t>(s.size() + 1)).Text(s).U8(0);
}

// Same shape as Text1 but with a 16-bit length, used for the seed and the channel version, which
// leaves room for texts of up to 65534 characters.
ByteBuilder& Text2(ByteBuilder& b, const std::string& s) {
    return b.U16(static_cast<uint16_t>(s.size() + 1)).Text(s).U8(0);
}

ByteBuilder& Address(ByteBuilder& b, const std::string& dotted) {
    unsigned a = 0, c = 0, d = 0, e = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &c, &d, &e);
    return b.U8(uint8_t(a)).U8(uint8_t(c)).U8(uint8_t(d)).U8(uint8_t(e));
}

// Splits the port by hand because it goes high byte first, unlike the other numbers: port 13000
// (0x32C8) is sent as 0x32, then 0xC8.
ByteBuilder& PortBigEndian(ByteBuilder& b, uint16_t port) {
    return b.U8(uint8_t(port >> 8)).U8(uint8_t(port & 0xff));
}

ByteBuilder& Vec(ByteBuilder& b, const std::array<float, 3>& v) { return b.Vec3(v[0], v[1], v[2]); }

}  // namespace

std::vector<uint8_t> RegionHandshakeBody(const RegionHandshakeSpec& spec) {
    ByteBuilder b;
    // The same regionFlags value goes out twice, here in 32 bits and in the last block widened to
    // 64, so the two cannot disagree.
    b.U32(spec.regionFlags).U8(13);  // flags, access
    Text1(b, spec.simName);
    b.Id(Uuid::FromString("0a0a0a0a-0000-4000-8000-00000000000a")).U8(1);  // owner, manager
    b.F32(spec.waterHeight).F32(1.0f);         // water height, billable factor
    b.Id(Uuid());                              // cache id
    for (int i = 0; i < 4; ++i) b.Id(Uuid());  // terrain base textures
    for (const Uuid& id : spec.terrainDetail) b.Id(id);
    for (float h : spec.startHeights) b.F32(h);
    for (float h : spec.heightRanges) b.F32(h);
    b.Id(spec.regionId);
    // RegionInfo2: hard and soft agent limits; RegionInfo3: cpu class, ratio, product texts.
    b.U32(40).U32(40);
    Text1(b, "");
    Text1(b, "Estate / Full Region");
    Text1(b, "");
    // RegionInfo4: one entry of region flags and protocols.
    b.U8(1).U64(spec.regionFlags).U64(spec.regionProtocols);
    return b;
}

std::vector<uint8_t> LayerDataBody(uint8_t layerType, const std::vector<uint8_t>& payload) {
    return ByteBuilder().U8(layerType).V2(payload);
}

std::vector<uint8_t> SimulatorViewerTimeBody(float sunPhase, uint32_t secondsPerDay) {
    ByteBuilder b;
    b.U64(123456789).U32(secondsPerDay).U32(94608000);
    b.Vec3(0.45f, 0.45f, 0.77f).F32(sunPhase).Vec3(0.0f, 0.0f, 0.0f);
    return b;
}

// The handle comes before the address and port here, while CrossedRegionBody and
// TeleportFinishBody put it after them.
std::vector<uint8_t> EnableSimulatorBody(uint64_t regionHandle, const std::string& dottedIp,
                                         uint16_t port) {
    ByteBuilder b;
    b.U64(regionHandle);
    Address(b, dottedIp);
    PortBigEndian(b, port);
    return b;
}

std::vector<uint8_t> CrossedRegionBody(const Uuid& agentId, const Uuid& sessionId,
                                       const std::string& dottedIp, uint16_t port,
                                       uint64_t regionHandle, const std::string& seed,
                                       const std::array<float, 3>& position,
                                       const std::array<float, 3>& lookAt) {
    ByteBuilder b;
    b.Id(agentId).Id(sessionId);
    Address(b, dottedIp);
    PortBigEndian(b, port);
    b.U64(regionHandle);
    Text2(b, seed);
    Vec(b, position);
    Vec(b, lookAt);
    return b;
}

std::vector<uint8_t> TeleportFinishBody(const Uuid& agentId, uint32_t locationId,
                                        const std::string& dottedIp, uint16_t port,
                                        uint64_t regionHandle, const std::string& seed,
                                        uint32_t flags) {
    ByteBuilder b;
    b.Id(agentId).U32(locationId);
    Address(b, dottedIp);
    PortBigEndian(b, port);
    b.U64(regionHandle);
    Text2(b, seed);
    b.U8(13).U32(flags);
    return b;
}

std::vector<uint8_t> TeleportProgressBody(const Uuid& agentId, uint32_t flags,
                                          const std::string& message) {
    ByteBuilder b;
    b.Id(agentId).U32(flags);
    Text1(b, message);
    return b;
}

std::vector<uint8_t> TeleportFailedBody(const Uuid& agentId, const std::string& reason) {
    ByteBuilder b;
    b.Id(agentId);
    Text1(b, reason);
    b.U8(0);  // no AlertInfo blocks
    return b;
}

std::vector<uint8_t> TeleportLocalBody(const Uuid& agentId, const std::array<float, 3>& position,
                                       const std::array<float, 3>& lookAt) {
    ByteBuilder b;
    b.Id(agentId).U32(0);
    Vec(b, position);
    Vec(b, lookAt);
    b.U32(0);
    return b;
}

std::vector<uint8_t> MapBlockReplyBody(const Uuid& agentId,
                                       const std::vector<MapBlockSpec>& blocks) {
    ByteBuilder b;
    // The count is one byte, so a reply can carry up to 255 blocks; an empty list gives a count of
    // 0 and no blocks.
    b.Id(agentId).U32(0).U8(static_cast<uint8_t>(blocks.size()));
    for (const MapBlockSpec& block : blocks) {
        b.U16(block.x).U16(block.y);
        Text1(b, block.name);
        b.U8(13).U32(0).U8(20).U8(0).Id(Uuid());
    }
    return b;
}

std::vector<uint8_t> AlertMessageBody(const std::string& text) {
    ByteBuilder b;
    Text1(b, text);
    b.U8(0);  // no AlertInfo blocks
    return b;
}

std::vector<uint8_t> AgentMovementCompleteBody(const Uuid& agentId, const Uuid& sessionId,
                                               const std::array<float, 3>& position,
                                               const std::array<float, 3>& lookAt,
                                               uint64_t regionHandle,
                                               const std::string& channelVersion) {
    ByteBuilder b;
    b.Id(agentId).Id(sessionId);
    Vec(b, position);
    Vec(b, lookAt);
    b.U64(regionHandle).U32(1700000000);
    Text2(b, channelVersion);
    return b;
}

}  // namespace kt::test
