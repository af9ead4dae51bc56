/*
 * Turns JSON text into a tree of JsonValue and back, by recursive descent over one cursor.
 * ParseJson and ReadJsonFile start a JsonParser at depth 0; ParseValue picks a method by the first
 * character, and arrays and objects call it again for what they hold, each leaving the position
 * just after what it read. A failure records its message once and travels up as false, and the
 * half-built tree is then dropped. Writing goes the other way: JsonValue::Write appends to one
 * growing string, which WriteJsonFileAtomic completes in memory before it touches the disk.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/paths.h"
#include "core/utf8_text.h"

namespace kt {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The -1 for a character that is no hex digit lets the caller tell it from a real 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Codes come from four hex digits, so 0xFFFF is the highest and three bytes are enough. The lead
// byte tells the length and each following byte carries six bits: 0xE9 gives C3 A9, and 0x20AC
// gives E2 82 AC.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One byte of string contents as JSON writes it.
void AppendJsonByte(char ch, std::string& text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative, pass the
    // test for control characters and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
        case '\b':
            text += "\\b";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\f':
            text += "\\f";
            break;
        case '\r':
            text += "\\r";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            if (c < 0x20) {
                static const char kHex[] = "0123456789abcdef";
                text += "\\u00";
                text += kHex[c >> 4];
                text += kHex[c & 0xF];
            } else {
                text += ch;
            }
    }
}

void WriteString(std::string& text, const std::string& s) {
    text += '"';
    for (char ch : s) AppendJsonByte(ch, text);
    text += '"';
}

void WriteNumber(std::string& text, double v) {
    if (!std::isfinite(v)) {
        // Not representable in JSON; "nan" or "inf" would make the whole file unreadable.
        text += "null";
        return;
    }
    char buf[64];
    std::to_chars_result r;
    // The limit keeps the cast to long long in range and prints whole numbers without an exponent:
    // 1200000.0 becomes 1200000. Negative zero takes this branch too and comes out as 0.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(v));
    } else {
        // 3.14159265358979 is written as 3.14159265, so a fraction read back may differ slightly
        // from the one in memory.
        r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 9);
    }
    text.append(buf, r.ptr);
}

void Indent(std::string& text, int depth) { text.append(static_cast<size_t>(depth) * 2, ' '); }

}  // namespace

// ---- JsonValue ----------------------------------------------------------------------------------

void JsonValue::Write(std::string& text, int depth) const {
    switch (type) {
        case JsonType::Null:
            text += "null";
            break;
        case JsonType::Bool:
            text += boolean ? "true" : "false";
            break;
        case JsonType::Number:
            WriteNumber(text, number);
            break;
        case JsonType::String:
            WriteString(text, string);
            break;
        case JsonType::Object: {
            if (members.empty()) {
                text += "{}";
                break;
            }
            text += "{\n";
            // Map iterators cannot be compared by index, so a countdown tells when the last member
            // is reached and its comma is left out.
            size_t left = members.size();
            for (const auto& [key, member] : members) {
                Indent(text, depth + 1);
                WriteString(text, key);
                text += ": ";
                // The value follows its key on the same line, so Write does not indent its own
                // first line; it needs the depth for the lines inside it.
                member.Write(text, depth + 1);
                if (--left > 0) text += ',';
                text += '\n';
            }
            Indent(text, depth);
            text += '}';
            break;
        }
        case JsonType::Array: {
            if (elements.empty()) {
                text += "[]";
                break;
            }
            text += "[\n";
            for (size_t i = 0; i < elements.size(); ++i) {
                Indent(text, depth + 1);
                elements[i].Write(text, depth + 1);
                if (i + 1 < elements.size()) text += ',';
                text += '\n';
            }
            Indent(text, depth);
            text += ']';
            break;
        }
    }
}

// The pointer leads into this tree and is usable only while the tree lives and the member is not
// removed or replaced.
const JsonValue* JsonValue::Find(std::string_view key) const {
    if (type != JsonType::Object) return nullptr;
    auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

// A missing key and a value of another type are treated alike, here and in the two getters below.
// Nothing is converted, so the number 1 gives the fallback.
bool JsonValue::GetBool(std::string_view key, bool fallback) const {
    const JsonValue* v = Find(key);
    return v && v->type == JsonType::Bool ? v->boolean : fallback;
}

double JsonValue::GetNumber(std::string_view key, double fallback) const {
    const JsonValue* v = Find(key);
    return v && v->type == JsonType::Number ? v->number : fallback;
}

std::string JsonValue::GetString(std::string_view key, const std::string& fallback) const {
    const JsonValue* v = Find(key);
    return v && v->type == JsonType::String ? v->string : fallback;
}

double JsonValue::AsNumber(double fallback) const {
    return type == JsonType::Number ? number : fallback;
}

// ---- JsonParser ---------------------------------------------------------------------------------

bool JsonParser::Fail(const char* message) {
    // The first failure lies closest to the cause; a later one would replace it with a message and
    // offset from further up the recursion.
    if (error.empty()) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "%s at offset %zu", message, position);
        error = buf;
    }
    return false;
}

void JsonParser::SkipWhiteSpace() {
    while (position < text.size() && IsJsonSpace(text[position])) ++position;
}

bool JsonParser::ParseValue(JsonValue& value, int depth) {
    // The top-level value has depth 0 and containers pass depth + 1, so this bounds the recursion
    // and with it the stack. A container at depth 32 may still be empty, but an element in it
    // would be at depth 33 and fail.
    if (depth > kJsonMaxDepth) return Fail("nesting too deep");
    SkipWhiteSpace();
    if (position >= text.size()) return Fail("unexpected end of input");
    char c = text[position];
    switch (c) {
        case '"':
            value.type = JsonType::String;
            return ParseString(value.string);
        case '[':
            return ParseArray(value, depth);
        case '{':
            return ParseObject(value, depth);
        case 't':
        case 'f':
        case 'n': {
            // The first letter settles which word is possible. substr shortens at the end of the
            // text, so a cut-off "tru" compares unequal instead of being read past the end. What
            // follows the word is left to the caller, where "truex" fails.
            std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");
            if (text.substr(position, word.size()) != word) return Fail("bad literal");
            position += word.size();
            if (c == 'n') {
                value.type = JsonType::Null;
            } else {
                value.type = JsonType::Bool;
                value.boolean = c == 't';
            }
            return true;
        }
        default:
            return ParseNumber(value);
    }
}

// Finds the extent of the number loosely, by the characters that can occur in one, then hands it
// to from_chars. As the default case of ParseValue it also receives characters that start no
// value; these fail for want of a digit.
bool JsonParser::ParseNumber(JsonValue& value) {
    size_t start = position;
    bool plus = false;
    if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
        plus = text[position] == '+';
        ++position;
    }
    bool digit = false;
    while (position < text.size()) {
        char c = text[position];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') {
            break;
        }
        ++position;
    }
    if (!digit) return Fail("expected a value");
    // from_chars reads the longest prefix like strtod does, but independently of the locale. It
    // takes no leading '+', so that sign is stepped over here; a second sign after it still fails.
    const char* first = text.data() + start + (plus ? 1 : 0);
    const char* last = text.data() + position;
    if (plus && first < last && (*first == '-' || *first == '+')) return Fail("malformed number");
    double d = 0.0;
    auto r = std::from_chars(first, last, d, std::chars_format::general);
    // A number beyond the range of double ends here too: 1e999 fails and does not become infinity.
    if (r.ec != std::errc()) return Fail("malformed number");
    value.type = JsonType::Number;
    value.number = d;
    return true;
}

bool JsonParser::ParseString(std::string& out) {
    // The position is on the opening quote, which both callers have checked.
    ++position;
    out.clear();
    for (;;) {
        if (position >= text.size()) return Fail("unterminated string");
        char c = text[position++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (position >= text.size()) return Fail("unterminated escape");
        char e = text[position++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // The position is at most text.size() here, so the difference cannot wrap, and the
                // four reads below need no end test of their own.
                if (text.size() - position < 4) return Fail("truncated \\u escape");
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = HexValue(text[position++]);
                    if (h < 0) return Fail("bad hex in \\u escape");
                    // Builds the code from the highest digit down: 00e9 goes through 0, 0, 14 and
                    // 233.
                    code = code * 16 + static_cast<unsigned>(h);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return Fail("unknown escape");
        }
    }
}

JsonParser::Next JsonParser::AfterMember(char close, const char* unterminated,
                                         const char* unexpected) {
    SkipWhiteSpace();
    if (position >= text.size()) {
        Fail(unterminated);
        return Next::Failed;
    }
    char c = text[position];
    // The position moves on only after this test, so the offset in the error is that of the
    // unexpected character itself.
    if (c != ',' && c != close) {
        Fail(unexpected);
        return Next::Failed;
    }
    ++position;
    return c == ',' ? Next::More : Next::Closed;
}

bool JsonParser::ParseArray(JsonValue& value, int depth) {
    value.type = JsonType::Array;
    ++position;
    SkipWhiteSpace();
    // The empty array is settled before the loop, because the loop demands a value. In [1,] the
    // closing bracket therefore reaches ParseNumber and fails with "expected a value".
    if (position < text.size() && text[position] == ']') {
        ++position;
        return true;
    }
    for (;;) {
        // A fresh element each time, since ParseArray and ParseObject add to the value they are
        // given without clearing it.
        JsonValue element;
        if (!ParseValue(element, depth + 1)) return false;
        value.elements.push_back(std::move(element));
        Next next = AfterMember(']', "unterminated array", "expected ',' or ']'");
        if (next != Next::More) return next == Next::Closed;
    }
}

bool JsonParser::ParseObject(JsonValue& value, int depth) {
    value.type = JsonType::Object;
    ++position;
    SkipWhiteSpace();
    if (position < text.size() && text[position] == '}') {
        ++position;
        return true;
    }
    for (;;) {
        SkipWhiteSpace();
        // This holds after a comma as well, so {"a":1,} fails here on the closing brace.
        if (position >= text.size() || text[position] != '"') return Fail("expected object key");
        std::string key;
        if (!ParseString(key)) return false;
        SkipWhiteSpace();
        if (position >= text.size() || text[position] != ':') return Fail("expected ':'");
        ++position;
        JsonValue member;
        if (!ParseValue(member, depth + 1)) return false;
        // A repeated key replaces the earlier member: {"a":1,"a":2} keeps 2.
        value.members.insert_or_assign(std::move(key), std::move(member));
        Next next = AfterMember('}', "unterminated object", "expected ',' or '}'");
        if (next != Next::More) return next == Next::Closed;
    }
}

// ---- Free functions -----------------------------------------------------------------------------

void AppendJsonStringText(std::string_view text, std::string& out) {
    // Malformed bytes are replaced one at a time, so the scan resumes at the very next byte and a
    // good character there is not lost: the byte FF between a and b gives a, U+FFFD, b.
    for (size_t pos = 0; pos < text.size();) {
        const size_t n = Utf8SequenceLength(text, pos);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else if (n == 1) {
            AppendJsonByte(text[pos++], out);
        } else {
            // The bytes of a longer sequence are all 0x80 or above, so none needs an escape.
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
}

JsonParseResult ParseJson(std::string_view text) {
    JsonParseResult result;
    JsonParser parser;
    parser.text = text;
    if (!parser.ParseValue(result.value, 0)) {
        result.error = parser.error;
        result.value = JsonValue();
        return result;
    }
    parser.SkipWhiteSpace();
    // ParseValue stops after one value; without this test "1 2" would be read as 1.
    if (parser.position < text.size()) {
        result.error = "trailing content after the top-level value";
        result.value = JsonValue();
        return result;
    }
    result.ok = true;
    return result;
}

JsonParseResult ReadJsonFile(const std::string& path) {
    JsonParseResult result;
    // A folder opens as a stream on some platforms and then fails to read; it is no JSON file.
    std::error_code ec;
    std::ifstream in;
    // A folder leaves the stream unopened, and the test below reports it. The form of is_directory
    // with ec does not throw when the path cannot be examined; opening then decides. Binary mode
    // keeps error offsets equal to offsets in the file.
    if (!std::filesystem::is_directory(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        result.error = "cannot open " + path;
        return result;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        result.error = "cannot read " + path;
        return result;
    }
    return ParseJson(text);
}

bool WriteJsonFileAtomic(const std::string& path, const JsonValue& value, std::string& error) {
    std::string text;
    value.Write(text, 0);
    text += '\n';
    return WriteFileAtomic(path, text, error);
}

}  // namespace kt
