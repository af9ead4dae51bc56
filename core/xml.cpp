/*
 * Reads XML in one forward pass and converts character data to and from its escaped form.
 * XmlWalker does the scanning; XmlReader lends it the current position, takes the new one back and
 * has TreeBuilder turn the walker's callbacks into XmlNode objects. Entity decoding happens once
 * per element, after its text has been collected. The walker signals excessive depth with a flag,
 * which XmlReader turns into an exception.
 */
#include "core/xml.h"

#include <stdexcept>

#include "core/number_text.h"

namespace kt {

namespace {

// Lenient hexadecimal number as strtol reads it with base 16: white space, a sign, an optional 0x
// prefix, the longest run of digits. Only 1 to 127 matter to the caller, so large values saturate.
int64_t LenientHexToInt64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    int64_t value = 0;
    for (; i < text.size() && HexDigitValue(text[i]) >= 0; ++i) {
        // Growth stops at 2^40, so the product cannot overflow, while the remaining digits are
        // still consumed. A stopped value stays far above 127 and is refused by the caller.
        if (value < (int64_t{1} << 40)) value = value * 16 + HexDigitValue(text[i]);
    }
    return negative ? -value : value;
}

// The character an entity name stands for, or -1 when the sequence stays as written.
int EntityCharacter(std::string_view name, bool numericReferences) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    if (!numericReferences || name.empty() || name[0] != '#') return -1;
    int64_t value;
    if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) {
        // For "#x41" this reads "41", giving 65, the letter A. "#x" alone reads as 0 and falls to
        // the range check below.
        value = LenientHexToInt64(name.substr(2));
    } else {
        value = LenientToInt64(name.substr(1));
    }
    // Values up to 127 fit one byte that is also valid UTF-8; larger ones would need a multi-byte
    // sequence, which the single returned character cannot carry.
    if (value < 1 || value > 127) return -1;
    return static_cast<int>(value);
}

}  // namespace

bool IsXmlSpace(char c) { return IsAsciiSpace(c); }

// Requires `pos` to be on the '<', which is skipped unchecked. `name` is a view, so it lives only
// as long as the text behind it. For `<a b="1">` the name is "a" and `pos` ends just after the
// '>'; an unclosed head leaves `pos` at the end of the text.
XmlTagEnd ReadXmlTagHead(std::string_view text, size_t& pos, std::string_view& name) {
    size_t end = text.size();
    ++pos;  // '<'
    size_t nameStart = pos;
    while (pos < end && text[pos] != '>' && text[pos] != '/' && !IsXmlSpace(text[pos])) ++pos;
    name = text.substr(nameStart, pos - nameStart);
    while (pos < end && text[pos] != '>' && text[pos] != '/') ++pos;
    if (pos >= end) return XmlTagEnd::Unclosed;
    if (text[pos] == '/') {
        ++pos;
        if (pos < end && text[pos] == '>') ++pos;
        return XmlTagEnd::Empty;
    }
    ++pos;  // '>'
    return XmlTagEnd::Open;
}

XmlTagEnd ReadXmlTagHead(std::string_view text, size_t& pos, std::string& name) {
    std::string_view view;
    const XmlTagEnd tagEnd = ReadXmlTagHead(text, pos, view);
    name.assign(view);
    return tagEnd;
}

