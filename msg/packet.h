#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "msg/message_id.h"

namespace kt::msg {

// One datagram of the circuit protocol, as parsed or as handed to the builder. The header and the
// acknowledgement trailer are big-endian; the body is little-endian and already zero-decoded.
struct Packet {
    uint32_t sequence = 0;
    bool reliable = false;  // flag 0x40: the sender wants an acknowledgement
    bool resent = false;    // flag 0x20: a retransmission
    MessageFrequency frequency = MessageFrequency::High;
    uint32_t number = 0;  // Fixed numbers as 0xFFFFFF00 plus the wire byte
    std::vector<uint8_t> body;
    std::vector<uint32_t> acks;  // sequence numbers acknowledged by this datagram, in wire order
};

inline constexpr uint8_t kFlagZeroCoded = 0x80;
inline constexpr uint8_t kFlagReliable = 0x40;
inline constexpr uint8_t kFlagResent = 0x20;
inline constexpr uint8_t kFlagAcks = 0x10;

// The largest datagram a simulator can receive: the UDP payload limit over IPv4.
inline constexpr size_t kMaxDatagramBytes = 65507;

// True when the datagram is well-formed and `out` is filled; false for a malformed datagram (then
// `out` may be partly written). Never reads outside [data, data + size).
bool ParsePacket(const uint8_t* data, size_t size, Packet& out);

// The datagram for one message. Outgoing datagrams are never zero-coded. An empty `acks` appends
// nothing, not even a count byte; the circuit never passes more than 255 acknowledgements.
std::vector<uint8_t> BuildPacket(uint32_t sequence, bool reliable, bool resent, MessageId id,
                                 std::span<const uint8_t> body, std::span<const uint32_t> acks);

// Expands zero-coded bytes: 00 n stands for n zero bytes; a zero that is the last byte is literal.
std::vector<uint8_t> ZeroDecode(const uint8_t* data, size_t size);

}  // namespace kt::msg
