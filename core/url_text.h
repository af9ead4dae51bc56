#pragma once
// Percent-encoding of text placed in a URL's path or query, and its reverse.

#include <string>
#include <string_view>

namespace kt {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);

// Each "%" followed by two hex digits (either case) becomes that byte; every other byte, a "%"
// without two hex digits after it included, is copied unchanged. The result is never longer
// than the input.
std::string PercentDecode(std::string_view text);

}  // namespace kt
