#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/transfer_messages.h"

namespace kt::msg {

class Circuit;

// Runs once with the outcome of a download: success with every byte received, or failure with
// nothing.
using TransferCompletion = std::function<void(bool success, std::vector<uint8_t> bytes)>;

using TransferID = Uuid;
using XferID = uint64_t;

// Random ids from generators private to the transfer code, seeded once from the system's
// random device.
TransferID NewTransferId();
XferID NewXferId();

// Both protocols refuse files larger than this, whatever the simulator announces.
inline constexpr uint64_t kTransferSizeLimit = 0x4000000;  // 64 MiB
// A download that has heard nothing this long after its request is ended.
inline constexpr int64_t kTransferStartTimeoutNs = 15'000'000'000;
// A download that has begun but stops advancing for this long is ended too.
inline constexpr int64_t kTransferStallTimeoutNs = 30'000'000'000;
// An announced size commits at most this much memory up front; the buffer grows with the data.
inline constexpr size_t kTransferInitialReserve = 1 << 20;

struct PendingTransfer {
    TransferCompletion onComplete;
    std::vector<uint8_t> data;
    int32_t packetsReceived = 0;  // also the number of the next expected packet
    bool started = false;         // an acceptable TransferInfo has arrived
    int64_t requestedAt = 0;
    int64_t lastProgressAt = 0;
};

struct PendingXfer {
    TransferCompletion onComplete;
    std::vector<uint8_t> data;  // without the size prefix
    int32_t packetsReceived = 0;
    int64_t requestedAt = 0;
    int64_t lastProgressAt = 0;
};

// The Transfer downloads of one circuit (assets served for an inventory item). Main thread only.
// Every request's completion runs exactly once: on the last packet, a failure status, an abort, an
// implausible size, a time-out, or when the circuit loses its simulator (FailAll).
class TransferManager {
public:
    explicit TransferManager(std::function<int64_t()> now);

    void Request(Circuit& circuit, const Uuid& agentId, const Uuid& sessionId, const Uuid& ownerId,
                 const Uuid& taskId, const Uuid& itemId, const Uuid& assetId, int32_t assetType,
                 TransferCompletion onComplete);
    void OnInfo(const TransferInfoMsg& msg);
    void OnPacket(const TransferPacketMsg& msg);
    void OnAbort(const TransferAbortMsg& msg);
    void CheckTimeouts();
    // Removes the entry first, so the completion may start a new download.
    void Complete(const TransferID& id, bool success, std::vector<uint8_t> bytes);
    // Ends every pending download with failure (the simulator can no longer answer them).
    void FailAll();

    size_t PendingCount() const { return pending_.size(); }
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

private:
    std::map<TransferID, PendingTransfer> pending_;
    std::function<int64_t()> now_;
};

// The Xfer downloads of one circuit (named files the simulator prepared). Same guarantees as
// TransferManager.
class XferManager {
public:
    explicit XferManager(std::function<int64_t()> now);

    void Request(Circuit& circuit, const std::string& fileName, TransferCompletion onComplete);
    void OnPacket(Circuit& circuit, const SendXferPacketMsg& msg);
    void OnAbort(const AbortXferMsg& msg);
    void CheckTimeouts();
    void Complete(XferID id, bool success, std::vector<uint8_t> bytes);
    void FailAll();

    size_t PendingCount() const { return pending_.size(); }
    std::vector<XferID> PendingIds() const;
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

private:
    std::map<XferID, PendingXfer> pending_;
    std::function<int64_t()> now_;
};

}  // namespace kt::msg
