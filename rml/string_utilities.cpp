/*
 * Byte-level helpers for UTF-8 text: ASCII case and white space, splitting, stepping by code point
 * and decoding entities. NextCodePoint is the decoder that NextBoundary and CountCodePoints step
 * with, while PreviousBoundary walks back over continuation bytes on its own. AppendUtf8 is the
 * encoder, which DecodeEntities uses for numeric references. Positions are byte offsets, and no
 * function keeps state between calls.
 */
#include "rml/string_utilities.h"

#include <charconv>

namespace Rml {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

String ToLower(String text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

String Trim(const String& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Searching backwards from offset 0 can match only at offset 0, so the rest of the text is not
// scanned.
bool StartsWith(const String& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one empty part.
std::vector<String> Split(const String& text, char separator) {
    std::vector<String> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == String::npos ? String::npos : at - start));
        if (at == String::npos) break;
        start = at + 1;
    }
    return parts;
}

// Quotes and parentheses stay in the parts, which are not trimmed. A blank last part is dropped,
// so "a;b; " gives two parts, but blank ones before it are kept. An unclosed quote or parenthesis
// runs to the end of the text.
std::vector<String> SplitOutsideQuotes(const String& text, char separator) {
    std::vector<String> parts;
    String current;
    char quote = 0;
    int depth = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == separator && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!Trim(current).empty()) parts.push_back(current);
    return parts;
}

// Runs of white space count as one separator and no part is empty. Quotes have no meaning here,
// only parentheses hold a value together.
std::vector<String> SplitValues(const String& text) {
    std::vector<String> parts;
    String current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (IsSpace(c) && depth == 0) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// `pos` must be below text.size(). The high bits of the lead byte tell how many continuation bytes
// follow, and its low bits start the code point.
char32_t NextCodePoint(const String& text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char c = s[pos];
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++pos;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // n - pos - 1 is the number of bytes after the lead, so a sequence cut off by the end of the
    // text is never read past it.
    if (static_cast<std::size_t>(extra) > n - pos - 1) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((s[pos + i] & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (s[pos + i] & 0x3F);
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void AppendUtf8(String& out, char32_t cp) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t PreviousBoundary(const String& text, std::size_t pos) {
    if (pos == 0) return 0;
    if (pos > text.size()) return text.size();
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

std::size_t NextBoundary(const String& text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    NextCodePoint(text, pos);
    return pos;
}

// A code point counts when it starts before `end`, even if its bytes reach beyond it.
std::size_t CountCodePoints(const String& text, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    while (begin < end && begin < text.size()) {
        NextCodePoint(text, begin);
        ++count;
    }
    return count;
}

String DecodeEntities(const String& text) {
    if (text.find('&') == String::npos) return text;
    String out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t semi = text.find(';', i);
        // A reference name may have at most 11 characters; with a longer one, or no semicolon, the
        // ampersand is plain text.
        if (semi == String::npos || semi - i > 12) {
            out += text[i++];
            continue;
        }
        const String name = text.substr(i + 1, semi - i - 1);
        bool done = true;
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name == "nbsp")
            AppendUtf8(out, 0xA0);
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const char* b = name.data() + (hex ? 2 : 1);
            const char* e = name.data() + name.size();
            std::uint32_t cp = 0;
            auto r = std::from_chars(b, e, cp, hex ? 16 : 10);
            // The digits must fill the whole name and zero is refused, so no NUL character gets
            // into the text.
            if (r.ec == std::errc() && r.ptr == e && b != e && cp != 0)
                AppendUtf8(out, cp);
            else
                done = false;
        } else {
            done = false;
        }
        if (done) {
            i = semi + 1;
        } else {
            // Only the ampersand is copied and scanning goes on right behind it, so "&a&lt;" still
            // becomes "&a<".
            out += text[i++];
        }
    }
    return out;
}

}  // namespace Rml
