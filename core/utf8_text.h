#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt {

// Byte-level helpers for UTF-8 text from outside: they never split or change a multi-byte
// sequence and never consult the process locale.

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8 sequence:
// a cut never leaves a lead byte without its continuation bytes behind.
std::string_view TruncateUtf8(std::string_view text, size_t maxBytes);

// "A" to "Z" lowered; every other byte, those of multi-byte sequences included, unchanged.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string ToLowerAscii(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF or a sequence cut short).
size_t Utf8SequenceLength(std::string_view text, size_t pos);

}  // namespace kt