std::string_view TrimXmlText(std::string_view text) {
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && trimmed(text[first])) ++first;
    while (last > first && trimmed(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The pointer refers into `children` and goes stale when that vector changes or the node is moved
// or destroyed.
const XmlNode* XmlNode::FindChild(std::string_view childName) const {
    for (const XmlNode& child : children) {
        if (child.name == childName) return &child;
    }
    return nullptr;
}

std::string XmlNode::TrimmedText() const { return std::string(TrimXmlText(text)); }

namespace {

// Builds XmlReader's tree: each element becomes a node appended to its parent once it ends.
struct TreeBuilder {
    using Scope = XmlNode;

    XmlNode Open(XmlNode&, std::string_view name) {
        XmlNode node;
        node.name.assign(name);
        return node;
    }
    bool KeepsText(const XmlNode&) const { return true; }
    // Runs after the child's own children were closed, so the subtree moved into the parent is
    // complete.
    void Close(XmlNode& parent, XmlNode& child, std::string&& text) {
        child.text = std::move(text);
        parent.children.push_back(std::move(child));
    }
};

}  // namespace

XmlNode XmlReader::ParseDocument() {
    XmlWalker walker(text);
    walker.pos = pos;
    walker.SkipDeclaration();
    // The position must be stored back before ParseElement, which starts a new walker from it.
    pos = walker.pos;
    XmlNode root;
    if (!ParseElement(root)) throw std::runtime_error("XML: no root element found");
    return root;
}

bool XmlReader::ParseElement(XmlNode& node) {
    XmlWalker walker(text);
    walker.pos = pos;
    TreeBuilder builder;
    // The walker only adds elements to a parent, so a temporary one receives the result. Success
    // means exactly one child was closed into it, which makes front() valid below; on failure
    // `node` is left untouched.
    XmlNode holder;
    const bool found = walker.Element(builder, holder, 0);
    pos = walker.pos;
    if (walker.tooDeep) throw std::runtime_error("XML: elements nested deeper than 256 levels");
    if (found) node = std::move(holder.children.front());
    return found;
}

void XmlReader::SkipMisc() {
    XmlWalker walker(text);
    walker.pos = pos;
    walker.SkipMisc();
    pos = walker.pos;
}

void XmlWalker::SkipDeclaration() {
    SkipSpace();
    if (LookingAt("<?xml")) SkipPast("?>", pos);
}

void XmlWalker::SkipMisc() {
    for (;;) {
        // Repeats until a round moves nothing, since white space, comments and DOCTYPE
        // declarations may follow one another in any order.
        size_t before = pos;
        SkipSpace();
        if (LookingAt("<!--")) {
            SkipPast("-->", pos);
        } else if (LookingAt("<!DOCTYPE")) {
            SkipPast(">", pos);
        }
        if (pos == before) return;
    }
}

void XmlWalker::SkipSpace() {
    while (pos < end && IsXmlSpace(text[pos])) ++pos;
}

void XmlWalker::SkipPast(std::string_view marker, size_t from) {
    size_t found = text.find(marker, from);
    // A missing marker uses up the input, so an unterminated comment ends the read instead of
    // looping on the same spot.
    pos = found == std::string_view::npos ? end : found + marker.size();
}

std::string DecodeXmlEntities(std::string_view raw, bool numericReferences) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    // The next ';' at or after the current '&', found once and reused until passed, so a text full
    // of ampersands without semicolons is still read in one pass.
    size_t semi = raw.find(';');
    while (i < raw.size()) {
        char c = raw[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Searches again only when the known ';' lies behind. In "a & b &lt;" the first '&' finds
        // the ';' at 9, fails on the name " b &lt", and the second '&' reuses that ';' to read
        // "lt".
        if (semi != std::string_view::npos && semi < i) semi = raw.find(';', i);
        if (semi != std::string_view::npos) {
            int decoded = EntityCharacter(raw.substr(i + 1, semi - i - 1), numericReferences);
            if (decoded >= 0) {
                out.push_back(static_cast<char>(decoded));
                // Continues after the ';', so a decoded '&' is never decoded again: "&amp;lt;"
                // gives "&lt;".
                i = semi + 1;
                continue;
            }
        }
        // Only the '&' is copied here; the characters after it go through the loop normally and
        // may hold a real entity.
        out.push_back('&');
        ++i;
    }
    return out;
}

std::string DecodeXmlText(std::string&& raw) {
    // Without an '&' nothing can change, so the caller's buffer is handed on instead of copied.
    if (raw.find('&') == std::string::npos) return std::move(raw);
    return DecodeXmlEntities(std::string_view(raw));
}

// Appends to what `out` already holds. `text` must not view `out`, because growing the string may
// move its storage. DecodeXmlEntities reverses the result.
void EscapeXmlText(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
}

std::string EscapedXmlText(std::string_view text) {
    std::string out;
    EscapeXmlText(text, out);
    return out;
}

}  // namespace kt
