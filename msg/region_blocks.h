#pragma once

#include <cstdio>
#include <exception>
#include <span>

#include "msg/message_reader.h"

namespace kt::msg {

// The shared frame of the object-stream messages: a U64 region handle, a U16 time dilation
// (skipped) and a U8 block count, then blocks. Blocks are read while fewer than the count have been
// read and bytes remain; a block cut short ends the loop with a "stopping early" line and keeps the
// blocks completed before it. A body too short for the 11-byte header throws the reader error.
template <typename Msg, typename ReadBlock>
Msg DecodeRegionBlocks(std::span<const uint8_t> body, const char* what, ReadBlock readBlock) {
    MessageReader r(body);
    Msg msg;
    msg.regionHandle = r.ReadU64();
    r.ReadU16();  // time dilation
    uint8_t count = r.ReadU8();
    try {
        for (uint8_t i = 0; i < count && r.Remaining() > 0; ++i) readBlock(r, msg);
    } catch (const std::exception& e) {
        std::printf("ObjectUpdateParser: truncated/malformed %s, stopping early (%s)\n", what,
                    e.what());
    }
    return msg;
}

}  // namespace kt::msg
