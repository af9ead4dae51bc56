/*
 * Reads LLSD documents, in XML and in the binary form, into LlsdValue trees, and holds the typed
 * access to them, a small XML writer and Base64. There are two XML routes: ParseLlsdXml streams
 * the text straight into values, while LlsdXmlReader builds an XmlNode tree for
 * ParseLlsdXmlStringMap and LlsdFromXml; both must agree on nesting, repeated keys and text. The
 * binary reader moves a cursor through the buffer and checks how many bytes are left before it
 * takes them. Each route recurses with a depth count. LlsdValue maps are filled as the members
 * come and put in order once at the end, if needed.
 */
#include "core/llsd.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "core/number_text.h"
#include "core/uuid.h"

namespace kt {

namespace {

// Limits the room set aside in advance, not the count itself; a longer array or map grows as its
// elements are read.
constexpr size_t kMaxArrayReserve = 4096;
// One marker, four length bytes and one value byte, for a member with an empty key: 60 bytes left
// give room for ten members at most.
constexpr size_t kMinMapMemberBytes = 6;

// Must give the same result as LlsdXmlStream for the same element. A name it does not know, or a
// node nested past the limit, gives a default value and no error.
LlsdValue LlsdFromXmlAt(const XmlNode& node, int depth) {
    LlsdValue value;
    const std::string& name = node.name;
    if (depth > kLlsdXmlMaxDepth) return value;
    if (name == "map") {
        value.type = LlsdType::Map;
        const std::vector<XmlNode>& children = node.children;
        // A later duplicate key replaces the earlier value.
        bool ordered = true;
        // Children are taken in pairs, a key and the element after it. The bound leaves out a last
        // key with no value, and a child that is no key is stepped over alone. With key, integer,
        // key, the first two make a member, i moves to 2 and the loop ends.
        for (size_t i = 0; i + 1 < children.size(); ++i) {
            if (children[i].name != "key") continue;
            LlsdValue member = LlsdFromXmlAt(children[i + 1], depth + 1);
            bool inOrder;
            // The member was converted beforehand, so the reference is used at once, before a
            // further append could move the element.
            value.mapValue.AppendUnordered(children[i].text, inOrder) = std::move(member);
            ordered = ordered && inOrder;
            ++i;
        }
        if (!ordered) value.mapValue.RestoreOrder();
    } else if (name == "array") {
        value.type = LlsdType::Array;
        value.arrayValue.reserve(node.children.size());
        for (const XmlNode& child : node.children)
            value.arrayValue.push_back(LlsdFromXmlAt(child, depth + 1));
    } else if (name == "string") {
        value.type = LlsdType::String;
        value.stringValue = node.text;
    } else if (name == "uuid") {
        value.type = LlsdType::Uuid;
        value.stringValue = node.text;
    } else if (name == "date") {
        value.type = LlsdType::Date;
        value.stringValue = node.text;
    } else if (name == "uri") {
        value.type = LlsdType::Uri;
        value.stringValue = node.text;
    } else if (name == "binary") {
        value.type = LlsdType::Binary;
        value.stringValue = node.text;
        // 0 marks the text as Base64, 1 marks raw bytes from the binary form; AsBinary chooses by
        // it.
        value.intValue = 0;
    } else if (name == "integer") {
        value.type = LlsdType::Integer;
        value.intValue = node.text.empty() ? 0 : LenientToInt64(node.text);
    } else if (name == "real") {
        value.type = LlsdType::Real;
        value.realValue = node.text.empty() ? 0.0 : LenientToDouble(node.text);
    } else if (name == "boolean") {
        value.type = LlsdType::Boolean;
        value.boolValue = node.text == "1" || node.text == "true";
    }
    return value;
}

// Skips the prolog and reads the root element; the error text of a failure, empty on success.
std::string ReadLlsdRoot(std::string_view text, XmlNode& root) {
    LlsdXmlReader reader(text);
    reader.SkipProlog();
    bool found = reader.ParseElement(root);
    // Tested first, because a limit hit deep inside still leaves the outer elements returning true
    // with part of their children.
    if (reader.tooDeep) return "LLSD XML nested deeper than 256 elements";
    if (!found || root.name != "llsd") return "root element is not <llsd>";
    return "";
}

// Reads an LLSD XML document straight into values, with the same outcome as reading it into an
// XmlNode tree with LlsdXmlReader and converting the first child of the root with LlsdFromXml:
// every element is still read (an element nested too deep anywhere fails the document), but
// only the text and the children that make the value are kept.
class LlsdXmlStream {
public:
    explicit LlsdXmlStream(std::string_view input) : text_(input), pos_(0), end_(input.size()) {}

