#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/uuid.h"

namespace kt::msg {

// Replies of the two download protocols that run over the circuit. Every field is required: a
// body cut short throws the MessageReader error.

struct AbortXferMsg {
    uint64_t xferId = 0;
    int32_t result = 0;
};

struct SendXferPacketMsg {
    uint64_t xferId = 0;
    uint32_t packet = 0;  // low 28 bits the number from 0, bit 31 marks the last packet
    std::vector<uint8_t> data;
};

struct TransferInfoMsg {
    Uuid transferId;
    int32_t channelType = 0;
    int32_t targetType = 0;
    int32_t status = 0;
    int32_t size = 0;
};

struct TransferPacketMsg {
    Uuid transferId;
    int32_t channelType = 0;
    int32_t packet = 0;
    int32_t status = 0;
    std::vector<uint8_t> data;
};

struct TransferAbortMsg {
    Uuid transferId;
    int32_t channelType = 0;
};

AbortXferMsg DecodeAbortXferMsg(std::span<const uint8_t> body);
SendXferPacketMsg DecodeSendXferPacketMsg(std::span<const uint8_t> body);
TransferInfoMsg DecodeTransferInfoMsg(std::span<const uint8_t> body);
TransferPacketMsg DecodeTransferPacketMsg(std::span<const uint8_t> body);
TransferAbortMsg DecodeTransferAbortMsg(std::span<const uint8_t> body);

}  // namespace kt::msg
