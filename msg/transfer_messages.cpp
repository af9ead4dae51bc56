#include "msg/transfer_messages.h"

#include "msg/message_reader.h"

namespace kt::msg {

namespace {
int32_t ReadS32(MessageReader& r) { return static_cast<int32_t>(r.ReadU32()); }
}  // namespace

AbortXferMsg DecodeAbortXferMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    AbortXferMsg msg;
    msg.xferId = r.ReadU64();
    msg.result = ReadS32(r);
    return msg;
}

SendXferPacketMsg DecodeSendXferPacketMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    SendXferPacketMsg msg;
    msg.xferId = r.ReadU64();
    msg.packet = r.ReadU32();
    msg.data = r.ReadVariable2Bytes();
    return msg;
}

TransferInfoMsg DecodeTransferInfoMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferInfoMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = ReadS32(r);
    msg.targetType = ReadS32(r);
    msg.status = ReadS32(r);
    msg.size = ReadS32(r);
    return msg;
}

TransferPacketMsg DecodeTransferPacketMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferPacketMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = ReadS32(r);
    msg.packet = ReadS32(r);
    msg.status = ReadS32(r);
    msg.data = r.ReadVariable2Bytes();
    return msg;
}

TransferAbortMsg DecodeTransferAbortMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferAbortMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = ReadS32(r);
    return msg;
}

}  // namespace kt::msg
