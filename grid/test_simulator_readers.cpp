// The test simulator's readers of viewer requests, written from the message layouts: an agent
// block (agent id, session id) first, then each block's fields in order, little-endian; a
// variable block starts with its one-byte count.
#include "grid/body_reader.h"
#include "grid/test_simulator.h"

namespace kt::test {
namespace {

// Elements are read in a loop because the three floats follow each other on the wire, x first, and
// each read moves the reader on.
std::array<float, 3> ReadVector(BodyReader& r) {
    std::array<float, 3> v{};
    for (float& f : v) f = r.F32();
    return v;
}

// Every request read here starts with this block, so it has to run before any other field is taken
// from the reader.
void ReadAgentBlock(BodyReader& r, Uuid& agentId, Uuid& sessionId) {
    agentId = r.Id();
    sessionId = r.Id();
}

// Reads a one-byte count and then that many surfaces of 64 bytes each: five vectors of 12 bytes
// and a 4-byte face index. A count of 0 leaves the list empty.
void ReadSurfaces(BodyReader& r, std::vector<SimSurfaceInfo>& out) {
    const uint8_t count = r.U8();
    out.clear();
    // The overrun check ends the loop early when the count promises more than the body holds, so a
    // short body claiming 255 surfaces does not add 255 entries.
    for (uint8_t i = 0; i < count && !r.Overrun(); ++i) {
        SimSurfaceInfo s;
        s.uv = ReadVector(r);
        s.st = ReadVector(r);
        s.faceIndex = r.S32();
        s.position = ReadVector(r);
        s.normal = ReadVector(r);
        s.binormal = ReadVector(r);
        out.push_back(s);
    }
}

// The offset is the only difference between the two layouts: without surfaces a grab takes 49
// bytes and a degrab 37. Reading one as the other shifts the surface count by 12 bytes.
bool ReadGrab(const std::vector<uint8_t>& body, SimObjectGrab& out, bool withOffset) {
    BodyReader r(body);
    // Clears what an earlier call left in a reused object. On a false return the fields may be
    // partly filled, so callers must check the result first.
    out = SimObjectGrab{};
    ReadAgentBlock(r, out.agentId, out.sessionId);
    out.localId = r.U32();
    if (withOffset) out.grabOffset = ReadVector(r);
    ReadSurfaces(r, out.surfaces);
    return r.AtExactEnd();
}

bool ReadSelection(const std::vector<uint8_t>& body, SimObjectSelection& out) {
    BodyReader r(body);
    out = SimObjectSelection{};
    ReadAgentBlock(r, out.agentId, out.sessionId);
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && !r.Overrun(); ++i) out.localIds.push_back(r.U32());
    // Two selected ids need 32 + 1 + 8 = 41 bytes; a body with a byte more or less is rejected
    // here.
    return r.AtExactEnd();
}

}  // namespace

bool TestSimulator::ReadObjectGrab(const std::vector<uint8_t>& body, SimObjectGrab& out) {
    return ReadGrab(body, out, true);
}

bool TestSimulator::ReadObjectDeGrab(const std::vector<uint8_t>& body, SimObjectGrab& out) {
    return ReadGrab(body, out, false);
}

bool TestSimulator::ReadAgentRequestSit(const std::vector<uint8_t>& body, SimAgentRequestSit& out) {
    BodyReader r(body);
    out = SimAgentRequestSit{};
    ReadAgentBlock(r, out.agentId, out.sessionId);
    out.targetId = r.Id();
    out.offset = ReadVector(r);
    return r.AtExactEnd();
}

bool TestSimulator::ReadObjectSelect(const std::vector<uint8_t>& body, SimObjectSelection& out) {
    return ReadSelection(body, out);
}

bool TestSimulator::ReadObjectDeselect(const std::vector<uint8_t>& body, SimObjectSelection& out) {
    return ReadSelection(body, out);
}

bool TestSimulator::ReadMoneyTransferRequest(const std::vector<uint8_t>& body,
                                             SimMoneyTransferRequest& out) {
    BodyReader r(body);
    out = SimMoneyTransferRequest{};
    ReadAgentBlock(r, out.agentId, out.sessionId);
    out.sourceId = r.Id();
    out.destId = r.Id();
    // The fields are packed without padding, so the five from flags to transactionType take 1 + 4
    // + 1 + 1 + 4 = 11 bytes and must be read one by one in this order.
    out.flags = r.U8();
    out.amount = r.S32();
    out.aggregatePermNextOwner = r.U8();
    out.aggregatePermInventory = r.U8();
    out.transactionType = r.S32();
    out.description = r.Text1();
    return r.AtExactEnd();
}

namespace {

// Both map requests start with the agent block, flags, estate id and the godlike byte.
template <typename Out>
void ReadMapRequestHead(BodyReader& r, Out& out) {
    ReadAgentBlock(r, out.agentId, out.sessionId);
    out.flags = r.U32();
    out.estateId = r.U32();
    // Any nonzero byte counts as true.
    out.godlike = r.U8() != 0;
}

}  // namespace

bool TestSimulator::ReadMapNameRequest(const std::vector<uint8_t>& body, SimMapNameRequest& out) {
    BodyReader r(body);
    out = SimMapNameRequest{};
    ReadMapRequestHead(r, out);
    out.name = r.Text1();
    return r.AtExactEnd();
}

bool TestSimulator::ReadMapBlockRequest(const std::vector<uint8_t>& body, SimMapBlockRequest& out) {
    BodyReader r(body);
    out = SimMapBlockRequest{};
    ReadMapRequestHead(r, out);
    // Both X bounds come before the Y bounds. The whole body is fixed at 41 + 8 = 49 bytes.
    out.minX = r.U16();
    out.maxX = r.U16();
    out.minY = r.U16();
    out.maxY = r.U16();
    return r.AtExactEnd();
}

}  // namespace kt::test
