// Hostile datagrams through the circuit's framing: ParsePacket (which zero-decodes flagged
// payloads) and ZeroDecode on the raw bytes. Checks the invariants a caller relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "msg/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kt::msg::Packet packet;
    if (kt::msg::ParsePacket(data, size, packet)) {
        // A well-formed datagram never claims more acknowledgements than its trailer can hold.
        if (packet.acks.size() > 255 || 4 * packet.acks.size() + 7 > size) std::abort();
        // Re-building and re-parsing gives the same message.
        std::vector<uint8_t> again =
            kt::msg::BuildPacket(packet.sequence, packet.reliable, packet.resent,
                                 {packet.frequency, packet.number}, packet.body, packet.acks);
        kt::msg::Packet reparsed;
        if (!kt::msg::ParsePacket(again.data(), again.size(), reparsed)) std::abort();
        if (reparsed.body != packet.body || reparsed.acks != packet.acks ||
            reparsed.number != packet.number || reparsed.frequency != packet.frequency) {
            std::abort();
        }
    }
    std::vector<uint8_t> decoded = kt::msg::ZeroDecode(data, size);
    // Each input byte yields at most 255 output bytes.
    if (decoded.size() > 255 * size) std::abort();
    return 0;
}
