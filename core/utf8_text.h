#pragma once

#include <cstddef>
#include <string_view>

namespace kt {

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8 sequence:
// a cut never leaves a lead byte without its continuation bytes behind.
std::string_view TruncateUtf8(std::string_view text, size_t maxBytes);

}  // namespace kt
