#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/llsd_map.h"
#include "core/xml.h"

namespace kt {

enum class LlsdType : int32_t {
    Undefined = 0,
    Boolean = 1,
    Integer = 2,
    Real = 3,
    String = 4,
    Uuid = 5,
    Date = 6,
    Uri = 7,
    Binary = 8,
    Map = 9,
    Array = 10,
};

// A tagged LLSD value. Every field is present; `type` selects the ones that carry meaning. Ids,
// dates and URIs are kept as text (a Uuid read from binary holds its 36-character text form).
struct LlsdValue {
    // Provided rather than defaulted so that a value-initialised element (a new array slot or map
    // member) is built from the member initialisers alone, without zero-filling the whole record
    // first.
    LlsdValue() noexcept {}

    LlsdType type = LlsdType::Undefined;
    bool boolValue = false;             // beside the type, where it costs no padding of its own
    std::string stringValue;            // String, Uuid, Date, Uri text; Binary bytes or base64 text
    int64_t intValue = 0;               // Integer; for Binary: 1 raw bytes, 0 base64 text
    double realValue = 0.0;             // Real; seconds of a Date read from binary
    FlatStringMap<LlsdValue> mapValue;  // keys ordered byte-wise, members in one block
    std::vector<LlsdValue> arrayValue;

    bool AsBoolean() const;
    // A Real is truncated toward zero; NaN gives 0 and values beyond the 64-bit range are clamped.
    int64_t AsInteger() const;
    double AsReal() const;
    std::string AsString() const;
    std::vector<uint8_t> AsBinary() const;

    // The member under exactly `key` when this is a Map holding it; null otherwise.
    const LlsdValue* Find(std::string_view key) const;
};

struct LlsdParseResult {
    bool ok = false;
    std::string error;  // empty when ok
    LlsdValue value;    // meaningful only when ok
};

struct LlsdStringMapResult {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> values;
};

// Nesting limits of the readers. The binary reader accepts depth 32 (33 nested containers); the
// XML reader fails beyond 256 nested elements rather than exhausting the stack.
constexpr int kLlsdBinaryMaxDepth = 32;
constexpr int kLlsdXmlMaxDepth = 256;

// Cursor of one LLSD XML parse. Narrower than XmlReader: only white space and one declaration are
// skipped, only the five named entities are decoded, and nothing is thrown.
struct LlsdXmlReader {
    explicit LlsdXmlReader(std::string_view input) : text(input), pos(0), end(input.size()) {}

    void SkipProlog();
    // Reads one element into `node`; false when there is none, or when it nests deeper than
    // kLlsdXmlMaxDepth (then `tooDeep` is set and the whole parse must fail).
    bool ParseElement(XmlNode& node);

    std::string_view text;  // not owned
    size_t pos;
    size_t end;
    bool tooDeep = false;

private:
    bool ParseElementAt(XmlNode& node, int depth);
    void SkipSpace();
};

// Cursor of one binary LLSD parse; multi-byte numbers are big-endian.
struct BinaryLlsdReader {
    BinaryLlsdReader(const uint8_t* begin, const uint8_t* finish) : cur(begin), end(finish) {}

    // True when one value was read into `value`; fails beyond depth kLlsdBinaryMaxDepth, on an
    // unknown marker, or when the input ends early.
    bool ReadValue(LlsdValue& value, int depth);
    // A 32-bit length followed by that many bytes.
    bool ReadString(std::string& out);

    const uint8_t* cur;
    const uint8_t* end;

private:
    bool ReadU32(uint32_t& out);
    bool ReadArray(LlsdValue& value, int depth);
    bool ReadMap(LlsdValue& value, int depth);
};

LlsdParseResult ParseLlsdXml(std::string_view text);
LlsdParseResult ParseLlsdBinary(const uint8_t* data, size_t length);
// The seed-capability reply: a top-level map whose values are taken as their elements' text.
LlsdStringMapResult ParseLlsdXmlStringMap(std::string_view text);

// "<llsd><array>" + one escaped "<string>" per entry + "</array></llsd>"; no declaration.
std::string WriteLlsdStringArray(const std::vector<std::string>& strings);

// Lenient base64: characters outside the alphabet (padding, white space) are skipped; left-over
// bits are dropped.
std::vector<uint8_t> Base64Decode(std::string_view text);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const uint8_t* data, size_t size);

// Only "amp", "lt", "gt", "apos" and "quot"; numeric references stay as written.
std::string DecodeLlsdXmlEntities(std::string_view raw);

// The value of one element of an LLSD XML tree, by the element's name.
LlsdValue LlsdFromXml(const XmlNode& node);

}  // namespace kt
