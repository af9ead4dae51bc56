#pragma once

// A simulator's side of the two downloads that travel over the circuit, on a TestSimulator.
// XferFileResponder serves named files (the contents listing of an object): RequestXfer is
// answered with SendXferPacket pieces, the first led by the file's size, each next piece sent
// when the viewer confirms the one before; an unknown name gets AbortXfer. TransferAssetResponder
// serves assets by id (the source of a script inside an object): TransferRequest is answered
// with TransferInfo and then every TransferPacket piece, the last with status 1 (done); an
// unknown id gets TransferInfo with status -2 (unknown source) and nothing more. Both record
// what the viewer asked. Their handlers run on the simulator's thread and share the responder's
// records, so a responder may go before its simulator; every method may be called from the
// test's thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "grid/test_simulator.h"

namespace kt::test {

// Wire numbers of the two protocols.
inline constexpr uint32_t kHighTransferPacket = 17;
inline constexpr uint32_t kHighSendXferPacket = 18;
inline constexpr uint32_t kHighConfirmXferPacket = 19;
inline constexpr uint32_t kLowTransferRequest = 153;
inline constexpr uint32_t kLowTransferInfo = 154;
inline constexpr uint32_t kLowXferRequest = 156;
inline constexpr uint32_t kLowAbortXfer = 157;

// Bytes of file or asset data per packet, as simulators send them.
inline constexpr size_t kDownloadPieceBytes = 1000;

class XferFileResponder {
public:
    // Installs the RequestXfer and ConfirmXferPacket responders on `sim`.
    explicit XferFileResponder(TestSimulator& sim, size_t pieceBytes = kDownloadPieceBytes);
    XferFileResponder(const XferFileResponder&) = delete;
    XferFileResponder& operator=(const XferFileResponder&) = delete;

    void SetFile(const std::string& name, std::vector<uint8_t> bytes);
    void SetFile(const std::string& name, const std::string& text);
    // File names the viewer asked for, in order.
    std::vector<std::string> RequestedNames() const;
    // ConfirmXferPacket messages received, all transfers together.
    size_t Confirmations() const;
    // Downloads whose last packet the viewer confirmed.
    size_t Finished() const;

private:
    struct Active {
        std::vector<uint8_t> bytes;
        uint32_t next = 0;  // the packet to send on the next confirmation
    };
    struct Shared {
        void OnRequest(TestSimulator& sim, const SimMessage& message);
        void OnConfirm(TestSimulator& sim, const SimMessage& message);
        // Sends packet `n` of the file; the caller holds the mutex.
        void SendPiece(TestSimulator& sim, uint64_t id, const Active& active, uint32_t n) const;
        uint32_t PieceCount(const Active& active) const;

        size_t pieceBytes = kDownloadPieceBytes;
        // Guards every member below.
        mutable std::mutex mutex;
        std::map<std::string, std::vector<uint8_t>> files;
        std::map<uint64_t, Active> active;
        std::vector<std::string> requested;
        size_t confirmations = 0;
        size_t finished = 0;
    };
    std::shared_ptr<Shared> shared_;
};

// A TransferRequest as the simulator read it.
struct SimTransferRequest {
    Uuid transferId;
    int32_t channelType = 0;
    int32_t sourceType = 0;
    Uuid agentId;
    Uuid sessionId;
    Uuid ownerId;
    Uuid taskId;
    Uuid itemId;
    Uuid assetId;
    int32_t assetType = 0;
};
// False unless the body has exactly the request's layout (task-inventory source parameters).
bool ReadTransferRequest(const std::vector<uint8_t>& body, SimTransferRequest& out);

class TransferAssetResponder {
public:
    // Installs the TransferRequest responder on `sim`.
    explicit TransferAssetResponder(TestSimulator& sim, size_t pieceBytes = kDownloadPieceBytes);
    TransferAssetResponder(const TransferAssetResponder&) = delete;
    TransferAssetResponder& operator=(const TransferAssetResponder&) = delete;

    void SetAsset(const Uuid& assetId, std::vector<uint8_t> bytes);
    void SetAsset(const Uuid& assetId, const std::string& text);
    std::vector<SimTransferRequest> Requests() const;

private:
    struct Shared {
        void OnRequest(TestSimulator& sim, const SimMessage& message);

        size_t pieceBytes = kDownloadPieceBytes;
        // Guards every member below.
        mutable std::mutex mutex;
        std::map<Uuid, std::vector<uint8_t>> assets;
        std::vector<SimTransferRequest> requests;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace kt::test
