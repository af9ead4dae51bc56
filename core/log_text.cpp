#include "core/log_text.h"

#include "core/utf8_text.h"

namespace kt {

std::string SanitizeLogText(std::string_view text) {
    std::string out(TruncateUtf8(text, kMaxLogTextBytes));
    BlankControlBytes(out, false);
    return out;
}

void BlankControlBytes(std::string& text, bool keepTab) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(keepTab && c == '\t')) || byte == 0x7f) c = ' ';
    }
}

}  // namespace kt
