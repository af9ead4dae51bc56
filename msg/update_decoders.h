#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "msg/object_messages.h"

namespace kt::msg {

// The list form shared by KillObject and PacketAck bodies.

// A U8 count, then that many little-endian U32 values (KillObject's local ids, PacketAck's
// sequence numbers). A body that ends cleanly between values stops the list early; an empty
// body or a value cut in its middle is the reader error.
std::vector<uint32_t> DecodeU32List(std::span<const uint8_t> body);

// KillObject: the local ids of the objects to remove, read by DecodeU32List.
KillObjectMsg DecodeKillObjectMsg(std::span<const uint8_t> body);

}  // namespace kt::msg
