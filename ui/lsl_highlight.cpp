#include "ui/lsl_highlight.h"

#include <string_view>

#include "core/markup_text.h"

namespace kt::ui {

namespace {

constexpr std::string_view kLineOpen = "<div class=\"script-highlight-line\">";
constexpr std::string_view kLineClose = "</div>";

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsWordStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsWordByte(unsigned char c) { return IsWordStart(c) || IsDigit(c); }

void AppendSpan(std::string& out, std::string_view cls, std::string_view text) {
    out += "<span class=\"";
    out += cls;
    out += "\">";
    AppendEscapedMarkup(text, false, out);
    out += "</span>";
}

// Bytes at which a comment, string, number, word or new line may begin.
bool StartsSomething(unsigned char c) {
    return c == '/' || c == '"' || c == '.' || c == '\n' || IsWordByte(c);
}

// End of the comment starting at p ("//" or "/*"), which the caller has checked.
size_t CommentEnd(std::string_view s, size_t p) {
    if (s[p + 1] == '/') {
        size_t nl = s.find('\n', p);
        return nl == std::string_view::npos ? s.size() : nl;
    }
    // The search starts after "/*" so that "/*/" does not close itself.
    size_t close = s.find("*/", p + 2);
    return close == std::string_view::npos ? s.size() : close + 2;
}

// End of the string literal whose opening quote is at p.
size_t StringEnd(std::string_view s, size_t p) {
    size_t i = p + 1;
    while (i < s.size()) {
        if (s[i] == '"') return i + 1;
        if (s[i] == '\\' && s.size() - i > 1)
            i += 2;
        else
            ++i;
    }
    return s.size();
}

// End of the number starting at p: a hexadecimal "0x" form, or digits and dots with an optional
// exponent marker, sign and exponent digits.
size_t NumberEnd(std::string_view s, size_t p) {
    const size_t n = s.size();
    if (s[p] == '0' && n - p > 1 && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
        size_t i = p + 2;
        while (i < n && IsHexDigit(static_cast<unsigned char>(s[i]))) ++i;
        return i;
    }
    size_t i = p;
    while (i < n && (IsDigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < n && IsDigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i;
}

// The class of a known word, looked up in the order that decides words defined twice.
const char* WordClass(const std::string& word, const ScriptSyntax& syntax) {
    if (syntax.controls.count(word)) return "tok-keyword";
    if (syntax.types.count(word)) return "tok-type";
    if (syntax.events.count(word)) return "tok-event";
    if (syntax.constants.count(word)) return "tok-const";
    if (syntax.functions.count(word)) return "tok-func";
    return nullptr;
}

}  // namespace

std::string HighlightLsl(const std::string& text, const ScriptSyntax& syntax) {
    const std::string_view s(text);
    const size_t n = s.size();
    std::string out;
    out.reserve(n + n / 4 + 32);
    out += kLineOpen;
    std::string word;
    size_t p = 0;
    while (p < n) {
        const unsigned char c = static_cast<unsigned char>(s[p]);
        size_t end = p;
        if (c == '/' && n - p > 1 && (s[p + 1] == '/' || s[p + 1] == '*')) {
            end = CommentEnd(s, p);
            AppendSpan(out, "tok-comment", s.substr(p, end - p));
        } else if (c == '"') {
            end = StringEnd(s, p);
            AppendSpan(out, "tok-string", s.substr(p, end - p));
        } else if (IsDigit(c) ||
                   (c == '.' && n - p > 1 && IsDigit(static_cast<unsigned char>(s[p + 1])))) {
            end = NumberEnd(s, p);
            AppendSpan(out, "tok-number", s.substr(p, end - p));
        } else if (IsWordStart(c)) {
            end = p + 1;
            while (end < n && IsWordByte(static_cast<unsigned char>(s[end]))) ++end;
            word.assign(s.data() + p, end - p);
            if (const char* cls = WordClass(word, syntax))
                AppendSpan(out, cls, word);
            else
                out += word;  // letters, digits and "_" need no escaping
        } else if (c == '\n') {
            end = p + 1;
            out += kLineClose;
            out += kLineOpen;
        } else {
            // Blanks, operators and other plain bytes are copied as one run up to the next byte
            // that may start a token or a line.
            end = p + 1;
            while (end < n && !StartsSomething(static_cast<unsigned char>(s[end]))) ++end;
            AppendEscapedMarkup(s.substr(p, end - p), false, out);
        }
        p = end;
    }
    out += kLineClose;
    return out;
}

}  // namespace kt::ui
