/*
 * Implements the two conversions behind Variant::Get, from the stored kind to a double and to
 * text. AsNumber reports failure through `ok`, on which Get returns its fallback; AsString has no
 * failure path and gives an empty text for NONE.
 */
#include "rml/variant.h"

#include <array>

namespace Rml {

double Variant::AsNumber(bool& ok) const {
    ok = true;
    switch (GetType()) {
        case BOOL:
            return std::get<bool>(value_) ? 1.0 : 0.0;
        case INT:
            return std::get<int>(value_);
        case FLOAT:
            return std::get<float>(value_);
        case STRING: {
            const std::string& s = std::get<std::string>(value_);
            // from_chars takes neither leading blanks nor '+', so both are stepped over first. It
            // stops at the first character it cannot use: "12px" reads as 12.
            const char* b = s.data();
            const char* e = s.data() + s.size();
            while (b < e && (*b == ' ' || *b == '\t')) ++b;
            if (b < e && *b == '+') ++b;
            double d = 0.0;
            auto r = std::from_chars(b, e, d);
            if (r.ec != std::errc()) break;
            return d;
        }
        case NONE:
            break;
    }
    ok = false;
    return 0.0;
}

std::string Variant::AsString() const {
    switch (GetType()) {
        case BOOL:
            return std::get<bool>(value_) ? "1" : "0";
        case INT:
            return std::to_string(std::get<int>(value_));
        case FLOAT: {
            std::array<char, 32> buf{};
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // float: 0.1f gives "0.1".
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::get<float>(value_));
            return std::string(buf.data(), r.ptr);
        }
        case STRING:
            return std::get<std::string>(value_);
        case NONE:
            break;
    }
    return {};
}

}  // namespace Rml
