/*
 * Builds the body of each transfer record byte by byte, decodes it and compares the fields, then
 * shortens the same bodies to see that decoding throws. The bodies stay in named vectors because
 * the closing loop picks the decoder by comparing their addresses.
 */
#include "msg/transfer_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "grid/byte_builder.h"

namespace kt::msg {
namespace {

using test::ByteBuilder;
using test::IdOf;
using test::Prefix;

TEST(TransferMessagesTest, DecodeEachRecordAndRejectShortBodies) {
    std::vector<uint8_t> abort =
        ByteBuilder().U64(0x1122334455667788ull).U32(static_cast<uint32_t>(-3));
    AbortXferMsg a = DecodeAbortXferMsg(abort);
    EXPECT_EQ(a.xferId, 0x1122334455667788ull);
    EXPECT_EQ(a.result, -3);

    std::vector<uint8_t> xfer = ByteBuilder().U64(9).U32(0x80000002u).V2({1, 2, 3});
    SendXferPacketMsg x = DecodeSendXferPacketMsg(xfer);
    // The packet number arrives whole, with its top bit still set.
    EXPECT_EQ(x.packet, 0x80000002u);
    EXPECT_EQ(x.data, (std::vector<uint8_t>{1, 2, 3}));

    std::vector<uint8_t> info =
        ByteBuilder().Id(IdOf(7)).U32(2).U32(3).U32(0).U32(static_cast<uint32_t>(-1)).U8(9);
    TransferInfoMsg i = DecodeTransferInfoMsg(info);
    EXPECT_EQ(i.transferId, IdOf(7));
    EXPECT_EQ(i.channelType, 2);
    EXPECT_EQ(i.targetType, 3);
    // Sizes are signed, so all bits set reads as -1.
    EXPECT_EQ(i.size, -1);

    std::vector<uint8_t> packet = ByteBuilder().Id(IdOf(7)).U32(2).U32(4).U32(1).V2({5, 6});
    TransferPacketMsg p = DecodeTransferPacketMsg(packet);
    EXPECT_EQ(p.packet, 4);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.data, (std::vector<uint8_t>{5, 6}));

    std::vector<uint8_t> tabort = ByteBuilder().Id(IdOf(7)).U32(2);
    EXPECT_EQ(DecodeTransferAbortMsg(tabort).channelType, 2);

    for (const auto* body : {&abort, &xfer, &info, &packet, &tabort}) {
        // The info body ends in an extra byte that belongs to none of the checked fields. Leaving
        // it out of the length makes the cut fall inside the size field, at 31 bytes.
        const size_t full = body == &info ? body->size() - 1 : body->size();
        EXPECT_THROW(
            {
                std::vector<uint8_t> cut = Prefix(*body, full - 1);
                if (body == &abort) DecodeAbortXferMsg(cut);
                if (body == &xfer) DecodeSendXferPacketMsg(cut);
                if (body == &info) DecodeTransferInfoMsg(cut);
                if (body == &packet) DecodeTransferPacketMsg(cut);
                if (body == &tabort) DecodeTransferAbortMsg(cut);
            },
            std::runtime_error);
    }
}

}  // namespace
}  // namespace kt::msg
