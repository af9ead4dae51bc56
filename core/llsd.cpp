#include "core/llsd.h"

#include <cstring>

#include "core/number_text.h"
#include "core/uuid.h"

namespace kt {

namespace {

constexpr size_t kMaxArrayReserve = 4096;

LlsdValue LlsdFromXmlAt(const XmlNode& node, int depth) {
    LlsdValue value;
    const std::string& name = node.name;
    if (depth > kLlsdXmlMaxDepth) return value;
    if (name == "map") {
        value.type = LlsdType::Map;
        const std::vector<XmlNode>& children = node.children;
        for (size_t i = 0; i + 1 < children.size(); ++i) {
            if (children[i].name != "key") continue;
            value.mapValue.insert_or_assign(children[i].text,
                                            LlsdFromXmlAt(children[i + 1], depth + 1));
            ++i;
        }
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
    if (reader.tooDeep) return "LLSD XML nested deeper than 256 elements";
    if (!found || root.name != "llsd") return "root element is not <llsd>";
    return "";
}

int Base64Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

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

const LlsdValue* LlsdValue::Find(std::string_view key) const {
    if (type != LlsdType::Map) return nullptr;
    auto it = mapValue.find(std::string(key));
    return it == mapValue.end() ? nullptr : &it->second;
}

void LlsdXmlReader::SkipProlog() {
    SkipSpace();
    if (end - pos >= 5 && text.substr(pos, 5) == "<?xml") {
        size_t close = text.find("?>", pos);
        pos = close == std::string_view::npos ? end : close + 2;
    }
    SkipSpace();
}

bool LlsdXmlReader::ParseElement(XmlNode& node) { return ParseElementAt(node, 0); }

bool LlsdXmlReader::ParseElementAt(XmlNode& node, int depth) {
    SkipSpace();
    if (pos >= end || text[pos] != '<') return false;
    if (depth >= kLlsdXmlMaxDepth) {
        tooDeep = true;
        return false;
    }
    if (ReadXmlTagHead(text, pos, node.name) != XmlTagEnd::Open) return true;
    std::string raw;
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

bool BinaryLlsdReader::ReadU32(uint32_t& out) {
    if (end - cur < 4) return false;
    out = (uint32_t{cur[0]} << 24) | (uint32_t{cur[1]} << 16) | (uint32_t{cur[2]} << 8) |
          uint32_t{cur[3]};
    cur += 4;
    return true;
}

bool BinaryLlsdReader::ReadString(std::string& out) {
    uint32_t n;
    if (!ReadU32(n)) return false;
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
            value.intValue = static_cast<int32_t>(raw);
            return true;
        }
        case 'r':
        case 'd': {
            uint32_t high, low;
            if (end - cur < 8 || !ReadU32(high) || !ReadU32(low)) return false;
            uint64_t bits = (uint64_t{high} << 32) | low;
            double number;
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
    if (reserve > static_cast<size_t>(end - cur)) reserve = static_cast<size_t>(end - cur);
    value.arrayValue.reserve(reserve);
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadValue(value.arrayValue.emplace_back(), depth + 1)) return false;
    }
    if (cur >= end || *cur != ']') return false;
    ++cur;
    return true;
}

bool BinaryLlsdReader::ReadMap(LlsdValue& value, int depth) {
    uint32_t count;
    if (!ReadU32(count)) return false;
    value.type = LlsdType::Map;
    std::string key;
    for (uint32_t i = 0; i < count; ++i) {
        if (cur >= end || *cur != 'k') return false;
        ++cur;
        if (!ReadString(key)) return false;
        // Writers list keys in order, so the end is the usual place; a later duplicate key
        // replaces the earlier value (ReadValue clears it first).
        const auto member = value.mapValue.try_emplace(value.mapValue.end(), key);
        if (!ReadValue(member->second, depth + 1)) return false;
    }
    if (cur >= end || *cur != '}') return false;
    ++cur;
    return true;
}

LlsdParseResult ParseLlsdXml(std::string_view text) {
    LlsdParseResult result;
    XmlNode root;
    result.error = ReadLlsdRoot(text, root);
    if (!result.error.empty()) return result;
    if (root.children.empty()) {
        result.error = "<llsd> has no top-level value";
        return result;
    }
    result.value = LlsdFromXml(root.children.front());
    result.ok = true;
    return result;
}

LlsdParseResult ParseLlsdBinary(const uint8_t* data, size_t length) {
    LlsdParseResult result;
    if (data == nullptr || length == 0) {
        result.error = "empty binary LLSD document";
        return result;
    }
    const uint8_t* cur = data;
    const uint8_t* end = data + length;
    if (length > 2 && data[0] == '<' && data[1] == '?') {
        const void* newline = std::memchr(data, '\n', length);
        cur = newline == nullptr ? end : static_cast<const uint8_t*>(newline) + 1;
    }
    BinaryLlsdReader reader(cur, end);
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
        EscapeXmlText(s, out);
        out += "</string>";
    }
    out += "</array></llsd>";
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int waiting = 0;
    for (char c : text) {
        int sextet = Base64Sextet(static_cast<unsigned char>(c));
        if (sextet < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(sextet);
        waiting += 6;
        if (waiting >= 8) {
            waiting -= 8;
            out.push_back(static_cast<uint8_t>(bits >> waiting));
            bits &= (1u << waiting) - 1;
        }
    }
    return out;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = size - i < 3 ? size - i : 3;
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

std::string DecodeLlsdXmlEntities(std::string_view raw) { return DecodeXmlEntities(raw, false); }

LlsdValue LlsdFromXml(const XmlNode& node) { return LlsdFromXmlAt(node, 0); }

}  // namespace kt
