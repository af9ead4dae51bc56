/*
 * Runs two kinds of download over a circuit, each manager holding a map from a random id to the
 * bytes gathered so far. Request stores the entry and then sends, the message handlers append
 * packets strictly in order, and CheckTimeouts has to be called regularly to end entries that hear
 * nothing. Success and failure alike leave through Complete, which removes the entry before it
 * runs the callback. The two differ in their replies: Xfer confirms packets to the simulator,
 * while Transfer only listens.
 */
#include "msg/asset_transfer.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <span>

#include "msg/circuit.h"

namespace kt::msg {

namespace {

uint64_t Draw(std::mt19937_64& generator, std::mutex& mutex) {
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

template <typename Id, typename Entry>
std::vector<Id> KeysOf(const std::map<Id, Entry>& table) {
    // The ids are copied because callers go on to complete the entries, which erases from the map
    // and may run callbacks that add to it; iterating the map itself would break.
    std::vector<Id> ids;
    ids.reserve(table.size());
    for (const auto& [id, entry] : table) ids.push_back(id);
    return ids;
}

// Appends a packet's bytes unless the download would pass the size limit; counts bytes actually
// received, not what the simulator announced.
bool AppendWithinLimit(std::vector<uint8_t>& data, std::span<const uint8_t> piece) {
    // The buffer grows only through this function, so its size never exceeds the limit and the
    // subtraction cannot wrap. With 67108000 bytes held, 864 more fit; a piece of 1000 is refused
    // and the buffer stays as it was.
    if (piece.size() > kTransferSizeLimit - data.size()) return false;
    data.insert(data.end(), piece.begin(), piece.end());
    return true;
}

void ReserveAnnounced(std::vector<uint8_t>& data, uint64_t announced) {
    // Only a hint: an announced 50 MiB reserves 1 MiB, and an announced 0 reserves nothing yet
    // does not stop data from being appended.
    data.reserve(static_cast<size_t>(
        announced < kTransferInitialReserve ? announced : kTransferInitialReserve));
}

}  // namespace

TransferID NewTransferId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    const uint64_t a = Draw(generator, mutex);
    const uint64_t b = Draw(generator, mutex);
    Uuid id;
    // Spreads the two draws over the 16 bytes, lowest byte first: if a is 0x0102, bytes[0] is 0x02
    // and bytes[1] is 0x01. All 128 bits are random; no UUID version bits are set.
    for (int i = 0; i < 8; ++i) {
        id.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
        id.bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    return id;
}

XferID NewXferId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    return Draw(generator, mutex);
}

// ---- Transfer ----

TransferManager::TransferManager(std::function<int64_t()> now) : now_(std::move(now)) {}

void TransferManager::Request(Circuit& circuit, const Uuid& agentId, const Uuid& sessionId,
                              const Uuid& ownerId, const Uuid& taskId, const Uuid& itemId,
                              const Uuid& assetId, int32_t assetType,
                              TransferCompletion onComplete) {
    // An id already in use would overwrite a running download and lose its completion, so another
    // is drawn until one is free.
    TransferID id = NewTransferId();
    while (pending_.count(id)) id = NewTransferId();
    PendingTransfer& entry = pending_[id];
    entry.onComplete = std::move(onComplete);
    // Both times start equal. The start time-out measures from requestedAt, the stall time-out
    // from lastProgressAt.
    entry.requestedAt = entry.lastProgressAt = now_();
    TransferRequestParams params{agentId, sessionId, ownerId, taskId, itemId, assetId, assetType};
    circuit.SendTransferRequest(id, 100.0f, params);
}

void TransferManager::OnInfo(const TransferInfoMsg& msg) {
    auto it = pending_.find(msg.transferId);
    if (it == pending_.end()) return;
    if (msg.status != 0) {
        Complete(msg.transferId, false, {});
        return;
    }
    // The cast lets one comparison catch negative sizes too: -1 becomes 4294967295, far above the
    // limit.
    const uint32_t size = static_cast<uint32_t>(msg.size);
    if (size > kTransferSizeLimit) {
        std::printf("[Transfer] rejecting implausible size %d for id=%s\n", msg.size,
                    msg.transferId.ToString().c_str());
        Complete(msg.transferId, false, {});
        return;
    }
    it->second.started = true;
    it->second.lastProgressAt = now_();
    ReserveAnnounced(it->second.data, size);
}

void TransferManager::OnPacket(const TransferPacketMsg& msg) {
    auto it = pending_.find(msg.transferId);
    // Only the next packet in order is taken. After packets 0 and 1 the counter is 2, so a
    // repeated 1 or an early 3 is dropped without touching the data or the stall timer.
    if (it == pending_.end() || msg.packet != it->second.packetsReceived) return;
    PendingTransfer& entry = it->second;
    // The counter test stops the increment below from overflowing a signed integer.
    if (!AppendWithinLimit(entry.data, msg.data) ||
        entry.packetsReceived == std::numeric_limits<int32_t>::max()) {
        std::printf("[Transfer] download passed the size limit, id=%s\n",
                    msg.transferId.ToString().c_str());
        Complete(msg.transferId, false, {});
        return;
    }
    ++entry.packetsReceived;
    entry.lastProgressAt = now_();
    // Status 0 means more packets follow and 1 marks the last one; any other value ends the
    // download as failed and discards what was gathered.
    if (msg.status == 0) return;
    if (msg.status == 1) {
        // The bytes move into Complete's by-value parameter before the entry that owned them is
        // erased.
        Complete(msg.transferId, true, std::move(entry.data));
    } else {
        Complete(msg.transferId, false, {});
    }
}

void TransferManager::OnAbort(const TransferAbortMsg& msg) {
    if (!pending_.count(msg.transferId)) return;
    std::printf("[Transfer] aborted by sim, id=%s\n", msg.transferId.ToString().c_str());
    Complete(msg.transferId, false, {});
}

void TransferManager::CheckTimeouts() {
    if (pending_.empty()) return;
    const int64_t now = now_();
    // Expired ids are gathered first and completed after the loop, since Complete erases from the
    // map being walked. An entry lands in at most one list, because the two tests need opposite
    // values of started.
    std::vector<TransferID> expired;
    std::vector<TransferID> stalled;
    for (const auto& [id, entry] : pending_) {
        if (!entry.started && now - entry.requestedAt > kTransferStartTimeoutNs)
            expired.push_back(id);
        if (entry.started && now - entry.lastProgressAt > kTransferStallTimeoutNs)
            stalled.push_back(id);
    }
    for (const TransferID& id : expired) {
        std::printf("[Transfer] request timed out, id=%s\n", id.ToString().c_str());
        // A callback run earlier in these loops may already have ended this download; Complete
        // then finds no entry and does nothing.
        Complete(id, false, {});
    }
    for (const TransferID& id : stalled) {
        std::printf("[Transfer] download stalled, id=%s\n", id.ToString().c_str());
        Complete(id, false, {});
    }
}

void TransferManager::Complete(const TransferID& id, bool success, std::vector<uint8_t> bytes) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // The callback is moved out before the erase destroys the entry. Removing the entry first is
    // also what keeps a completion from running twice: a second call with the same id returns
    // above.
    TransferCompletion done = std::move(it->second.onComplete);
    pending_.erase(it);
    if (done) done(success, std::move(bytes));
}

