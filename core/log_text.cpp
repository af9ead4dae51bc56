#include "core/log_text.h"

#include "core/utf8_text.h"

namespace kt {

std::string SanitizeLogText(std::string_view text) {
    std::string out(TruncateUtf8(text, kMaxLogTextBytes));
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return out;
}

}  // namespace kt
