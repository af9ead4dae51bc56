/*
 * Pins the conversions between numbers and text: lenient parsing that returns a value for whatever
 * it is given, and short printing in the style of %g. The last test runs the same conversions,
 * plus the XML-RPC and LLSD codecs built around numbers, under the CommaLocaleTest fixture, where
 * dots must still be the decimal mark.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "core/llsd.h"
#include "core/xml_rpc.h"
#include "tests/support/comma_locale.h"

namespace kt {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Parsing skips leading white space, takes at most one sign and stops at the first byte that is
// not a digit, so "+-3" and "0x10" give 0. Values out of range clamp to the nearest limit instead
// of wrapping.
TEST(NumberTextTest, LenientIntegers) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"42", 42},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-7", -7},
        {"12abc", 12},
        {"1.9", 1},
        {"+-3", 0},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"123456789012345678901234567890", kMax},
        {"-123456789012345678901234567890", kMin},
        {"0x10", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LenientToInt64(c.text), c.value) << c.text;
    }
}

// Unlike the integer parser, this one accepts hexadecimal, so "0x10" is 16. A comma ends the
// number, which makes "3,5" read as 3.
TEST(NumberTextTest, LenientDoubles) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0.0},     {"x", 0.0},  {" 2.5", 2.5}, {"+2.5", 2.5},  {"-2.5e2xyz", -250.0},
        {"1e3", 1000}, {".5", 0.5}, {"5.", 5.0},   {"0x10", 16.0}, {"1e-400", 0.0},
        {"3,5", 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(LenientToDouble(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(LenientToDouble("1e400")));
    EXPECT_TRUE(std::isinf(LenientToDouble("-inf")));
    EXPECT_TRUE(std::isinf(LenientToDouble("Infinity")));
    // NaN compares unequal even to itself, so it cannot be a row in the table.
    EXPECT_TRUE(std::isnan(LenientToDouble("nan")));
}

// Six significant digits are kept, so 1234567 prints as 1.23457e+06 and does not read back
// exactly. Exponent form starts below 0.0001.
TEST(NumberTextTest, PrintsLikePercentG) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {-2.5, "-2.5"},
        {1000.0, "1000"},
        {123456.0, "123456"},
        {1234567.0, "1.23457e+06"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoubleToShortText(c.value), c.text) << c.value;
    }
    // The magnitude of kMin does not fit in int64_t, so printing by plain negation would overflow.
    EXPECT_EQ(Int64ToText(kMin), "-9223372036854775808");
    EXPECT_EQ(Int64ToText(0), "0");
}

using test::CommaLocaleTest;

TEST_F(CommaLocaleTest, CodecsReadAndWriteDotDecimals) {
    EXPECT_EQ(DoubleToShortText(0.5), "0.5");
    EXPECT_DOUBLE_EQ(LenientToDouble("0.5"), 0.5);
    // A parser that followed a comma locale would give 0.5 here and 0 for the line above.
    EXPECT_DOUBLE_EQ(LenientToDouble("0,5"), 0.0);

    XmlRpcValue half;
    half.type = XmlRpcType::Double;
    half.doubleValue = 0.5;
    std::string written;
    WriteXmlRpcValue(half, written);
    EXPECT_EQ(written, "<value><double>0.5</double></value>");
    XmlRpcResponse reply = ParseXmlRpcResponse(
        "<methodResponse><params><param><value><double>1.25</double></value></param></params></"
        "methodResponse>");
    EXPECT_DOUBLE_EQ(reply.value.doubleValue, 1.25);

    LlsdParseResult llsd = ParseLlsdXml("<llsd><real>2.75</real></llsd>");
    EXPECT_DOUBLE_EQ(llsd.value.realValue, 2.75);
    EXPECT_EQ(llsd.value.AsString(), "2.75");
}

}  // namespace
}  // namespace kt
