/*
 * Turns markup text into elements and, for whole documents, gathers the title and style sheets
 * from the head. A Reader walks the text with one position and hands out text runs, tags and raw
 * content; a Builder keeps the stack of open elements and appends to its top. The parse functions
 * loop over both: read text, read a tag, pass it to FeedTag, which takes raw content from the
 * Reader before the Builder opens the element. Errors are logged and parsing goes on, except at
 * the depth limit. Finish must run last, since it flushes held text and closes what is still open.
 */
#include "rml/markup.h"

#include "rml/form_controls.h"

#include "rml/string_utilities.h"
#include "rml/system_interface.h"

namespace Rml {
namespace {

// Compares ASCII ranges directly, so a byte of a multi-byte UTF-8 character ends a tag name.
bool IsTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// Expects a lower-case name, which ReadTag supplies. Builder::Open does not push these on its
// stack, so they need no closing tag.
bool IsVoid(const String& tag) {
    static const char* const tags[] = {"br", "img", "input", "link", "hr", "meta", "col", "source"};
    for (const char* t : tags)
        if (tag == t) return true;
    return false;
}

bool IsRawText(const String& tag) { return tag == "style" || tag == "script" || tag == "textarea"; }

// ReadTag sets these flags to true but does not clear them or the attribute list, so it has to be
// given a fresh Tag.
struct Tag {
    String name;
    std::vector<std::pair<String, String>> attributes;
    bool closing = false;
    bool self_closing = false;
};

// Reads the document one token at a time; every position check is against the end.
class Reader {
public:
    Reader(const String& text, const String& source) : s_(text), source_(source) {}

    bool AtEnd() const { return pos_ >= s_.size(); }
    bool HadError() const { return error_; }

    // The flag stays set for the Reader's life and decides the result of ParseMarkupFragment.
    // Reading does not stop here.
    void Error(const String& what) {
        error_ = true;
        Log::Message(Log::LT_ERROR, source_ + ": " + what);
    }

    // Text up to the next '<' (entities decoded).
    String ReadText() {
        // At a '<' this gives an empty string and leaves the position alone. Entities are decoded
        // after the split, so an encoded '<' cannot start a tag.
        const std::size_t end = s_.find('<', pos_);
        const std::size_t stop = end == String::npos ? s_.size() : end;
        String text = DecodeEntities(s_.substr(pos_, stop - pos_));
        pos_ = stop;
        return text;
    }

    // At a '<': skips comments, declarations and processing instructions (returning false with
    // no tag), or reads a tag. On malformed input logs, consumes the '<' as text and returns
    // false with `as_text` set.
    bool ReadTag(Tag& tag, bool& as_text) {
        as_text = false;
        // The longer openings are tested first: comments and CDATA sections also begin with "<!",
        // where the search for the first '>' could stop inside them.
        if (s_.compare(pos_, 4, "<!--") == 0) {
            const std::size_t end = s_.find("-->", pos_ + 4);
            if (end == String::npos) {
                Error("unterminated comment");
                pos_ = s_.size();
            } else {
                pos_ = end + 3;
            }
            return false;
        }
        if (s_.compare(pos_, 9, "<![CDATA[") == 0) {
            // The content is kept undecoded until TakeCData collects it. A section without an end
            // takes the rest of the text, and no error is logged.
            const std::size_t end = s_.find("]]>", pos_ + 9);
            const std::size_t stop = end == String::npos ? s_.size() : end;
            cdata_ = s_.substr(pos_ + 9, stop - pos_ - 9);
            pos_ = end == String::npos ? s_.size() : end + 3;
            return false;
        }
        if (s_.compare(pos_, 2, "<?") == 0 || s_.compare(pos_, 2, "<!") == 0) {
            const std::size_t end = s_.find('>', pos_);
            pos_ = end == String::npos ? s_.size() : end + 1;
            return false;
        }
        std::size_t i = pos_ + 1;
        if (i < s_.size() && s_[i] == '/') {
            tag.closing = true;
            ++i;
        }
        const std::size_t name_start = i;
        while (i < s_.size() && IsTagChar(s_[i])) ++i;
        // Moves just past the '<', so what follows is read as text: "a < b" yields "a ", "<" and "
        // b", which the Builder joins into one node.
        if (i == name_start) {
            Error("stray '<' read as text");
            as_text = true;
            ++pos_;
            return false;
        }
        tag.name = ToLower(s_.substr(name_start, i - name_start));
        // Each turn returns or moves at least one character on, which keeps the loop finite on
        // malformed tags.
        for (;;) {
            while (i < s_.size() && IsSpace(s_[i])) ++i;
            if (i >= s_.size()) {
                Error("unterminated tag <" + tag.name + ">");
                pos_ = s_.size();
                return false;
            }
            if (s_[i] == '>') {
                pos_ = i + 1;
                return true;
            }
            if (s_[i] == '/') {
                // A slash without a '>' after it is skipped, so <a / b> reads like <a b>.
                if (s_.size() - i < 2 || s_[i + 1] != '>') {
                    ++i;
                    continue;
                }
                tag.self_closing = true;
                pos_ = i + 2;
                return true;
            }
            const std::size_t attr_start = i;
            while (i < s_.size() && !IsSpace(s_[i]) && s_[i] != '=' && s_[i] != '>' && s_[i] != '/')
                ++i;
            // Only a '=' with no name before it gets here, as the other stop characters were
            // handled above. Without the step forward the loop would stay on it.
            if (i == attr_start) {
                Error("bad attribute in <" + tag.name + ">");
                ++i;
                continue;
            }
            String name = s_.substr(attr_start, i - attr_start);
            while (i < s_.size() && IsSpace(s_[i])) ++i;
            // Stays empty for an attribute without '='. The name is stored as written, unlike the
            // tag name, which is lower-cased.
            String value;
            if (i < s_.size() && s_[i] == '=') {
                ++i;
                while (i < s_.size() && IsSpace(s_[i])) ++i;
                if (i < s_.size() && (s_[i] == '"' || s_[i] == '\'')) {
                    const char quote = s_[i];
                    const std::size_t end = s_.find(quote, i + 1);
                    if (end == String::npos) {
                        Error("unterminated attribute value in <" + tag.name + ">");
                        pos_ = s_.size();
                        return false;
                    }
                    value = s_.substr(i + 1, end - i - 1);
                    i = end + 1;
                } else {
                    // An unquoted value ends at whitespace or '>', so slashes belong to it:
                    // href=a/b gives "a/b".
                    const std::size_t vs = i;
                    while (i < s_.size() && !IsSpace(s_[i]) && s_[i] != '>') ++i;
                    value = s_.substr(vs, i - vs);
                }
            }
            // Decoding comes after the end of the value was found, so an encoded quote cannot end
            // it early.
            tag.attributes.emplace_back(std::move(name), DecodeEntities(value));
        }
    }