void TransferManager::FailAll() {
    // Works on the ids present at the start, so a download begun by one of the callbacks is not
    // failed along with them.
    for (const TransferID& id : KeysOf(pending_)) Complete(id, false, {});
}

// ---- Xfer ----

XferManager::XferManager(std::function<int64_t()> now) : now_(std::move(now)) {}

void XferManager::Request(Circuit& circuit, const std::string& fileName,
                          TransferCompletion onComplete) {
    XferID id = NewXferId();
    while (pending_.count(id)) id = NewXferId();
    // The entry must exist before the send below, because a refused send completes it at once. The
    // callback can therefore run before Request returns.
    PendingXfer& entry = pending_[id];
    entry.onComplete = std::move(onComplete);
    entry.requestedAt = entry.lastProgressAt = now_();
    // A name that cannot travel back to the simulator can never be answered: fail at once.
    if (!circuit.SendRequestXfer(id, fileName)) Complete(id, false, {});
}

void XferManager::OnPacket(Circuit& circuit, const SendXferPacketMsg& msg) {
    auto it = pending_.find(msg.xferId);
    if (it == pending_.end()) return;
    PendingXfer& entry = it->second;
    // The low 28 bits are the packet number and the top bit marks the last packet: 0x80000003 is
    // packet 3 and the end of the file.
    const int32_t n = static_cast<int32_t>(msg.packet & 0x0FFFFFFF);
    const bool last = (msg.packet & 0x80000000u) != 0;

    if (n == entry.packetsReceived) {
        std::span<const uint8_t> piece = msg.data;
        // Packet 0 starts with a four-byte size, lowest byte first, that is not part of the file.
        // The bytes 00 10 00 00 announce 4096; a packet too short to hold the prefix fails the
        // download.
        if (n == 0) {
            if (piece.size() < 4) {
                Complete(msg.xferId, false, {});
                return;
            }
            const uint32_t announced =
                static_cast<uint32_t>(piece[0]) | (static_cast<uint32_t>(piece[1]) << 8) |
                (static_cast<uint32_t>(piece[2]) << 16) | (static_cast<uint32_t>(piece[3]) << 24);
            if (announced > kTransferSizeLimit) {
                std::printf("[Xfer] rejecting implausible size %d for id=%llu\n",
                            static_cast<int32_t>(announced),
                            static_cast<unsigned long long>(msg.xferId));
                Complete(msg.xferId, false, {});
                return;
            }
            ReserveAnnounced(entry.data, announced);
            // Cuts the prefix off so that only file bytes reach the buffer. The announced size is
            // not compared with the final length; the last-packet bit alone decides the end.
            piece = piece.subspan(4);
        }
        if (!AppendWithinLimit(entry.data, piece)) {
            std::printf("[Xfer] download passed the size limit, id=%llu\n",
                        static_cast<unsigned long long>(msg.xferId));
            Complete(msg.xferId, false, {});
            return;
        }
        ++entry.packetsReceived;
        entry.lastProgressAt = now_();
        // Confirmed only after the bytes are stored, and before Complete, whose callback may do
        // anything with the circuit.
        circuit.SendConfirmXferPacket(msg.xferId, static_cast<uint32_t>(n));
        if (last) Complete(msg.xferId, true, std::move(entry.data));
        return;
    }
    // The simulator repeated the packet accepted last (it missed our confirmation): confirm again.
    if (entry.packetsReceived > 0 && n == entry.packetsReceived - 1) {
        circuit.SendConfirmXferPacket(msg.xferId, static_cast<uint32_t>(n));
    }
}

