#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kt {

// A 128-bit identifier of agents, objects, assets, groups and transactions. The bytes are in text
// order, which is also the order simulators send them in, so ids are copied to and from the
// circuit as they stand. The all-zero value is the null id ("no id").
struct Uuid {
    uint8_t bytes[16] = {};

    // 36 characters, lower-case hexadecimal in 8-4-4-4-12 groups.
    std::string ToString() const;

    // Accepts exactly the 8-4-4-4-12 shape of hexadecimal digits in either case; anything else
    // (braces, blanks, the 32-digit form) gives the null id.
    static Uuid FromString(std::string_view text);

    // All 128 bits random, from one process-wide generator seeded once. Safe from any thread.
    static Uuid Random();

    bool IsNull() const;

    bool operator==(const Uuid& other) const {
        uint64_t a[2], b[2];
        std::memcpy(a, bytes, 16);
        std::memcpy(b, other.bytes, 16);
        return a[0] == b[0] && a[1] == b[1];
    }
    // Byte-wise order, byte 0 first, bytes compared unsigned: the order of every id-keyed map.
    std::strong_ordering operator<=>(const Uuid& other) const {
        int c = std::memcmp(bytes, other.bytes, 16);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};

struct UuidHash {
    size_t operator()(const Uuid& id) const {
        uint64_t h[2];
        std::memcpy(h, id.bytes, 16);
        return static_cast<size_t>(h[0] ^ (h[1] * 0x9e3779b97f4a7c15ull));
    }
};

}  // namespace kt
