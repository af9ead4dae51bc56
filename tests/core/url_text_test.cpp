/*
 * Checks that PercentDecode undoes PercentEncode for all 256 byte values, and that a percent sign
 * without two hexadecimal digits after it is copied through.
 */
#include "core/url_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kt {
namespace {

TEST(PercentDecode, UndoesPercentEncodeAndLeavesLoneSignsAlone) {
    const std::string all = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
    const std::pair<std::string, std::string> cases[] = {
        {"Region%20A", "Region A"}, {"%2f%2F", "//"}, {"100%", "100%"}, {"%4", "%4"},
        {"%zz%41", "%zzA"},         {"%%41", "%A"},   {"", ""},
    };
    // In "%%41" the first sign stays and the second still starts an escape, giving "%A".
    for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

}  // namespace
}  // namespace kt
