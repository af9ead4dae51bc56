#include "ui/lsl_highlight.h"

#include <algorithm>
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

// Writes the markup of the tokens and plain bytes of `s` from `p`, which starts a line element,
// into `out`. At each newline outside a comment or string the line element ends: `lineEnd` is
// called with the start of the next one and returns whether to go on. Returns where the scan
// stopped: after that newline, or at the end of the text. The scan carries nothing from one line
// element to the next, so a line element's markup depends only on the text from its start.
template <typename LineEnd>
size_t ScanLsl(std::string_view s, size_t p, const ScriptSyntax& syntax, std::string& out,
               LineEnd lineEnd) {
    const size_t n = s.size();
    std::string word;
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
            if (!lineEnd(p + 1)) return p + 1;
            end = p + 1;
        } else {
            // Blanks, operators and other plain bytes are copied as one run up to the next byte
            // that may start a token or a line.
            end = p + 1;
            while (end < n && !StartsSomething(static_cast<unsigned char>(s[end]))) ++end;
            AppendEscapedMarkup(s.substr(p, end - p), false, out);
        }
        p = end;
    }
    return n;
}

}  // namespace

std::string HighlightLsl(const std::string& text, const ScriptSyntax& syntax,
                         std::vector<size_t>* lineStarts) {
    const size_t n = text.size();
    std::string out;
    out.reserve(n + n / 4 + 32);
    if (lineStarts) lineStarts->assign(1, 0);
    out += kLineOpen;
    ScanLsl(text, 0, syntax, out, [&](size_t next) {
        out += kLineClose;
        out += kLineOpen;
        if (lineStarts) lineStarts->push_back(next);
        return true;
    });
    out += kLineClose;
    return out;
}

LslHighlightChange UpdateLslHighlight(std::string_view oldText, std::string_view newText,
                                      const ScriptSyntax& syntax, std::vector<size_t>& lineStarts) {
    // The edit: what lies between the longest common start and the longest common end.
    const size_t shorter = std::min(oldText.size(), newText.size());
    size_t prefix = 0;
    while (prefix < shorter && oldText[prefix] == newText[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < shorter - prefix &&
           oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
        ++suffix;
    const size_t unchangedFrom = newText.size() - suffix;  // in the new text

    if (lineStarts.empty() || lineStarts.front() != 0) lineStarts.assign(1, 0);
    // Line elements that end before the edit keep their markup: their scan never looked past the
    // newline that ends them.
    const size_t first =
        static_cast<size_t>(std::upper_bound(lineStarts.begin(), lineStarts.end(), prefix) -
                            lineStarts.begin()) -
        1;
    LslHighlightChange change;
    change.first = first;
    std::vector<size_t> starts{lineStarts[first]};
    size_t resume = lineStarts.size();  // the old line element the new ones join up with
    change.markup += kLineOpen;
    ScanLsl(newText, lineStarts[first], syntax, change.markup, [&](size_t next) {
        change.markup += kLineClose;
        // Past the edit, a line element that starts where an old one started (moved by the
        // edit) reads the same text from there on: the old elements from it on stay.
        if (next >= unchangedFrom) {
            const size_t oldStart = next - newText.size() + oldText.size();
            auto at = std::lower_bound(lineStarts.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                       lineStarts.end(), oldStart);
            if (at != lineStarts.end() && *at == oldStart) {
                resume = static_cast<size_t>(at - lineStarts.begin());
                return false;
            }
        }
        change.markup += kLineOpen;
        starts.push_back(next);
        return true;
    });
    if (resume == lineStarts.size()) change.markup += kLineClose;
    change.removed = resume - first;
    change.added = starts.size();
    // The line starts from the edit on: the new ones, then the old ones that stay, moved.
    std::vector<size_t> after;
    after.reserve(lineStarts.size() - resume);
    for (size_t i = resume; i < lineStarts.size(); ++i)
        after.push_back(lineStarts[i] - oldText.size() + newText.size());
    lineStarts.resize(first);
    lineStarts.insert(lineStarts.end(), starts.begin(), starts.end());
    lineStarts.insert(lineStarts.end(), after.begin(), after.end());
    return change;
}

}  // namespace kt::ui
