#include "core/markup_text.h"

namespace kt {

namespace {

std::string Escaped(std::string_view text, bool escapeQuote, size_t reserve) {
    std::string out;
    out.reserve(reserve);
    AppendEscapedMarkup(text, escapeQuote, out);
    return out;
}

}  // namespace

void AppendEscapedMarkup(std::string_view text, bool escapeQuote, std::string& out) {
    // Runs of bytes that need no escaping are appended whole.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                if (escapeQuote) entity = "&quot;";
                break;
            default:
                break;
        }
        if (!entity) continue;
        out.append(text.substr(start, i - start));
        out.append(entity);
        start = i + 1;
    }
    out.append(text.substr(start));
}

// Chat lines are mostly plain text: one tenth of extra room avoids regrowth for a few entities.
std::string EscapeChatHtml(std::string_view text) {
    return Escaped(text, true, text.size() + text.size() / 10);
}

std::string HtmlEscape(std::string_view text) { return Escaped(text, true, text.size()); }

std::string EscapeMarkupText(std::string_view text) { return Escaped(text, false, text.size()); }

// Script text holds more operators than chat does: one eighth of extra room.
std::string EscapeHtml(std::string_view text) {
    return Escaped(text, false, text.size() + text.size() / 8);
}

}  // namespace kt
