/*
 * Converts between raw datagrams and their parts: flags, sequence, message number, body and
 * acknowledgements. ParsePacket works from both ends, taking the header from the front and the
 * acknowledgement trailer from the back, then expands what lies between if it is zero-coded and
 * splits the message number off it. BuildPacket writes the same layout without zero-coding. No
 * state is kept between calls; sequence numbers and resends are up to the caller.
 */
#include "msg/packet.h"

#include <cstring>

namespace kt::msg {

const char* FrequencyName(MessageFrequency frequency) {
    switch (frequency) {
        case MessageFrequency::High:
            return "High";
        case MessageFrequency::Medium:
            return "Medium";
        case MessageFrequency::Low:
            return "Low";
        case MessageFrequency::Fixed:
            return "Fixed";
    }
    // Covers a value that matches none of the cases. Leaving out a default lets compilers warn
    // about an enumerator without a case.
    return "?";
}

namespace {

uint32_t ReadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Splits the message number off the payload; false when the payload is too short for its form.
bool ReadMessageNumber(const std::vector<uint8_t>& payload, Packet& out) {
    const size_t n = payload.size();
    if (n == 0) return false;
    size_t bodyStart;
    // The number of leading 0xFF bytes, up to three, gives the frequency. FF 05 is Medium 5, FF FF
    // 01 02 is Low 258 and FF FF FF FA is Fixed 0xFFFFFFFA.
    if (payload[0] != 0xFF) {
        out.frequency = MessageFrequency::High;
        out.number = payload[0];
        bodyStart = 1;
    } else if (n < 2) {
        return false;
    } else if (payload[1] != 0xFF) {
        out.frequency = MessageFrequency::Medium;
        out.number = payload[1];
        bodyStart = 2;
    } else if (n < 4) {
        return false;
    } else if (payload[2] != 0xFF) {
        out.frequency = MessageFrequency::Low;
        out.number = (uint32_t{payload[2]} << 8) | payload[3];
        bodyStart = 4;
    } else {
        out.frequency = MessageFrequency::Fixed;
        out.number = 0xFFFFFF00u + payload[3];
        bodyStart = 4;
    }
    out.body.assign(payload.begin() + static_cast<std::ptrdiff_t>(bodyStart), payload.end());
    return true;
}

}  // namespace

bool ParsePacket(const uint8_t* data, size_t size, Packet& out) {
    // The fixed header is one flag byte, four sequence bytes and the extra header length. This
    // check also keeps size - 6 below from wrapping.
    if (size < 6) return false;
    const uint8_t flags = data[0];
    out.reliable = (flags & kFlagReliable) != 0;
    out.resent = (flags & kFlagResent) != 0;
    out.sequence = ReadBigEndian32(data + 1);
    const size_t extra = data[5];
    if (extra > size - 6) return false;
    const size_t header = 6 + extra;

    // Cleared even when no trailer follows, so a reused Packet does not keep old acknowledgements.
    out.acks.clear();
    size_t end = size;
    if (flags & kFlagAcks) {
        // Without a byte after the header, the count would be read from the header itself.
        if (size == header) return false;
        const size_t count = data[size - 1];
        // The trailer is 4 bytes per acknowledgement plus the count byte, and must leave the
        // header whole; a count that claims more than that is a malformed (or cut) datagram.
        if (4 * count + 1 > size) return false;
        // For size 20 and count 2, end is 11: the acknowledgements start at 11 and 15 and the
        // count is byte 19.
        end = size - 4 * count - 1;
        if (end < header) return false;
        out.acks.reserve(count);
        for (size_t i = 0; i < count; ++i) out.acks.push_back(ReadBigEndian32(data + end + 4 * i));
    }

    std::vector<uint8_t> payload;
    // The trailer is not zero-coded, so it is cut off first. The message number is coded along
    // with the body, so it can be read only after decoding: FF FF 00 01 05 expands to FF FF 00 05,
    // Low 5.
    if (flags & kFlagZeroCoded) {
        payload = ZeroDecode(data + header, end - header);
    } else {
        payload.assign(data + header, data + end);
    }
    return ReadMessageNumber(payload, out);
}

std::vector<uint8_t> BuildPacket(uint32_t sequence, bool reliable, bool resent, MessageId id,
                                 std::span<const uint8_t> body, std::span<const uint32_t> acks) {
    std::vector<uint8_t> out;
    // Room for the longest message number and a trailer, so the appends below need no
    // reallocation.
    out.reserve(6 + 4 + body.size() + 4 * acks.size() + 1);
    uint8_t flags = 0;
    if (reliable) flags |= kFlagReliable;
    if (resent) flags |= kFlagResent;
    if (!acks.empty()) flags |= kFlagAcks;
    out.push_back(flags);
    AppendBigEndian32(out, sequence);
    out.push_back(0);  // no extra header

    const uint8_t low = static_cast<uint8_t>(id.number);
    switch (id.frequency) {
        case MessageFrequency::High:
            out.push_back(low);
            break;
        case MessageFrequency::Medium:
            out.insert(out.end(), {0xFF, low});
            break;
        case MessageFrequency::Low:
            // The high byte must not be 0xFF, because ReadMessageNumber would take the number for
            // a Fixed one.
            out.insert(out.end(), {0xFF, 0xFF, static_cast<uint8_t>(id.number >> 8), low});
            break;
        case MessageFrequency::Fixed:
            out.insert(out.end(), {0xFF, 0xFF, 0xFF, low});
            break;
    }
    out.insert(out.end(), body.begin(), body.end());
    if (!acks.empty()) {
        for (uint32_t ack : acks) AppendBigEndian32(out, ack);
        // The count comes last because ParsePacket looks for it in the final byte.
        out.push_back(static_cast<uint8_t>(acks.size()));
    }
    return out;
}

std::vector<uint8_t> ZeroDecode(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    // Only a first guess: a pair such as 00 FF grows from 2 bytes to 255, and the vector then
    // reallocates as needed.
    out.reserve(2 * size);
    size_t i = 0;
    while (i < size) {
        // Copy the literal bytes up to the next zero in one step.
        const void* zero = std::memchr(data + i, 0, size - i);
        const size_t literalEnd =
            zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
        out.insert(out.end(), data + i, data + literalEnd);
        i = literalEnd;
        if (i == size) break;
        if (i + 1 == size) {  // a zero that is the last byte is literal
            out.push_back(0);
            break;
        }
        // 05 00 03 07 becomes 05 00 00 00 07. A count of 0 adds nothing, yet both bytes are still
        // consumed.
        out.resize(out.size() + data[i + 1], 0);
        i += 2;
    }
    return out;
}

}  // namespace kt::msg
