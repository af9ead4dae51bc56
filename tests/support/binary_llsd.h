/*
 * Builds test payloads as byte strings from the inside out: a scalar function returns a tag byte
 * followed by its data, and the array and map functions join values already encoded that way. The
 * finished value can go through ZlibStored and then MaterialsEnvelope. No input is checked, so raw
 * text passed as an array item or map value gives a malformed result.
 */
#pragma once

// Binary LLSD written by hand (numbers big-endian), and the RenderMaterials reply envelope that
// carries a compressed binary-LLSD array.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "grid/llsd_builder.h"

namespace kt::test {

inline std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
inline std::string BInt(int32_t v) { return "i" + Be32(static_cast<uint32_t>(v)); }
inline std::string BReal(double v) {
    // The bit pattern goes out high word first: 1.0 is 0x3FF0000000000000, so the bytes after the
    // tag are 3F F0 and six zeros.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return "r" + Be32(static_cast<uint32_t>(bits >> 32)) + Be32(static_cast<uint32_t>(bits));
}
inline std::string BStr(const std::string& s) {
    return "s" + Be32(static_cast<uint32_t>(s.size())) + s;
}
inline std::string BBin(const std::string& b) {
    return "b" + Be32(static_cast<uint32_t>(b.size())) + b;
}
inline std::string BUuid(const Uuid& id) {
    return "u" + std::string(reinterpret_cast<const char*>(id.bytes), 16);
}
inline std::string BArr(const std::vector<std::string>& items) {
    std::string out = "[" + Be32(static_cast<uint32_t>(items.size()));
    for (const auto& i : items) out += i;
    return out + "]";
}
inline std::string BMap(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{" + Be32(static_cast<uint32_t>(members.size()));
    // Keys are raw text and get their tag and length here; values must arrive encoded.
    for (const auto& [k, v] : members) out += "k" + Be32(static_cast<uint32_t>(k.size())) + k + v;
    return out + "}";
}

// A zlib stream of stored (uncompressed) blocks: what any inflater reads without a compressor.
inline std::string ZlibStored(const std::string& in) {
    std::string out = "\x78\x01";
    size_t pos = 0;
    // The body runs once even for empty input, which still needs a final block. A block's length
    // has 16 bits, so 70000 bytes become blocks of 65535 and 4465.
    do {
        const size_t n = std::min<size_t>(in.size() - pos, 65535);
        const bool last = pos + n == in.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(in, pos, n);
        pos += n;
    } while (pos < in.size());
    // Adler-32 of the uncompressed bytes ends the stream: for "a" both sums are 98, giving
    // 0x00620062.
    uint32_t a = 1, b = 0;
    for (unsigned char c : in) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + Be32((b << 16) | a);
}

// The RenderMaterials reply: an LLSD map whose "Zipped" member holds the compressed payload.
inline std::string MaterialsEnvelope(const std::string& zipped) {
    return "<?xml version=\"1.0\"?><llsd><map><key>Zipped</key><binary encoding=\"base64\">" +
           Base64Encode(zipped) + "</binary></map></llsd>";
}

}  // namespace kt::test
