/*
 * Turns the bodies of download replies into plain records, each decoder reading its fields
 * strictly in wire order through its own MessageReader. No state is kept between calls, so putting
 * packets in order and joining their data is left to the caller.
 */
#include "msg/transfer_messages.h"

#include "msg/message_reader.h"

namespace kt::msg {

AbortXferMsg DecodeAbortXferMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    AbortXferMsg msg;
    msg.xferId = r.ReadU64();
    msg.result = r.ReadS32();
    return msg;
}

SendXferPacketMsg DecodeSendXferPacketMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    SendXferPacketMsg msg;
    msg.xferId = r.ReadU64();
    // Kept raw, with the last-packet flag still in it: 0x80000002 is packet 2 and also the last,
    // so mask it before using it as an index.
    msg.packet = r.ReadU32();
    msg.data = r.ReadVariable2Bytes();
    return msg;
}

TransferInfoMsg DecodeTransferInfoMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferInfoMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = r.ReadS32();
    msg.targetType = r.ReadS32();
    msg.status = r.ReadS32();
    msg.size = r.ReadS32();
    return msg;
}

TransferPacketMsg DecodeTransferPacketMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferPacketMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = r.ReadS32();
    msg.packet = r.ReadS32();
    msg.status = r.ReadS32();
    msg.data = r.ReadVariable2Bytes();
    return msg;
}

TransferAbortMsg DecodeTransferAbortMsg(std::span<const uint8_t> body) {
    MessageReader r(body);
    TransferAbortMsg msg;
    msg.transferId = r.ReadUuid();
    msg.channelType = r.ReadS32();
    return msg;
}

}  // namespace kt::msg
