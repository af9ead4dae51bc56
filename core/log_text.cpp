/*
 * Cleans outside text for logging: URLs first lose their user information, then take the same
 * cut-and-blank path as other text.
 */
#include "core/log_text.h"

#include "core/utf8_text.h"

namespace kt {

std::string SanitizeLogText(std::string_view text) {
    std::string out(TruncateUtf8(text, kMaxLogTextBytes));
    // Blanking swaps one byte for one, so the length set by the cut still holds.
    BlankControlBytes(out, false);
    return out;
}

std::string UrlForLog(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const size_t authority = scheme + 3;
        const size_t end = url.find_first_of("/?#", authority);
        const std::string_view host =
            url.substr(authority, end == std::string_view::npos ? url.npos : end - authority);
        const size_t at = host.rfind('@');
        if (at != std::string_view::npos) {
            std::string stripped(url.substr(0, authority));
            stripped.append(url.substr(authority + at + 1));
            return SanitizeLogText(stripped);
        }
    }
    return SanitizeLogText(url);
}

void BlankControlBytes(std::string& text, bool keepTab) {
    for (char& c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would otherwise compare as negative and
        // be blanked.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(keepTab && c == '\t')) || byte == 0x7f) c = ' ';
    }
}

}  // namespace kt
