#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt {

// One element of a small XML tree. Attributes, comments, the XML declaration and DOCTYPE
// declarations are not kept.
struct XmlNode {
    std::string name;               // as written, up to the first blank, '/' or '>'
    std::string text;               // own character data and CDATA, joined, entity-decoded once
    std::vector<XmlNode> children;  // child elements in document order

    // First child whose name equals `childName` exactly, or null.
    const XmlNode* FindChild(std::string_view childName) const;
    // `text` without leading and trailing blank, tab, CR and LF.
    std::string TrimmedText() const;
};

// Elements nested deeper than this make a parse fail instead of exhausting the stack.
constexpr int kXmlMaxDepth = 256;

// A forgiving XML reader: unclosed elements end at the end of the input, closing names are not
// compared, unknown entities stay as written. Its failures are thrown as std::runtime_error and
// caught by its callers inside this library (ParseXmlRpcResponse); none reaches other folders.
// It builds its tree with XmlWalker.
class XmlReader {
public:
    static constexpr int kMaxDepth = kXmlMaxDepth;

    explicit XmlReader(std::string_view input) : text(input), pos(0), end(input.size()) {}

    // The root element; throws "XML: no root element found" when the text holds none, and
    // "XML: elements nested deeper than 256 levels" for over-deep input.
    XmlNode ParseDocument();
    // Reads the next element into `node`; false when the next significant character is not '<'
    // or the input is used up.
    bool ParseElement(XmlNode& node);
    // Moves past white space, comments and DOCTYPE declarations.
    void SkipMisc();

    std::string_view text;  // not owned
    size_t pos;             // next character to read
    size_t end;             // length of the input
};

// Reads elements exactly as XmlReader does (tag heads, comments, CDATA sections, DOCTYPE
// declarations, entity decoding, the depth limit) but hands them to a handler instead of
// building a tree, so that a reader of one vocabulary keeps only what it needs. The handler
// provides a `Scope` type (what it keeps of one open element) and:
//   Scope Open(Scope& parent, std::string_view name);        a child element's head was read
//   bool KeepsText(const Scope& scope) const;                 whether its character data counts
//   void Close(Scope& parent, Scope& child, std::string&& text);  the child ended; `text` is
//                                                             its decoded data, empty when not kept
class XmlWalker {
public:
    explicit XmlWalker(std::string_view input) : text(input), pos(0), end(input.size()) {}

    // Moves past white space and an XML declaration (the rest of the prolog is left to Element).
    void SkipDeclaration();
    // Moves past white space, comments and DOCTYPE declarations.
    void SkipMisc();
    // Reads the next element as a child of `parent`, `depth` levels below the document. False
    // when the next significant character is not '<', the input is used up, or the element is
    // nested deeper than kXmlMaxDepth (then `tooDeep` is set and the whole read must fail).
    template <typename Handler>
    bool Element(Handler& handler, typename Handler::Scope& parent, int depth);

    std::string_view text;  // not owned
    size_t pos;             // next character to read
    size_t end;             // length of the input
    bool tooDeep = false;

private:
    void SkipSpace();
    // Moves past the next occurrence of `marker` searched from `from`, or to the end.
    void SkipPast(std::string_view marker, size_t from);
    bool LookingAt(std::string_view prefix) const {
        return prefix.size() <= end - pos && text.substr(pos, prefix.size()) == prefix;
    }
};

// Blank, tab, LF, VT, FF and CR: the white space of both XML readers.
bool IsXmlSpace(char c);

// How the head of a tag ended.
enum class XmlTagEnd { Open, Empty, Unclosed };

// Reads a tag head whose '<' is at `pos`, the same way in both XML readers: the name runs to the
// first '>', '/' or white space; attributes up to the next '>' or '/' are dropped; "/>" (or a '/'
// alone) makes an empty element. `pos` ends after the head.
XmlTagEnd ReadXmlTagHead(std::string_view text, size_t& pos, std::string& name);
// The same, with the name pointing into `text`.
XmlTagEnd ReadXmlTagHead(std::string_view text, size_t& pos, std::string_view& name);

// `text` without leading and trailing blank, tab, CR and LF.
std::string_view TrimXmlText(std::string_view text);

// Decodes the five named entities and, when `numericReferences` is set, character references
// (&#65; &#x41;) of the values 1 to 127; every other '&' sequence stays as written.
std::string DecodeXmlEntities(std::string_view raw, bool numericReferences = true);
// DecodeXmlEntities with numeric references for text that may be taken over whole: kept as it is
// when it holds no '&'.
std::string DecodeXmlText(std::string&& raw);

// Appends `text` with '"', '&', '\'', '<' and '>' escaped; every other byte unchanged.
void EscapeXmlText(std::string_view text, std::string& out);
// The same, returned as a new string.
std::string EscapedXmlText(std::string_view text);

template <typename Handler>
bool XmlWalker::Element(Handler& handler, typename Handler::Scope& parent, int depth) {
    SkipMisc();
    if (pos >= end || text[pos] != '<') return false;
    if (depth >= kXmlMaxDepth) {
        tooDeep = true;
        return false;
    }
    std::string_view name;
    const XmlTagEnd tagEnd = ReadXmlTagHead(text, pos, name);
    typename Handler::Scope scope = handler.Open(parent, name);
    if (tagEnd != XmlTagEnd::Open) {
        handler.Close(parent, scope, std::string());
        return true;
    }
    const bool keepText = handler.KeepsText(scope);
    std::string raw;
    while (pos < end) {
        if (LookingAt("<![CDATA[")) {
            const size_t close = text.find("]]>", pos + 9);
            if (close == std::string_view::npos) {
                pos = end;
                break;
            }
            if (keepText) raw.append(text.substr(pos + 9, close - (pos + 9)));
            pos = close + 3;
        } else if (LookingAt("<!--")) {
            SkipPast("-->", pos);
        } else if (LookingAt("</")) {
            SkipPast(">", pos);
            break;
        } else if (text[pos] == '<') {
            if (!Element(handler, scope, depth + 1)) break;
        } else {
            size_t next = text.find('<', pos);
            if (next == std::string_view::npos) next = end;
            if (keepText) raw.append(text.substr(pos, next - pos));
            pos = next;
        }
    }
    if (tooDeep) return false;
    handler.Close(parent, scope, keepText ? DecodeXmlText(std::move(raw)) : std::string());
    return true;
}

}  // namespace kt