    // Raw text up to the closing tag of `name` (case-insensitive); the closing tag is consumed.
    String ReadRaw(const String& name) {
        std::size_t at = String::npos;
        // Other closing tags are passed over: for "style" in "a</b>c</style>" the "</" at offset 1
        // fails the comparison and the one at 6 matches, giving "a</b>c".
        for (std::size_t i = s_.find("</", pos_); i != String::npos; i = s_.find("</", i + 2)) {
            if (name.size() <= s_.size() - i - 2 &&
                ToLower(s_.substr(i + 2, name.size())) == name) {
                at = i - pos_;
                break;
            }
        }
        if (at == String::npos) {
            Error("missing </" + name + ">");
            String rest = s_.substr(pos_);
            pos_ = s_.size();
            return rest;
        }
        String raw = s_.substr(pos_, at);
        const std::size_t gt = s_.find('>', pos_ + at);
        pos_ = gt == String::npos ? s_.size() : gt + 1;
        return raw;
    }

    // The swap leaves the member empty, so a comment read later does not deliver the same section
    // again.
    String TakeCData() {
        String c;
        c.swap(cdata_);
        return c;
    }

private:
    // Both are references, so the text and the source name have to outlive the Reader.
    const String& s_;
    const String& source_;
    std::size_t pos_ = 0;
    bool error_ = false;
    String cdata_;
};

// Builds elements under a stack of open ones.
class Builder {
public:
    Builder(Reader& reader, Element* root) : reader_(reader) { stack_.push_back(root); }

    // Text is gathered until the next tag, so that many small pieces make one node cheaply.
    void Text(const String& text) { pending_ += text; }

    // Has to run before the top of the stack changes or gains another child; otherwise the held
    // text would land in the wrong place.
    void FlushText() {
        if (pending_.empty()) return;
        stack_.back()->AppendChild(std::make_unique<ElementText>(pending_));
        pending_.clear();
    }

    // Returns false when the depth limit stops the build.
    bool Open(const Tag& tag, const String* raw_text) {
        FlushText();
        // The stack counts the root too: with a limit of 200, a size of 201 means 200 open
        // elements, and the next one is refused.
        if (static_cast<int>(stack_.size()) > kMaxMarkupDepth) {
            reader_.Error("markup nested deeper than " + std::to_string(kMaxMarkupDepth) +
                          " elements");
            return false;
        }
        ElementPtr owned = CreateElement(tag.name);
        for (const auto& [name, value] : tag.attributes) owned->SetAttribute(name, value);
        Element* element = stack_.back()->AppendChild(std::move(owned));
        if (raw_text) {
            if (tag.name == "textarea") {
                String text = *raw_text;
                // One newline right after the opening tag is dropped before decoding. The text
                // becomes the control's value, not a child node; the cast relies on CreateElement
                // making a form control for this name.
                if (!text.empty() && text[0] == '\n') text.erase(0, 1);
                static_cast<ElementFormControl*>(element)->SetValue(DecodeEntities(text));
            } else if (!raw_text->empty()) {
                element->AppendChild(std::make_unique<ElementText>(*raw_text));
            }
            // Raw and void elements do not enter the stack, where Close and Finish would make this
            // call, so it is made here.
            element->OnChildrenParsed();
            return true;
        }
        if (tag.self_closing || IsVoid(tag.name)) {
            element->OnChildrenParsed();
            return true;
        }
        stack_.push_back(element);
        return true;
    }

