/*
 * Makes typed LLSD values in one expression each: every helper sets the type tag and the one
 * payload field that goes with it, leaving the other payloads at their defaults. The map and array
 * helpers take finished values, so calls can be nested to form a whole body.
 */
#pragma once

// Builds LLSD values by hand for tests that feed decoders structured bodies.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/llsd.h"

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
    // Binary data shares the string field with text; copying by range keeps zero bytes, which a
    // C-string copy would cut off.
    v.stringValue.assign(bytes.begin(), bytes.end());
    v.intValue = 1;
    return v;
}

inline LlsdValue LlsdMap(std::initializer_list<std::pair<const std::string, LlsdValue>> members) {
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

}  // namespace kt::test
