#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace kt {

namespace {

// One "C" locale for the whole process, made on first use; strtod_l with it reads exactly the
// forms the C library accepts without looking at the user's locale.
locale_t CLocale() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale;
}

}  // namespace

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int64_t LenientToInt64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number so that the minimum value needs no special case.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (clamped) continue;
        if (value < (kMin + digit) / 10) {
            clamped = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (clamped) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return value;
    if (value == kMin) return std::numeric_limits<int64_t>::max();
    return -value;
}

double LenientToDouble(std::string_view text) {
    // strtod_l needs a terminated string; numbers that matter are short, so a bounded copy would
    // lose nothing, but the whole text is copied to keep the longest-prefix rule exact.
    std::string copy(text);
    locale_t c_locale = CLocale();
    if (c_locale == static_cast<locale_t>(nullptr)) {
        // No locale object could be made: fall back to from_chars, which is locale-free too.
        size_t i = 0;
        while (i < copy.size() && IsAsciiSpace(copy[i])) ++i;
        if (i < copy.size() && copy[i] == '+') ++i;
        double value = 0.0;
        std::from_chars(copy.data() + i, copy.data() + copy.size(), value);
        return value;
    }
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::string Int64ToText(int64_t value) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, result.ptr);
}

std::string DoubleToShortText(double value) {
    // to_chars with a precision behaves as printf with that precision in the "C" locale.
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 6);
    return std::string(buf, result.ptr);
}

std::string DoubleToFixedText(double value) {
    // The longest double in fixed notation: sign, 309 integer digits, point, six decimals.
    char buf[320];
    auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
    return std::string(buf, result.ptr);
}

int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace kt