    void Close(const String& name) {
        FlushText();
        // Searches from the top and stops above index 0, so a closing tag cannot pop the root. For
        // <div><p></div> the p is closed first, with an error, and then the div.
        for (std::size_t i = stack_.size(); i-- > 1;) {
            if (stack_[i]->GetTagName() == name) {
                while (stack_.size() > i) {
                    if (stack_.size() - 1 != i)
                        reader_.Error("<" + stack_.back()->GetTagName() + "> closed by </" + name +
                                      ">");
                    stack_.back()->OnChildrenParsed();
                    stack_.pop_back();
                }
                return;
            }
        }
        // No open element matches and the tag is dropped. Void names pass silently, since </br>
        // has nothing on the stack to close.
        if (!IsVoid(name)) reader_.Error("unexpected </" + name + ">");
    }

    void Finish() {
        FlushText();
        // One error is logged however many elements are open, naming the innermost.
        if (stack_.size() > 1) reader_.Error("<" + stack_.back()->GetTagName() + "> not closed");
        while (stack_.size() > 1) {
            stack_.back()->OnChildrenParsed();
            stack_.pop_back();
        }
    }

    std::size_t Depth() const { return stack_.size(); }
    Element* Top() const { return stack_.back(); }

private:
    Reader& reader_;
    std::vector<Element*> stack_;
    String pending_;
};

// Closes or opens one tag of body content, reading a raw-text element's content whole. False
// when the builder stops taking elements.
bool FeedTag(Reader& reader, Builder& builder, const Tag& tag) {
    if (tag.closing) {
        builder.Close(tag.name);
        return true;
    }
    String raw;
    const bool is_raw = IsRawText(tag.name) && !tag.self_closing;
    if (is_raw) raw = reader.ReadRaw(tag.name);
    // Null tells Open that the element is not raw; a pointer to an empty string means raw with no
    // content.
    return builder.Open(tag, is_raw ? &raw : nullptr);
}

}  // namespace

bool ParseMarkupFragment(const String& rml, Element* parent, const String& source) {
    Reader reader(rml, source);
    Builder builder(reader, parent);
    while (!reader.AtEnd()) {
        builder.Text(reader.ReadText());
        if (reader.AtEnd()) break;
        Tag tag;
        bool as_text = false;
        if (!reader.ReadTag(tag, as_text)) {
            if (as_text) builder.Text("<");
            builder.Text(reader.TakeCData());
            continue;
        }
        // After the depth limit, Finish still closes the open elements, so what was built gets its
        // OnChildrenParsed calls.
        if (!FeedTag(reader, builder, tag)) break;
    }
    builder.Finish();
    return !reader.HadError();
}

bool ParseDocumentMarkup(const String& rml, const String& source, Element* body,
                         DocumentHead& head) {
    Reader reader(rml, source);
    Builder builder(reader, body);
    // These flags route the text: to the builder, to the title, or nowhere. seen_body stays set
    // after </body>, which is how a second body is recognised.
    bool in_body = false;
    bool seen_body = false;
    bool in_title = false;
    while (!reader.AtEnd()) {
        const String text = reader.ReadText();
        if (in_body)
            builder.Text(text);
        else if (in_title)
            head.title += text;
        if (reader.AtEnd()) break;
        Tag tag;
        bool as_text = false;
        if (!reader.ReadTag(tag, as_text)) {
            if (in_body) {
                if (as_text) builder.Text("<");
                builder.Text(reader.TakeCData());
            }
            continue;
        }
        if (!in_body) {
            if (tag.name == "body" && !tag.closing) {
                if (seen_body) {
                    reader.Error("second <body> ignored");
                    continue;
                }
                seen_body = true;
                // The body tag makes no element of its own: its attributes go on the element
                // passed in, and a self-closing one leaves the reader outside the body.
                for (const auto& [name, value] : tag.attributes) body->SetAttribute(name, value);
                in_body = !tag.self_closing;
            } else if (tag.name == "title") {
                in_title = !tag.closing && !tag.self_closing;
            } else if (tag.name == "link" && !tag.closing) {
                String type, href;
                for (const auto& [name, value] : tag.attributes) {
                    if (name == "type") type = value;
                    if (name == "href") href = value;
                }
                if (type == "text/rcss" && !href.empty()) head.sheets.push_back({true, href});
            } else if (tag.name == "style" && !tag.closing && !tag.self_closing) {
                head.sheets.push_back({false, reader.ReadRaw("style")});
            }
            continue;
        }
        if (tag.closing && tag.name == "body") {
            // Closes whatever is open before leaving the body. The call after the loop then finds
            // just the root on the stack and does nothing more.
            builder.Finish();
            in_body = false;
            continue;
        }
        if (!FeedTag(reader, builder, tag)) break;
    }
    builder.Finish();
    // Unlike in ParseMarkupFragment, errors inside the body are logged but do not change the
    // result.
    if (!seen_body) {
        reader.Error("document has no <body>");
        return false;
    }
    return true;
}

}  // namespace Rml
