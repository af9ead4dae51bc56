#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// A forgiving XML reader: unclosed elements end at the end of the input, closing names are not
// compared, unknown entities stay as written. Its failures are thrown as std::runtime_error and
// caught by its callers inside this library (ParseXmlRpcResponse); none reaches other folders.
class XmlReader {
public:
    // Elements nested deeper than this make the parse fail instead of exhausting the stack.
    static constexpr int kMaxDepth = 256;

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

private:
    bool ParseElementAt(XmlNode& node, int depth);
    void SkipSpace();
    // Moves past the next occurrence of `marker` searched from `from`, or to the end.
    void SkipPast(std::string_view marker, size_t from);
    bool LookingAt(std::string_view prefix) const;
};

// Blank, tab, LF, VT, FF and CR: the white space of both XML readers.
bool IsXmlSpace(char c);

// How the head of a tag ended.
enum class XmlTagEnd { Open, Empty, Unclosed };

// Reads a tag head whose '<' is at `pos`, the same way in both XML readers: the name runs to the
// first '>', '/' or white space; attributes up to the next '>' or '/' are dropped; "/>" (or a '/'
// alone) makes an empty element. `pos` ends after the head.
XmlTagEnd ReadXmlTagHead(std::string_view text, size_t& pos, std::string& name);

// Decodes the five named entities and, when `numericReferences` is set, character references
// (&#65; &#x41;) of the values 1 to 127; every other '&' sequence stays as written.
std::string DecodeXmlEntities(std::string_view raw, bool numericReferences = true);

// Appends `text` with '"', '&', '\'', '<' and '>' escaped; every other byte unchanged.
void EscapeXmlText(std::string_view text, std::string& out);

}  // namespace kt
