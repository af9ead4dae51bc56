#include "core/uuid.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace kt {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Uuid::ToString() const {
    char buf[37];
    std::snprintf(buf, sizeof(buf),
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(buf, 36);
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
        int hi = HexDigit(text[i]);
        int lo = HexDigit(text[i + 1]);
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
