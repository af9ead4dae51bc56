/*
 * Builds LLSD value trees and turns them into XML or binary documents. The Llsd* helpers each set
 * a type and the field that goes with it; the Append functions switch on that same type and
 * recurse through maps and arrays, adding to one buffer the caller owns. LlsdToXml and
 * LlsdToBinary start that recursion with a fresh buffer. A Binary value needs its intValue read
 * together with its stringValue: 1 means raw bytes, other values mean base64 text, and both
 * writers depend on this.
 */
#pragma once

// Builds LLSD values by hand for tests that feed decoders structured bodies.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/llsd.h"
#include "core/uuid.h"

namespace kt::test {

inline LlsdValue LlsdString(const std::string& s) {
    LlsdValue v;
    v.type = LlsdType::String;
    v.stringValue = s;
    return v;
}

inline LlsdValue LlsdInteger(int64_t i) {
    LlsdValue v;
    v.type = LlsdType::Integer;
    v.intValue = i;
    return v;
}

inline LlsdValue LlsdReal(double d) {
    LlsdValue v;
    v.type = LlsdType::Real;
    v.realValue = d;
    return v;
}

inline LlsdValue LlsdBoolean(bool b) {
    LlsdValue v;
    v.type = LlsdType::Boolean;
    v.boolValue = b;
    return v;
}

// Raw bytes (not base64 text).
inline LlsdValue LlsdBinary(const std::vector<uint8_t>& bytes) {
    LlsdValue v;
    v.type = LlsdType::Binary;
    v.stringValue.assign(bytes.begin(), bytes.end());
    // Marks stringValue as raw bytes. Without it the XML writer would emit the bytes as if they
    // were base64 text, and the binary writer would try to decode them.
    v.intValue = 1;
    return v;
}

inline LlsdValue LlsdMap(std::initializer_list<std::pair<std::string, LlsdValue>> members) {
    LlsdValue v;
    v.type = LlsdType::Map;
    v.mapValue = members;
    return v;
}

inline LlsdValue LlsdArray(std::initializer_list<LlsdValue> items) {
    LlsdValue v;
    v.type = LlsdType::Array;
    v.arrayValue = items;
    return v;
}

// Writers of LLSD documents from values, for reader tests and benchmarks. A Binary value holding
// base64 text is written as its decoded bytes in binary form; raw bytes are base64-encoded in XML.
inline std::string Base64Encode(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" becomes "TWFu".
    // Testing i + 2 < size rather than i < size - 2 keeps the unsigned arithmetic from wrapping on
    // inputs shorter than two bytes. The uint8_t casts stop bytes of 0x80 and above from being
    // sign-extended into the other positions.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{uint8_t(bytes[i])} << 16) |
                           (uint32_t{uint8_t(bytes[i + 1])} << 8) | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    // One byte left: its 8 bits fill two characters, the last four bits being zero, and "==" pads
    // to four, so "M" gives "TQ==". Empty input matches neither tail case and gives an empty
    // string.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t{uint8_t(bytes[i])} << 16;
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: 16 bits fill three characters with two zero bits, so "Ma" gives "TWE=".
        const uint32_t v =
            (uint32_t{uint8_t(bytes[i])} << 16) | (uint32_t{uint8_t(bytes[i + 1])} << 8);
        out +=
            {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Appends the element for v and, through recursion, for its members. It writes no document
// wrapper, so nested values can share the same string.
inline void AppendLlsdXml(const LlsdValue& v, std::string& out) {
    // Only the text is escaped; the element name is written as given, so it has to be a valid XML
    // name.
    auto element = [&out](const char* name, const std::string& text) {
        out += std::string("<") + name + ">";
        EscapeXmlText(text, out);
        out += std::string("</") + name + ">";
    };
    switch (v.type) {
        case LlsdType::Boolean:
            out += v.boolValue ? "<boolean>1</boolean>" : "<boolean>0</boolean>";
            break;
        case LlsdType::Integer:
            out += "<integer>" + std::to_string(v.intValue) + "</integer>";
            break;
        case LlsdType::Real: {
            char text[40];
            // 17 significant digits are enough for a double to be read back unchanged. The longest
            // finite result, with sign, point and a three-digit exponent, is 24 characters and
            // fits the buffer.
            std::snprintf(text, sizeof text, "%.17g", v.realValue);
            out += std::string("<real>") + text + "</real>";
            break;
        }
        case LlsdType::String:
            element("string", v.stringValue);
            break;
        case LlsdType::Uuid:
            element("uuid", v.stringValue);
            break;
        case LlsdType::Date:
            element("date", v.stringValue);
            break;
        case LlsdType::Uri:
            element("uri", v.stringValue);
            break;
        case LlsdType::Binary:
            element("binary", v.intValue == 1 ? Base64Encode(v.stringValue) : v.stringValue);
            break;
        case LlsdType::Map:
            out += "<map>";
            // A key and its value are siblings inside the map, so their order is what pairs them:
            // the value must follow its key directly.
            for (const auto& [key, member] : v.mapValue) {
                element("key", key);
                AppendLlsdXml(member, out);
            }
            out += "</map>";
            break;
        case LlsdType::Array:
            out += "<array>";
            for (const LlsdValue& element : v.arrayValue) AppendLlsdXml(element, out);
            out += "</array>";
            break;
        // Types without a case of their own become an undefined element, so an array keeps its
        // item positions.
        default:
            out += "<undef />";
            break;
    }
}

inline std::string LlsdToXml(const LlsdValue& v) {
    std::string out = "<?xml version=\"1.0\" ?><llsd>";
    AppendLlsdXml(v, out);
    out += "</llsd>";
    return out;
}

// Appends v in binary form: a marker byte, then whatever payload that marker calls for. Lengths,
// counts and numbers go most significant byte first.
inline void AppendLlsdBinary(const LlsdValue& v, std::vector<uint8_t>& out) {
    // Shifts of 24, 16, 8 and 0 give big-endian order on any host: 264 is written as 00 00 01 08.
    auto u32 = [&out](uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
    };
    auto text = [&](char marker, const std::string& s) {
        out.push_back(uint8_t(marker));
        u32(static_cast<uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    // Copies the bit pattern of the double and sends the high half first, which makes all eight
    // bytes big-endian: 1.0 is 3F F0 followed by six zero bytes.
    auto number = [&](char marker, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        out.push_back(uint8_t(marker));
        u32(uint32_t(bits >> 32));
        u32(uint32_t(bits));
    };
    switch (v.type) {
        case LlsdType::Boolean:
            // A boolean is its marker alone, with no payload after it.
            out.push_back(v.boolValue ? '1' : '0');
            break;
        case LlsdType::Integer:
            out.push_back('i');
            // The integer payload has 32 bits, so only the low half of the 64-bit intValue is
            // written: -1 becomes FF FF FF FF.
            u32(static_cast<uint32_t>(v.intValue));
            break;
        case LlsdType::Real:
            number('r', v.realValue);
            break;
        case LlsdType::Date:
            // The binary form takes a date from realValue, whereas the XML form takes it from
            // stringValue. A Date value meant for both writers must have both fields set.
            number('d', v.realValue);
            break;
        case LlsdType::String:
            text('s', v.stringValue);
            break;
        case LlsdType::Uri:
            text('l', v.stringValue);
            break;
        case LlsdType::Uuid: {
            const Uuid id = Uuid::FromString(v.stringValue);
            out.push_back('u');
            // The size is fixed at 16 bytes, so no length goes before them.
            out.insert(out.end(), id.bytes, id.bytes + 16);
            break;
        }
        case LlsdType::Binary: {
            if (v.intValue == 1) {
                text('b', v.stringValue);
            } else {
                const std::vector<uint8_t> bytes = Base64Decode(v.stringValue);
                // The string is only a byte container here; building it from iterators keeps zero
                // bytes, and its size becomes the length prefix.
                text('b', std::string(bytes.begin(), bytes.end()));
            }
            break;
        }
        case LlsdType::Map:
            out.push_back('{');
            // The count is of key and value pairs, not of single values, and goes before them; the
            // closing marker is written as well.
            u32(static_cast<uint32_t>(v.mapValue.size()));
            for (const auto& [key, member] : v.mapValue) {
                text('k', key);
                AppendLlsdBinary(member, out);
            }
            out.push_back('}');
            break;
        case LlsdType::Array:
            out.push_back('[');
            u32(static_cast<uint32_t>(v.arrayValue.size()));
            for (const LlsdValue& element : v.arrayValue) AppendLlsdBinary(element, out);
            out.push_back(']');
            break;
        default:
            out.push_back('!');
            break;
    }
}

// Returns the bare value, with no header or other document prefix before its marker.
inline std::vector<uint8_t> LlsdToBinary(const LlsdValue& v) {
    std::vector<uint8_t> out;
    AppendLlsdBinary(v, out);
    return out;
}

}  // namespace kt::test
