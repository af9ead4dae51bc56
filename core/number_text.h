#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kt {

// Number <-> text conversions shared by the LLSD and XML-RPC codecs. They never consult the
// process locale, so a user whose locale writes 0,5 still reads and writes 0.5 on the wire.

// Blank, tab, LF, VT, FF and CR: the white space that lenient number reading skips.
bool IsAsciiSpace(char c);

// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// Lenient base-10 integer: leading white space (blank, tab, LF, VT, FF, CR) skipped, an optional
// sign, the longest run of digits; no digits gives 0; values beyond the 64-bit range are clamped.
int64_t LenientToInt64(std::string_view text);

// Lenient floating-point number: leading white space, an optional sign, the longest valid prefix
// (decimal with exponent, hexadecimal, "inf"/"infinity"/"nan" in any case); nothing readable gives
// 0.0; magnitudes beyond the double range give an infinity, tiny ones 0 or a subnormal.
double LenientToDouble(std::string_view text);

// Decimal text of an integer, '-' for negatives.
std::string Int64ToText(int64_t value);

// The value as printf's "%g" writes it in the "C" locale: six significant digits, exponent form
// when needed (1e+20), "inf", "-inf", "nan".
std::string DoubleToShortText(double value);

// The value as printf's "%f" writes it in the "C" locale: six decimals, "inf", "-inf", "nan".
std::string DoubleToFixedText(double value);

// A double truncated toward zero into the 64-bit range: 0 for NaN, clamped at the limits.
int64_t TruncateToInt64(double value);

}  // namespace kt
