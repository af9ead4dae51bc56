#include "core/uuid.h"

#include "core/number_text.h"

#include <cstring>
#include <mutex>
#include <random>

namespace kt {

namespace {

// The two lower-case hex digits of every byte value, in order.
struct HexPairs {
    char digits[256][2];
    constexpr HexPairs() : digits() {
        constexpr char kDigits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = kDigits[b >> 4];
            digits[b][1] = kDigits[b & 0x0F];
        }
    }
};
constexpr HexPairs kHexPairs;

}  // namespace

std::string Uuid::ToString() const {
    // Written a byte at a time from a table: binary LLSD turns every id it reads into this text.
    // Where each byte's two digits go, past the dashes at 8, 13, 18 and 23.
    static constexpr uint8_t kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::string text(36, '-');
    char* out = text.data();
    for (int i = 0; i < 16; ++i) std::memcpy(out + kAt[i], kHexPairs.digits[bytes[i]], 2);
    return text;
}

Uuid Uuid::FromString(std::string_view text) {
    Uuid id;
    if (text.size() != 36) return Uuid{};
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return Uuid{};
    size_t n = 0;
    size_t i = 0;
    while (i < text.size() && n < 16) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return Uuid{};
        int hi = HexDigitValue(text[i]);
        int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return Uuid{};
        id.bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (n < 16) return Uuid{};
    return id;
}

Uuid Uuid::Random() {
    // One generator for the process, seeded once from the system's random source. The lock makes
    // draws from worker threads safe; every draw takes two consecutive outputs.
    static std::mutex generator_mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t a, b;
    {
        std::lock_guard<std::mutex> lock(generator_mutex);
        a = generator();
        b = generator();
    }
    Uuid id;
    for (int i = 0; i < 8; ++i) {
        id.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
        id.bytes[8 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    return id;
}

bool Uuid::IsNull() const {
    for (uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

}  // namespace kt
