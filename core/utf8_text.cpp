/*
 * Cuts, lowers and checks UTF-8 by looking at byte values alone. Only the sequence check fully
 * validates; the cut merely tells continuation bytes from others, so malformed input passes
 * through it.
 */
#include "core/utf8_text.h"

#include <cstdint>

namespace kt {

std::string_view TruncateUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut], the first byte dropped, exists because the text is longer than maxBytes. For "a"
    // C3 A9 and a limit of 2, A9 moves the cut back to 1, leaving "a".
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls before a lead byte.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    const auto at = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte bounds exclude overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (length - 1 > text.size() - pos - 1) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace kt