void XferManager::OnAbort(const AbortXferMsg& msg) {
    if (!pending_.count(msg.xferId)) return;
    std::printf("[Xfer] aborted by sim, id=%llu result=%d\n",
                static_cast<unsigned long long>(msg.xferId), msg.result);
    Complete(msg.xferId, false, {});
}

void XferManager::CheckTimeouts() {
    if (pending_.empty()) return;
    const int64_t now = now_();
    std::vector<XferID> expired;
    std::vector<XferID> stalled;
    for (const auto& [id, entry] : pending_) {
        // Xfer has no separate info message, so the first accepted packet is what moves a download
        // from the start time-out to the stall time-out.
        if (entry.packetsReceived == 0 && now - entry.requestedAt > kTransferStartTimeoutNs)
            expired.push_back(id);
        if (entry.packetsReceived > 0 && now - entry.lastProgressAt > kTransferStallTimeoutNs)
            stalled.push_back(id);
    }
    for (XferID id : expired) {
        std::printf("[Xfer] request timed out, id=%llu\n", static_cast<unsigned long long>(id));
        Complete(id, false, {});
    }
    for (XferID id : stalled) {
        std::printf("[Xfer] download stalled, id=%llu\n", static_cast<unsigned long long>(id));
        Complete(id, false, {});
    }
}

void XferManager::Complete(XferID id, bool success, std::vector<uint8_t> bytes) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    TransferCompletion done = std::move(it->second.onComplete);
    pending_.erase(it);
    if (done) done(success, std::move(bytes));
}

void XferManager::FailAll() {
    for (XferID id : KeysOf(pending_)) Complete(id, false, {});
}

std::vector<XferID> XferManager::PendingIds() const { return KeysOf(pending_); }

}  // namespace kt::msg