    LlsdParseResult Parse() {
        LlsdParseResult result;
        LlsdXmlReader prolog(text_);
        prolog.SkipProlog();
        // The tree reader worked on the same text, so its position can be taken over directly.
        pos_ = prolog.pos;
        while (pos_ < end_ && IsXmlSpace(text_[pos_])) ++pos_;
        if (pos_ >= end_ || text_[pos_] != '<') {
            result.error = "root element is not <llsd>";
            return result;
        }
        std::string name;
        const bool open = ReadXmlTagHead(text_, pos_, name) == XmlTagEnd::Open;
        bool hasValue = false;
        // The root is read before its name is judged, so nesting past the limit is reported even
        // under a wrong root, as in ReadLlsdRoot. By then result.value may hold data, which is why
        // the two failures below reset it.
        if (open) Content(0, Kind::Root, nullptr, &result.value, &hasValue);
        if (tooDeep_) {
            result.error = "LLSD XML nested deeper than 256 elements";
            result.value = LlsdValue{};
            return result;
        }
        if (name != "llsd") {
            result.error = "root element is not <llsd>";
            result.value = LlsdValue{};
            return result;
        }
        // Reached by a self-closed root and by one that holds text alone.
        if (!hasValue) {
            result.error = "<llsd> has no top-level value";
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    // What an element is read for: nothing kept, its own text, a value of one of the LLSD
    // element kinds, or the root (whose first child is the document's value).
    enum class Kind { Skip, Text, Map, Array, Scalar, Undefined, Root };

    static Kind KindOf(std::string_view name) {
        if (name == "map") return Kind::Map;
        if (name == "array") return Kind::Array;
        if (name == "string" || name == "uuid" || name == "date" || name == "uri" ||
            name == "binary" || name == "integer" || name == "real" || name == "boolean") {
            return Kind::Scalar;
        }
        return Kind::Undefined;
    }

    // The value of a scalar element from its decoded text.
    static void SetScalar(std::string_view name, std::string&& text, LlsdValue& value) {
        if (name == "integer") {
            value.type = LlsdType::Integer;
            value.intValue = text.empty() ? 0 : LenientToInt64(text);
        } else if (name == "real") {
            value.type = LlsdType::Real;
            value.realValue = text.empty() ? 0.0 : LenientToDouble(text);
        } else if (name == "boolean") {
            value.type = LlsdType::Boolean;
            value.boolValue = text == "1" || text == "true";
        } else {
            value.type = name == "string" ? LlsdType::String
                         : name == "uuid" ? LlsdType::Uuid
                         : name == "date" ? LlsdType::Date
                         : name == "uri"  ? LlsdType::Uri
                                          : LlsdType::Binary;
            value.stringValue = std::move(text);
        }
    }

    // Reads one child element whose '<' is at pos_ for `kind`, into `value` or `text`.
    void Child(int depth, Kind kind, std::string* text, LlsdValue* value) {
        // The tag is left unread, and the flag ends the loop of each Content call on the way out.
        if (depth >= kLlsdXmlMaxDepth) {
            tooDeep_ = true;
            return;
        }
        std::string name;
        const bool open = ReadXmlTagHead(text_, pos_, name) == XmlTagEnd::Open;
        // Only Text and Skip count as passed in. For a value the callers pass Kind::Scalar
        // whatever the element turns out to be, and its name decides below.
        if (kind == Kind::Text || kind == Kind::Skip) {
            // A skipped element is still read through, children included, to find where it ends
            // and to notice nesting past the limit.
            if (open) Content(depth, kind, text, nullptr, nullptr);
            return;
        }
        // A value: its kind comes from the element's name.
        const Kind own = KindOf(name);
        // Set before the content is read, so a self-closed map or array has its type although
        // Content does not run.
        if (own == Kind::Map) value->type = LlsdType::Map;
        if (own == Kind::Array) value->type = LlsdType::Array;
        std::string ownText;
        if (open) Content(depth, own, &ownText, value, nullptr);
        // Runs for a self-closed element too, with empty text: such an integer is 0, and such a
        // string is empty but has its type.
        if (own == Kind::Scalar) SetScalar(name, std::move(ownText), *value);
    }

    // Reads the content of an element up to its closing tag (or the end of the input).
    void Content(int depth, Kind kind, std::string* ownText, LlsdValue* value, bool* hasValue) {
        const bool keepText = kind == Kind::Text || kind == Kind::Scalar;
        std::string key;
        // True between a key and the element that becomes its value. A key still pending at the
        // closing tag adds no member.
        bool keyPending = false;
        bool sawAmpersand = false;
        bool membersOrdered = true;
        while (pos_ < end_ && !tooDeep_) {
            if (text_[pos_] != '<') {
                size_t next = text_.find('<', pos_);
                if (next == std::string_view::npos) next = end_;
                if (keepText) {
                    const std::string_view run = text_.substr(pos_, next - pos_);
                    sawAmpersand = sawAmpersand || run.find('&') != std::string_view::npos;
                    // Child elements split the text into runs, which are joined here: a, a skipped
                    // child, then c gives "ac".
                    ownText->append(run);
                }
                pos_ = next;
                continue;
            }
            // The name in the closing tag is not compared; whichever comes first ends the
            // innermost element. If its '>' is missing, the position goes to the end of the input,
            // which ends the outer loops as well.
            if (pos_ + 1 < end_ && text_[pos_ + 1] == '/') {
                const size_t close = text_.find('>', pos_);
                pos_ = close == std::string_view::npos ? end_ : close + 1;
                break;
            }
            switch (kind) {
                case Kind::Map:
                    // The element after a key is its value whatever its name. Even a second key is
                    // taken so and gives an Undefined value, which matches the pairing in
                    // LlsdFromXmlAt.
                    if (keyPending) {
                        // A later duplicate key replaces the earlier value.
                        bool inOrder;
                        LlsdValue& member = value->mapValue.AppendUnordered(key, inOrder);
                        membersOrdered = membersOrdered && inOrder;
                        // The reference stays good during the call: Child fills the member's own
                        // containers, and nothing is appended to this map until it returns.
                        Child(depth + 1, Kind::Scalar, nullptr, &member);
                        keyPending = false;
                    } else if (text_.compare(pos_ + 1, 3, "key") == 0 &&
                               (pos_ + 4 >= end_ || text_[pos_ + 4] == '>' ||
                                text_[pos_ + 4] == '/' || IsXmlSpace(text_[pos_ + 4]))) {
                        // The character after the name was tested as well, so an element named
                        // "keys" is not taken for a key.
                        key.clear();
                        Child(depth + 1, Kind::Text, &key, nullptr);
                        keyPending = true;
                    } else {
                        Child(depth + 1, Kind::Skip, nullptr, nullptr);
                    }
                    break;
                case Kind::Array:
                    // As with map members, this vector does not grow while the child is read into
                    // its new element.
                    Child(depth + 1, Kind::Scalar, nullptr, &value->arrayValue.emplace_back());
                    break;
                case Kind::Root:
                    if (!*hasValue) {
                        *hasValue = true;
                        Child(depth + 1, Kind::Scalar, nullptr, value);
                    } else {
                        Child(depth + 1, Kind::Skip, nullptr, nullptr);
                    }
                    break;
                default:
                    Child(depth + 1, Kind::Skip, nullptr, nullptr);
                    break;
            }
        }
        // Decoded once over the joined runs, as ParseElementAt does. Text without an ampersand
        // holds no entity, so the extra pass is spared.
        if (keepText && sawAmpersand) *ownText = DecodeLlsdXmlEntities(*ownText);
        if (!membersOrdered) value->mapValue.RestoreOrder();
    }

    // A view, so the caller's text must outlive this object.
    std::string_view text_;
    size_t pos_;
    size_t end_;
    // Once set it stays set, so an object serves for a single Parse.
    bool tooDeep_ = false;
};

// The -1 covers padding, line breaks and whatever else lies outside the alphabet.
int Base64Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Text is true only in the two spellings accepted for XML booleans, so "5" and "TRUE" give false.
// Types not listed, Real among them, give false too.
bool LlsdValue::AsBoolean() const {
    switch (type) {
        case LlsdType::Boolean:
            return boolValue;
        case LlsdType::Integer:
            return intValue != 0;
        case LlsdType::String:
            return stringValue == "1" || stringValue == "true";
        default:
            return false;
    }
}

// Of the types that keep text, only String is parsed as a number; Uuid, Date, Uri and Binary give
// 0 here and in AsReal.
int64_t LlsdValue::AsInteger() const {
    switch (type) {
        case LlsdType::Boolean:
            return boolValue ? 1 : 0;
        case LlsdType::Integer:
            return intValue;
        case LlsdType::Real:
            return TruncateToInt64(realValue);
        case LlsdType::String:
            return LenientToInt64(stringValue);
        default:
            return 0;
    }
}

double LlsdValue::AsReal() const {
    switch (type) {
        case LlsdType::Integer:
            // A double holds whole numbers exactly up to 2^53; larger ones may be rounded.
            return static_cast<double>(intValue);
        case LlsdType::Real:
            return realValue;
        case LlsdType::String:
            return LenientToDouble(stringValue);
        default:
            return 0.0;
    }
}

std::string LlsdValue::AsString() const {
    switch (type) {
        case LlsdType::Boolean:
            return boolValue ? "true" : "false";
        case LlsdType::Integer:
            return Int64ToText(intValue);
        case LlsdType::Real:
            return DoubleToShortText(realValue);
        case LlsdType::String:
        case LlsdType::Uuid:
        case LlsdType::Date:
        case LlsdType::Uri:
        // Binary gives Base64 text when it came from XML and the raw bytes when it came from the
        // binary form.
        case LlsdType::Binary:
            return stringValue;
        default:
            return "";
    }
}

std::vector<uint8_t> LlsdValue::AsBinary() const {
    if (type != LlsdType::Binary) return {};
    if (intValue == 1) return std::vector<uint8_t>(stringValue.begin(), stringValue.end());
    return Base64Decode(stringValue);
}

// The pointer leads into the map, so it should not be kept while members are added.
const LlsdValue* LlsdValue::Find(std::string_view key) const {
    if (type != LlsdType::Map) return nullptr;
    auto it = mapValue.find(key);
    return it == mapValue.end() ? nullptr : &it->second;
}

void LlsdXmlReader::SkipProlog() {
    SkipSpace();
    if (end - pos >= 5 && text.substr(pos, 5) == "<?xml") {
        size_t close = text.find("?>", pos);
        // An unclosed declaration takes up the whole text, so no root is found afterwards.
        pos = close == std::string_view::npos ? end : close + 2;
    }
    SkipSpace();
}

bool LlsdXmlReader::ParseElement(XmlNode& node) { return ParseElementAt(node, 0); }

bool LlsdXmlReader::ParseElementAt(XmlNode& node, int depth) {
    SkipSpace();
    // The loop below calls this with the position on a '<', so for a child the depth test is the
    // one way to return false.
    if (pos >= end || text[pos] != '<') return false;
    if (depth >= kLlsdXmlMaxDepth) {
        tooDeep = true;
        return false;
    }
    // A tag without content is already complete: its name is set, its text and children stay
    // empty.
    if (ReadXmlTagHead(text, pos, node.name) != XmlTagEnd::Open) return true;
    std::string raw;
    // Running out of input ends an element just as a closing tag does, so a cut-off document keeps
    // what was read.
    while (pos < end) {
        if (text[pos] == '<') {
            if (pos + 1 < end && text[pos + 1] == '/') {
                size_t close = text.find('>', pos);
                pos = close == std::string_view::npos ? end : close + 1;
                break;
            }
            XmlNode child;
            if (!ParseElementAt(child, depth + 1)) break;
            node.children.push_back(std::move(child));
            // The child may have returned true although the limit was hit further down.
            if (tooDeep) break;
        } else {
            size_t next = text.find('<', pos);
            if (next == std::string_view::npos) next = end;
            raw.append(text.substr(pos, next - pos));
            pos = next;
        }
    }
    node.text = DecodeLlsdXmlEntities(raw);
    return true;
}

void LlsdXmlReader::SkipSpace() {
    while (pos < end && IsXmlSpace(text[pos])) ++pos;
}

inline bool BinaryLlsdReader::ReadU32(uint32_t& out) {
    if (end - cur < 4) return false;
    // The most significant byte comes first: 00 00 01 02 is 258. Bytes are widened before the
    // shift, because one from 0x80 up shifted by 24 would not fit a signed int.
    out = (uint32_t{cur[0]} << 24) | (uint32_t{cur[1]} << 16) | (uint32_t{cur[2]} << 8) |
          uint32_t{cur[3]};
    cur += 4;
    return true;
}

bool BinaryLlsdReader::ReadString(std::string& out) {
    uint32_t n;
    if (!ReadU32(n)) return false;
    // Checked before the copy, so a length far beyond the buffer neither allocates memory nor
    // reads past the end.
    if (n > static_cast<size_t>(end - cur)) return false;
    out.assign(reinterpret_cast<const char*>(cur), n);
    cur += n;
    return true;
}

bool BinaryLlsdReader::ReadValue(LlsdValue& value, int depth) {
    if (depth > kLlsdBinaryMaxDepth) return false;
    if (cur >= end) return false;
    uint8_t marker = *cur++;
    // Containers hand over fresh elements; only a value that holds something is cleared.
    if (value.type != LlsdType::Undefined || !value.stringValue.empty() || value.intValue != 0 ||
        value.realValue != 0.0 || value.boolValue || !value.mapValue.empty() ||
        !value.arrayValue.empty()) {
        value = LlsdValue{};
    }
    switch (marker) {
        case '!':
            return true;
        case '0':
        case '1':
            value.type = LlsdType::Boolean;
            value.boolValue = marker == '1';
            return true;
        case 'i': {
            uint32_t raw;
            if (!ReadU32(raw)) return false;
            value.type = LlsdType::Integer;
            // The cast through int32_t keeps the sign: FF FF FF FF becomes -1, not 4294967295.
            value.intValue = static_cast<int32_t>(raw);
            return true;
        }
        case 'r':
        case 'd': {
            uint32_t high, low;
            if (end - cur < 8 || !ReadU32(high) || !ReadU32(low)) return false;
            uint64_t bits = (uint64_t{high} << 32) | low;
            double number;
            // Copies the bit pattern, not the numeric value: 3FF0000000000000 becomes 1.0. A Date
            // read here keeps this number in realValue, while one from XML keeps its text in
            // stringValue.
            std::memcpy(&number, &bits, sizeof number);
            value.type = marker == 'r' ? LlsdType::Real : LlsdType::Date;
            value.realValue = number;
            return true;
        }
        case 'u': {
            if (end - cur < 16) return false;
            Uuid id;
            std::memcpy(id.bytes, cur, 16);
            cur += 16;
            value.type = LlsdType::Uuid;
            // Stored as text, in the same field that a Uuid from XML uses.
            value.stringValue = id.ToString();
            return true;
        }
        case 's':
            value.type = LlsdType::String;
            return ReadString(value.stringValue);
        case 'l':
            value.type = LlsdType::Uri;
            return ReadString(value.stringValue);
        case 'b':
            value.type = LlsdType::Binary;
            value.intValue = 1;
            return ReadString(value.stringValue);
        case '[':
            return ReadArray(value, depth);
        case '{':
            return ReadMap(value, depth);
        default:
            // An unknown marker gives no length to step over, so the whole read fails.
            return false;
    }
}

bool BinaryLlsdReader::ReadArray(LlsdValue& value, int depth) {
    uint32_t count;
    if (!ReadU32(count)) return false;
    value.type = LlsdType::Array;
    // A count from the data is never trusted for a reservation: at most 4096 elements, and no
    // more than the remaining bytes could hold (one byte each at the least). Elements are then
    // read one by one, so a false count costs no more than the data backing it.
    size_t reserve = count < kMaxArrayReserve ? count : kMaxArrayReserve;
    // A count of 4294967295 with ten bytes left is first cut to 4096 and then to ten.
    if (reserve > static_cast<size_t>(end - cur)) reserve = static_cast<size_t>(end - cur);
    value.arrayValue.reserve(reserve);
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadValue(value.arrayValue.emplace_back(), depth + 1)) return false;
    }
    // The bracket is required besides the count, so a count smaller than the real number of
    // elements is noticed.
    if (cur >= end || *cur != ']') return false;
    ++cur;
    return true;
}

bool BinaryLlsdReader::ReadMap(LlsdValue& value, int depth) {
    uint32_t count;
    if (!ReadU32(count)) return false;
    value.type = LlsdType::Map;
    FlatStringMap<LlsdValue>& members = value.mapValue;
    // Reserved as for arrays, counting the fewest bytes a member takes: the key marker, its
    // length, and a one-byte value.
    size_t reserve = count < kMaxArrayReserve ? count : kMaxArrayReserve;
    const size_t fits = static_cast<size_t>(end - cur) / kMinMapMemberBytes;
    if (reserve > fits) reserve = fits;
    members.reserve(reserve);
    // Writers list keys in order, so members are appended as read, and sorted once at the end
    // only when they were not. A later duplicate key replaces the earlier value.
    bool ordered = true;
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t keyLength;
        ok = cur < end && *cur == 'k';
        if (ok) ++cur;
        // keyLength has a value only after ReadU32 succeeds; the order of these tests keeps an
        // unset one from being compared.
        ok = ok && ReadU32(keyLength) && keyLength <= static_cast<size_t>(end - cur);
        if (!ok) break;
        const std::string_view key(reinterpret_cast<const char*>(cur), keyLength);
        cur += keyLength;
        bool inOrder;
        LlsdValue& member = members.AppendUnordered(key, inOrder);
        ordered = ordered && inOrder;
        // On failure the member may be half filled; ParseLlsdBinary then discards the whole tree.
        ok = ReadValue(member, depth + 1);
    }
    if (!ordered) members.RestoreOrder();
    if (!ok || cur >= end || *cur != '}') return false;
    ++cur;
    return true;
}

// A new stream for each call, since one parse uses up the cursor and the depth flag.
LlsdParseResult ParseLlsdXml(std::string_view text) { return LlsdXmlStream(text).Parse(); }

LlsdParseResult ParseLlsdBinary(const uint8_t* data, size_t length) {
    LlsdParseResult result;
    if (data == nullptr || length == 0) {
        result.error = "empty binary LLSD document";
        return result;
    }
    const uint8_t* cur = data;
    const uint8_t* end = data + length;
    // A header line starts with '<', which is no value marker, so a bare value cannot be mistaken
    // for one. Without a line feed the position goes to the end and ReadValue fails.
    if (length > 2 && data[0] == '<' && data[1] == '?') {
        const void* newline = std::memchr(data, '\n', length);
        cur = newline == nullptr ? end : static_cast<const uint8_t*>(newline) + 1;
    }
    BinaryLlsdReader reader(cur, end);
    // Read apart from the result, so a failure leaves result.value at its default. Bytes after the
    // first value are not looked at.
    LlsdValue value;
    if (!reader.ReadValue(value, 0)) {
        result.error = "malformed binary LLSD";
        return result;
    }
    result.value = std::move(value);
    result.ok = true;
    return result;
}

LlsdStringMapResult ParseLlsdXmlStringMap(std::string_view text) {
    LlsdStringMapResult result;
    XmlNode root;
    result.error = ReadLlsdRoot(text, root);
    if (!result.error.empty()) return result;
    if (root.children.empty() || root.children.front().name != "map") {
        result.error = "<llsd> does not contain a top-level <map>";
        return result;
    }
    const std::vector<XmlNode>& children = root.children.front().children;
    for (size_t i = 0; i + 1 < children.size(); ++i) {
        if (children[i].name != "key") continue;
        // Takes the element's own text whatever its type: an integer element holding 5 gives "5",
        // and a nested map gives just the text between its children. A repeated key keeps the last
        // value.
        result.values.insert_or_assign(children[i].text, children[i + 1].text);
        ++i;
    }
    result.ok = true;
    return result;
}

std::string WriteLlsdStringArray(const std::vector<std::string>& strings) {
    std::string out = "<llsd><array>";
    for (const std::string& s : strings) {
        out += "<string>";
        // Unescaped, an ampersand or an opening angle bracket in a string would be read back as
        // markup.
        EscapeXmlText(s, out);
        out += "</string>";
    }
    out += "</array></llsd>";
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    // Four characters give three bytes, and the added 3 covers a remainder, so the vector does not
    // grow again.
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int waiting = 0;
    for (char c : text) {
        int sextet = Base64Sextet(static_cast<unsigned char>(c));
        // Skipping instead of stopping lets Base64 text broken into lines decode.
        if (sextet < 0) continue;
        // "TWFu" has the sextets 19, 22, 5 and 46. The first two make 1238 with 12 bits waiting;
        // shifted right by 4 this gives 77, and 6 stays in the low four bits. The next two give 97
        // and 110. No more than 12 bits wait at once, so 32 are plenty.
        bits = (bits << 6) | static_cast<uint32_t>(sextet);
        waiting += 6;
        if (waiting >= 8) {
            waiting -= 8;
            out.push_back(static_cast<uint8_t>(bits >> waiting));
            bits &= (1u << waiting) - 1;
        }
    }
    // Fewer than eight bits can be left over, and they are dropped: "TQ==" gives the single byte
    // 77 and leaves four zero bits.
    return out;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = size - i < 3 ? size - i : 3;
        // Missing bytes count as zero bits and their characters become '='. The single byte 77
        // gives the sextets 19 and 16, so "TQ==".
        uint32_t bits = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) bits |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) bits |= data[i + 2];
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += n > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[bits & 63] : '=';
    }
    return out;
}

// Both XML routes decode through this one call, so they treat entities alike.
std::string DecodeLlsdXmlEntities(std::string_view raw) { return DecodeXmlEntities(raw, false); }

// Depth is counted from the node given, wherever it sits in a tree.
LlsdValue LlsdFromXml(const XmlNode& node) { return LlsdFromXmlAt(node, 0); }

}  // namespace kt
