/*
 * Serves two kinds of download from a test simulator: files by name, sent one piece at a time as
 * the receiver confirms, and assets by id, sent as a header followed by all pieces at once. The
 * constructors register handlers that pass messages to a Shared object, which holds the content,
 * the settings and a record of the requests. Its mutex guards the content and records between the
 * handlers and the test's calls. Content must be set before its request arrives, since a missing
 * name or id is refused at once.
 */
#include "tests/support/download_responders.h"

#include <algorithm>
#include <cstring>

#include "grid/byte_builder.h"

namespace kt::test {

namespace {

template <typename T>
bool ReadAt(const std::vector<uint8_t>& body, size_t& at, T& out) {
    // The first test keeps the subtraction from wrapping below zero. On failure neither the
    // position nor the output changes. The bytes are taken in the host's order.
    if (at > body.size() || body.size() - at < sizeof(T)) return false;
    std::memcpy(&out, body.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

bool ReadId(const std::vector<uint8_t>& body, size_t& at, Uuid& out) {
    if (at > body.size() || body.size() - at < 16) return false;
    std::memcpy(out.bytes, body.data() + at, 16);
    at += 16;
    return true;
}

// Pieces of `size` bytes in packets of `piece`; an empty file or asset still travels as one.
size_t PiecesOf(size_t size, size_t piece) {
    // Rounds up: 2500 bytes in pieces of 1000 make 3. The divisor must not be zero, which the
    // constructors ensure by raising pieceBytes to at least 1.
    return std::max<size_t>(1, (size + piece - 1) / piece);
}

std::vector<uint8_t> Piece(const std::vector<uint8_t>& bytes, size_t n, size_t piece) {
    // Both ends are clamped to the content: piece 2 of 2500 bytes at 1000 each covers 2000 to
    // 2500, and piece 0 of empty content is empty.
    const size_t begin = std::min(bytes.size(), n * piece);
    const size_t end = std::min(bytes.size(), begin + piece);
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// ---- Xfer ----

XferFileResponder::XferFileResponder(TestSimulator& sim, size_t pieceBytes)
    : shared_(std::make_shared<Shared>()) {
    shared_->pieceBytes = std::max<size_t>(pieceBytes, 1);
    // The handlers hold their own reference to the state, so it stays valid if the simulator calls
    // them after the responder is gone.
    std::shared_ptr<Shared> shared = shared_;
    sim.SetResponder(SimFrequency::Low, kLowXferRequest,
                     [shared](TestSimulator& s, const SimMessage& m) { shared->OnRequest(s, m); });
    sim.SetResponder(SimFrequency::High, kHighConfirmXferPacket,
                     [shared](TestSimulator& s, const SimMessage& m) { shared->OnConfirm(s, m); });
}

void XferFileResponder::SetFile(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->files[name] = std::move(bytes);
}

void XferFileResponder::SetFile(const std::string& name, const std::string& text) {
    SetFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> XferFileResponder::RequestedNames() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->requested;
}

size_t XferFileResponder::Confirmations() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->confirmations;
}

size_t XferFileResponder::Finished() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->finished;
}

uint32_t XferFileResponder::Shared::PieceCount(const Active& file) const {
    return static_cast<uint32_t>(PiecesOf(file.bytes.size(), pieceBytes));
}

void XferFileResponder::Shared::SendPiece(TestSimulator& sim, uint64_t id, const Active& file,
                                          uint32_t n) const {
    // The first packet leads with the file's size.
    std::vector<uint8_t> data;
    // The size comes on top of the piece, so packet 0 can carry four bytes more than pieceBytes.
    if (n == 0) data = ByteBuilder().U32(static_cast<uint32_t>(file.bytes.size()));
    const std::vector<uint8_t> piece = Piece(file.bytes, n, pieceBytes);
    data.insert(data.end(), piece.begin(), piece.end());
    // The top bit marks the last packet. Three pieces go out with the words 0, 1 and 0x80000002; a
    // single piece has 0x80000000.
    uint32_t word = n;
    if (n + 1 == PieceCount(file)) word |= 0x80000000u;
    sim.Send(SimFrequency::High, kHighSendXferPacket, ByteBuilder().U64(id).U32(word).V2(data),
             true);
}

void XferFileResponder::Shared::OnRequest(TestSimulator& sim, const SimMessage& message) {
    // XferID, Filename (Variable1 with its NUL), FilePath, DeleteOnCompletion, UseBigPackets,
    // VFileID, VFileType.
    const std::vector<uint8_t>& body = message.body;
    size_t at = 0;
    uint64_t id = 0;
    uint8_t length = 0;
    // The 21 bytes are the fixed fields after the name. Requiring the exact total also proves that
    // the name lies within the body before it is copied.
    if (!ReadAt(body, at, id) || !ReadAt(body, at, length) || body.size() - at != length + 21u)
        return;
    std::string name(body.begin() + static_cast<std::ptrdiff_t>(at),
                     body.begin() + static_cast<std::ptrdiff_t>(at + length));
    // The NUL must go, or the name wouldn't match the key given to SetFile.
    if (!name.empty() && name.back() == '\0') name.pop_back();
    std::lock_guard<std::mutex> lock(mutex);
    // Noted before the lookup, so names that are refused are listed too.
    requested.push_back(name);
    auto found = files.find(name);
    if (found == files.end()) {
        sim.Send(SimFrequency::Low, kLowAbortXfer,
                 ByteBuilder().U64(id).U32(static_cast<uint32_t>(-1)), true);
        return;
    }
    // The download gets its own copy of the bytes, so a later SetFile doesn't change it midway. A
    // repeated request with the same id starts again from packet 0.
    Active& file = active[id];
    file.bytes = found->second;
    // next is the number of the packet to send after the one sent last, so it is 1 once packet 0
    // is out.
    file.next = 1;
    SendPiece(sim, id, file, 0);
}

void XferFileResponder::Shared::OnConfirm(TestSimulator& sim, const SimMessage& message) {
    size_t at = 0;
    uint64_t id = 0;
    uint32_t packet = 0;
    if (!ReadAt(message.body, at, id) || !ReadAt(message.body, at, packet)) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Counts repeated confirmations and those for unknown ids as well, since the checks come
    // later.
    ++confirmations;
    auto it = active.find(id);
    // Only the confirmation of the packet sent last moves the download on.
    if (it == active.end() || packet + 1 != it->second.next) return;
    Active& file = it->second;
    // With three pieces, next is 3 once packet 2 is out; confirming packet 2 then finishes the
    // download. Confirming packet 0 again when next is 2 was already ignored above, so no piece is
    // sent twice for it.
    if (file.next >= PieceCount(file)) {
        ++finished;
        active.erase(it);
        return;
    }
    SendPiece(sim, id, file, file.next);
    ++file.next;
}

// ---- Transfer ----

bool ReadTransferRequest(const std::vector<uint8_t>& body, SimTransferRequest& out) {
    size_t at = 0;
    float priority = 0;
    uint16_t paramsSize = 0;
    // The 100 bytes are six ids of 16 and a 4-byte asset type. Priority is read only to step over
    // it. On failure the output may be partly filled.
    if (!ReadId(body, at, out.transferId) || !ReadAt(body, at, out.channelType) ||
        !ReadAt(body, at, out.sourceType) || !ReadAt(body, at, priority) ||
        !ReadAt(body, at, paramsSize) || paramsSize != 100 || body.size() - at != 100u)
        return false;
    for (Uuid* id :
         {&out.agentId, &out.sessionId, &out.ownerId, &out.taskId, &out.itemId, &out.assetId}) {
        // The result needs no check, as the remaining 100 bytes were confirmed above. The order of
        // the list is the order in the message.
        ReadId(body, at, *id);
    }
    return ReadAt(body, at, out.assetType) && at == body.size();
}

TransferAssetResponder::TransferAssetResponder(TestSimulator& sim, size_t pieceBytes)
    : shared_(std::make_shared<Shared>()) {
    shared_->pieceBytes = std::max<size_t>(pieceBytes, 1);
    std::shared_ptr<Shared> shared = shared_;
    sim.SetResponder(SimFrequency::Low, kLowTransferRequest,
                     [shared](TestSimulator& s, const SimMessage& m) { shared->OnRequest(s, m); });
}

void TransferAssetResponder::SetAsset(const Uuid& assetId, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->assets[assetId] = std::move(bytes);
}

void TransferAssetResponder::SetAsset(const Uuid& assetId, const std::string& text) {
    SetAsset(assetId, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<SimTransferRequest> TransferAssetResponder::Requests() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->requests;
}

void TransferAssetResponder::Shared::OnRequest(TestSimulator& sim, const SimMessage& message) {
    SimTransferRequest request;
    if (!ReadTransferRequest(message.body, request)) return;
    // Held until the last packet is sent, because the bytes below are a reference into the map
    // that SetAsset could otherwise replace.
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
    auto info = [&](int32_t status, size_t size) {
        sim.Send(SimFrequency::Low, kLowTransferInfo,
                 ByteBuilder()
                     .Id(request.transferId)
                     .U32(static_cast<uint32_t>(request.channelType))
                     .U32(static_cast<uint32_t>(request.sourceType))
                     .U32(static_cast<uint32_t>(status))
                     .U32(static_cast<uint32_t>(size)),
                 true);
    };
    auto asset = assets.find(request.assetId);
    if (asset == assets.end()) {
        // A missing asset gets only this header with a negative status and size 0; no data packets
        // follow.
        info(-2, 0);
        return;
    }
    const std::vector<uint8_t>& bytes = asset->second;
    // The header goes first and tells the receiver the full size before any data.
    info(0, bytes.size());
    const size_t pieces = PiecesOf(bytes.size(), pieceBytes);
    // Unlike the file download, this doesn't wait for confirmations. The last packet has status 1
    // and those before it 0, so an empty asset is one empty packet with status 1.
    for (size_t n = 0; n < pieces; ++n) {
        sim.Send(SimFrequency::High, kHighTransferPacket,
                 ByteBuilder()
                     .Id(request.transferId)
                     .U32(static_cast<uint32_t>(request.channelType))
                     .U32(static_cast<uint32_t>(n))
                     .U32(n + 1 == pieces ? 1u : 0u)
                     .V2(Piece(bytes, n, pieceBytes)),
                 true);
    }
}

}  // namespace kt::test
