/*
 * Reads a counted list of 32-bit values and wraps it as the KillObject record.
 */
#include "msg/update_decoders.h"

#include "msg/message_reader.h"

namespace kt::msg {

std::vector<uint32_t> DecodeU32List(std::span<const uint8_t> body) {
    MessageReader reader(body);
    const uint8_t count = reader.ReadU8();
    std::vector<uint32_t> values;
    values.reserve(count);
    // A count of 3 followed by only two whole values returns those two.
    for (uint8_t i = 0; i < count && reader.Remaining() > 0; ++i)
        values.push_back(reader.ReadU32());
    return values;
}

KillObjectMsg DecodeKillObjectMsg(std::span<const uint8_t> body) {
    return KillObjectMsg{DecodeU32List(body)};
}

}  // namespace kt::msg
