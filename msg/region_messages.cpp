/*
 * Turns region, parcel, group and chat-session notices into plain records from two encodings. The
 * Decode functions walk a binary body front to back with one MessageReader, so the order of their
 * reads is the wire layout and a field nobody wants must still be stepped over. The FromLlsd
 * functions look members up by key in a parsed tree, so their order is free. Where a message comes
 * both ways, the two functions fill the same record type. Small lookup helpers pass null pointers
 * along, which lets nested lookups run without a check at each level.
 */
#include "msg/region_messages.h"

#include <cctype>
#include <charconv>

#include "msg/message_reader.h"

namespace kt::msg {

namespace {

// The grid sends the simulator port of all three region messages in network order.
uint16_t ReadPortBigEndian(MessageReader& r) {
    // The two reads are separate statements because C++ does not fix the order of operands within
    // one expression. Bytes 0x32 and 0xC8 give 0x32 << 8 | 0xC8 = 13000.
    uint8_t hi = r.ReadU8();
    uint8_t lo = r.ReadU8();
    return static_cast<uint16_t>(hi << 8 | lo);
}

// The first byte on the wire becomes the leftmost number. DottedAddress reads exactly four bytes
// from the pointer, so the length asked for here must not shrink.
std::string ReadAddress(MessageReader& r) {
    std::vector<uint8_t> b = r.ReadBytes(4);
    return DottedAddress(b.data());
}

// These four take the result of a Find directly: a null pointer, meaning an absent key, becomes a
// default id, empty text, 0 or false instead of being dereferenced.
Uuid IdOf(const LlsdValue* v) { return v ? Uuid::FromString(v->AsString()) : Uuid{}; }
std::string TextOf(const LlsdValue* v) { return v ? v->AsString() : std::string(); }
int64_t IntOf(const LlsdValue* v) { return v ? v->AsInteger() : 0; }
bool BoolOf(const LlsdValue* v) { return v && v->AsBoolean(); }

// The value under a key, or the first element when that value is a non-empty array.
const LlsdValue* Block(const LlsdValue& body, std::string_view key) {
    const LlsdValue* v = body.Find(key);
    // Elements after the first are ignored. An empty array is returned as it is, so element 0 is
    // not touched when there is none.
    if (v && v->type == LlsdType::Array && !v->arrayValue.empty()) return &v->arrayValue[0];
    return v;
}

// Lets a missing block and a missing member look the same to the caller: both come out as null and
// end as the field's default.
const LlsdValue* Member(const LlsdValue* block, std::string_view key) {
    return block ? block->Find(key) : nullptr;
}

// A "SimIP" member: four raw bytes, or an integer holding them most significant first.
std::string AddressFromLlsd(const LlsdValue& v) {
    if (v.type == LlsdType::Binary) {
        std::vector<uint8_t> bytes = v.AsBinary();
        // Bytes past the fourth are ignored; fewer than four cannot form an address and give the
        // all-zero text.
        if (bytes.size() >= 4) return DottedAddress(bytes.data());
        return "0.0.0.0";
    }
    // The cast keeps the low 32 bits, so an address whose top bit made the integer negative still
    // yields its four bytes.
    return DottedAddress(static_cast<uint32_t>(v.AsInteger()));
}

// All or nothing: unless the value is an array of three or more elements the whole fallback is
// returned, never a mix of the two. Elements after the third are ignored.
glm::vec3 VectorFromLlsd(const LlsdValue* v, glm::vec3 fallback) {
    if (!v || v->type != LlsdType::Array || v->arrayValue.size() < 3) return fallback;
    return glm::vec3(static_cast<float>(v->arrayValue[0].AsReal()),
                     static_cast<float>(v->arrayValue[1].AsReal()),
                     static_cast<float>(v->arrayValue[2].AsReal()));
}

}  // namespace

std::string DottedAddress(const uint8_t bytes[4]) {
    // std::to_string promotes each byte to int, so 10 prints as the digits "10" and not as a
    // character.
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::string DottedAddress(uint32_t address) {
    // Shifting instead of copying memory makes the result independent of the host's byte order:
    // 0x0A000001 splits into 10, 0, 0 and 1.
    const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24),
                              static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    return DottedAddress(bytes);
}

uint64_t LlsdAsU64(const LlsdValue* value) {
    if (!value) return 0;
    if (value->type == LlsdType::Binary) {
        // Simulators send unsigned 32- and 64-bit fields of event bodies as raw big-endian bytes.
        std::vector<uint8_t> bytes = value->AsBinary();
        // The width is 8, 4 or 0, never more than the data holds: nine bytes are read as 8, six as
        // 4, and three as 0, which skips the loop and returns 0.
        const size_t width = bytes.size() >= 8 ? 8 : bytes.size() >= 4 ? 4 : 0;
        uint64_t v = 0;
        // Each turn moves the earlier bytes up by one place, so 00 00 01 02 ends as 0x102 = 258.
        for (size_t i = 0; i < width; ++i) v = v << 8 | bytes[i];
        return v;
    }
    if (value->type == LlsdType::String) {
        std::string_view text = value->stringValue;
        // std::from_chars skips no white space and takes neither a plus sign nor, for an unsigned
        // type, a minus, so both are consumed by hand before it runs.
        size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
        // A pointer that has not moved means there were no digits, and a number too large for 64
        // bits sets the error code; both give 0. Text after the digits is ignored, so "12abc"
        // reads as 12.
        if (ec != std::errc() || ptr == text.data() + i) return 0;
        // Unsigned subtraction wraps, so "-1" becomes 64 set bits, and a caller that narrows it to
        // 32 bits gets 0xFFFFFFFF.
        return negative ? 0 - v : v;
    }
    return static_cast<uint64_t>(value->AsInteger());
}

CrossedRegionMsg DecodeCrossedRegionMsg(std::span<const uint8_t> body) {
    CrossedRegionMsg msg;
    // 72 bytes is the layout with an empty seed capability: two ids (32), address (4), port (2),
    // handle (8), string length (2) and two vectors (24). A shorter body gives a default record
    // without an error; a cut that only a longer capability reveals is left to the reader's error.
    if (body.size() < 72) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.sessionId = r.ReadUuid();
    msg.simIp = ReadAddress(r);
    msg.simPort = ReadPortBigEndian(r);
    msg.regionHandle = r.ReadU64();
    msg.seedCapability = r.ReadVariable2String();
    msg.position = ReadVector3(r);
    msg.lookAt = ReadVector3(r);
    return msg;
}

// The layout is a fixed 14 bytes: handle 8, address 4, port 2. There is no size test first, so a
// shorter body ends in the reader's error and no partial record gets out.
EnableSimulatorMsg DecodeEnableSimulatorMsg(std::span<const uint8_t> body) {
    EnableSimulatorMsg msg;
    MessageReader r(body);
    msg.regionHandle = r.ReadU64();
    msg.simIp = ReadAddress(r);
    msg.simPort = ReadPortBigEndian(r);
    return msg;
}

// Picks a few fields out of a long layout. Every skip size counts, because one wrong byte shifts
// all the reads after it.
ParcelPropertiesMsg DecodeParcelPropertiesMsg(std::span<const uint8_t> body) {
    ParcelPropertiesMsg msg;
    MessageReader r(body);
    r.Skip(21);  // request result, sequence id, snap selection, prim counts
    msg.localId = r.ReadS32();
    r.Skip(16 + 1 + 4 + 4 + 4 + 4 + 12 + 12);  // owner .. box maximum
    // The inner read runs first and consumes the 2-byte length, so the skip starts at the first
    // byte of the bitmap.
    r.Skip(r.ReadU16());                       // bitmap
    r.Skip(4 + 1 + 40);                        // area, status, prim counts and bonus
    // With an empty bitmap the flags start at offset 129: 21 + 4 + 57 + 2 + 45.
    msg.parcelFlags = r.ReadU32();
    r.Skip(4);  // sale price
    msg.name = r.ReadVariable1String();
    // Read and dropped, not skipped by a constant, since its size is known only from its own
    // length prefix.
    r.ReadVariable1String();  // description
    msg.musicUrl = r.ReadVariable1String();
    msg.mediaUrl = r.ReadVariable1String();
    msg.mediaId = r.ReadUuid();
    msg.mediaAutoScale = r.ReadU8();
    return msg;
}

TeleportFinishMsg DecodeTeleportFinishMsg(std::span<const uint8_t> body) {
    TeleportFinishMsg msg;
    // A body under 35 bytes gives a default record. A longer one that stops before the teleport
    // flags, which end at byte 41 when the capability is empty, raises the reader's error instead.
    if (body.size() < 35) return msg;
    MessageReader r(body);
    msg.agentId = r.ReadUuid();
    msg.locationId = r.ReadU32();
    msg.simIp = ReadAddress(r);
    msg.simPort = ReadPortBigEndian(r);
    msg.regionHandle = r.ReadU64();
    msg.seedCapability = r.ReadVariable2String();
    msg.simAccess = r.ReadU8();
    msg.teleportFlags = r.ReadU32();
    return msg;
}

// The fields sit in three groups, each either a map or an array whose first element is the map;
// Block evens out the difference before the members are looked up.
CrossedRegionMsg CrossedRegionFromLlsd(const LlsdValue& body) {
    CrossedRegionMsg msg;
    const LlsdValue* agent = Block(body, "AgentData");
    const LlsdValue* region = Block(body, "RegionData");
    const LlsdValue* info = Block(body, "Info");
    msg.agentId = IdOf(Member(agent, "AgentID"));
    msg.sessionId = IdOf(Member(agent, "SessionID"));
    if (const LlsdValue* ip = Member(region, "SimIP")) msg.simIp = AddressFromLlsd(*ip);
    msg.simPort = static_cast<uint16_t>(LlsdAsU64(Member(region, "SimPort")));
    msg.regionHandle = LlsdAsU64(Member(region, "RegionHandle"));
    msg.seedCapability = TextOf(Member(region, "SeedCapability"));
    // Passing the record's own value as the fallback leaves the default in place when the vector
    // is missing or too short.
    msg.position = VectorFromLlsd(Member(info, "Position"), msg.position);
    msg.lookAt = VectorFromLlsd(Member(info, "LookAt"), msg.lookAt);
    return msg;
}

// Accepts two spellings of each field. Handle, IP and Port win; RegionHandle, SimIP and SimPort
// are consulted only when the short key is absent. An IP of an unusable type still counts as
// present, so SimIP is then not tried and simIp stays empty.
EnableSimulatorMsg EnableSimulatorFromLlsd(const LlsdValue& simulator) {
    EnableSimulatorMsg msg;
    const LlsdValue* handle = simulator.Find("Handle");
    msg.regionHandle = LlsdAsU64(handle ? handle : simulator.Find("RegionHandle"));
    if (const LlsdValue* ip = simulator.Find("IP")) {
        switch (ip->type) {
            case LlsdType::Binary: {
                std::vector<uint8_t> bytes = ip->AsBinary();
                if (bytes.size() >= 4) msg.simIp = DottedAddress(bytes.data());
                break;
            }
            case LlsdType::String:
                // The text is taken as it stands, with no check that it is a dotted address.
                msg.simIp = ip->stringValue;
                break;
            case LlsdType::Integer:
                msg.simIp = DottedAddress(static_cast<uint32_t>(ip->intValue));
                break;
            default:
                break;
        }
    } else if (const LlsdValue* simIp = simulator.Find("SimIP")) {
        msg.simIp = simIp->type == LlsdType::Integer
                        ? DottedAddress(static_cast<uint32_t>(simIp->intValue))
                        : simIp->AsString();
    }
    const LlsdValue* port = simulator.Find("Port");
    msg.simPort = static_cast<uint16_t>(LlsdAsU64(port ? port : simulator.Find("SimPort")));
    return msg;
}

ParcelPropertiesMsg ParcelPropertiesFromLlsd(const LlsdValue& parcel) {
    ParcelPropertiesMsg msg;
    // The local id is signed and goes through the integer reading; the unsigned fields below use
    // LlsdAsU64, which also accepts raw bytes.
    msg.localId = static_cast<int32_t>(IntOf(parcel.Find("LocalID")));
    msg.name = TextOf(parcel.Find("Name"));
    msg.musicUrl = TextOf(parcel.Find("MusicURL"));
    msg.mediaUrl = TextOf(parcel.Find("MediaURL"));
    msg.mediaId = IdOf(parcel.Find("MediaID"));
    msg.mediaAutoScale = static_cast<uint8_t>(LlsdAsU64(parcel.Find("MediaAutoScale")));
    msg.parcelFlags = static_cast<uint32_t>(LlsdAsU64(parcel.Find("ParcelFlags")));
    return msg;
}

// The keys are looked up on info itself, with no Block step, so the caller must pass the map that
// holds them and not an array around it.
TeleportFinishMsg TeleportFinishFromLlsd(const LlsdValue& info) {
    TeleportFinishMsg msg;
    msg.locationId = static_cast<uint32_t>(LlsdAsU64(info.Find("LocationID")));
    if (const LlsdValue* ip = info.Find("SimIP")) msg.simIp = AddressFromLlsd(*ip);
    msg.simPort = static_cast<uint16_t>(LlsdAsU64(info.Find("SimPort")));
    msg.regionHandle = LlsdAsU64(info.Find("RegionHandle"));
    msg.seedCapability = TextOf(info.Find("SeedCapability"));
    msg.simAccess = static_cast<uint8_t>(LlsdAsU64(info.Find("SimAccess")));
    msg.teleportFlags = static_cast<uint32_t>(LlsdAsU64(info.Find("TeleportFlags")));
    return msg;
}

AgentGroupDataUpdateMsg AgentGroupDataUpdateFromLlsd(const LlsdValue& body) {
    AgentGroupDataUpdateMsg msg;
    const LlsdValue* agent = body.Find("AgentData");
    // Stricter than Block: an AgentData that is a plain map is not looked into, and agentId keeps
    // its default.
    if (agent && agent->type == LlsdType::Array && !agent->arrayValue.empty()) {
        msg.agentId = IdOf(agent->arrayValue[0].Find("AgentID"));
    }
    const LlsdValue* groups = body.Find("GroupData");
    if (groups && groups->type == LlsdType::Array) {
        for (const LlsdValue& g : groups->arrayValue) {
            AgentGroupEntry entry;
            entry.groupId = IdOf(g.Find("GroupID"));
            // An entry without a usable id is dropped, so each listed group has a non-null id and
            // the list can be shorter than the array.
            if (entry.groupId.IsNull()) continue;
            entry.name = TextOf(g.Find("GroupName"));
            entry.powers = LlsdAsU64(g.Find("GroupPowers"));
            entry.acceptNotices = BoolOf(g.Find("AcceptNotices"));
            entry.insigniaId = IdOf(g.Find("GroupInsigniaID"));
            msg.groups.push_back(std::move(entry));
        }
    }
    return msg;
}

ChatterBoxInvitationMsg ChatterBoxInvitationFromLlsd(const LlsdValue& body) {
    ChatterBoxInvitationMsg msg;
    msg.sessionId = IdOf(body.Find("session_id"));
    msg.fromName = TextOf(body.Find("from_name"));
    msg.sessionName = TextOf(body.Find("session_name"));
    msg.fromId = IdOf(body.Find("from_id"));
    // The presence of the key decides, not its value: a voice member that holds false still gives
    // true.
    msg.voice = body.Find("voice") != nullptr;
    const LlsdValue* im = body.Find("instantmessage");
    const LlsdValue* params = im ? im->Find("message_params") : nullptr;
    // The text lies two levels down; if either level is missing, message, timestamp and offline
    // keep their defaults.
    if (params) {
        msg.message = TextOf(params->Find("message"));
        msg.timestamp = static_cast<uint32_t>(LlsdAsU64(params->Find("timestamp")));
        msg.offline = BoolOf(params->Find("offline"));
    }
    return msg;
}

ChatterBoxSessionStartReplyMsg ChatterBoxSessionStartReplyFromLlsd(const LlsdValue& body) {
    ChatterBoxSessionStartReplyMsg msg;
    msg.sessionId = IdOf(body.Find("session_id"));
    msg.tempSessionId = IdOf(body.Find("temp_session_id"));
    // A body without this member reads as a failed start, possibly with an empty error text.
    msg.success = BoolOf(body.Find("success"));
    msg.error = TextOf(body.Find("error"));
    return msg;
}

ForceCloseChatterBoxSessionMsg ForceCloseChatterBoxSessionFromLlsd(const LlsdValue& body) {
    ForceCloseChatterBoxSessionMsg msg;
    // A missing id is not reported as an error; it arrives as a default Uuid that the caller has
    // to recognise.
    msg.sessionId = IdOf(body.Find("session_id"));
    msg.reason = TextOf(body.Find("reason"));
    return msg;
}

}  // namespace kt::msg
