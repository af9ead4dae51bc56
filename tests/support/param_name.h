#pragma once

// Readable names for value-parameterised test cases, so a test list and ctest show "3_rgb_1_2"
// instead of the bytes of the case.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace kt::test {

// The case's index, then its words: each run of characters other than ASCII letters and digits
// becomes one '_', and the words stop near 40 characters. The index keeps two cases whose words
// agree apart.
inline std::string ParamName(size_t index, std::string_view words) {
    constexpr size_t kMaxWords = 40;
    std::string name = std::to_string(index);
    bool gap = true;  // a '_' is due before the next letter or digit
    for (char c : words) {
        if (name.size() >= kMaxWords) break;
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            if (gap) name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

}  // namespace kt::test
