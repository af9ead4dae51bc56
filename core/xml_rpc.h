#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml.h"

namespace kt {

enum class XmlRpcType : int32_t {
    Nil = 0,
    String = 1,
    Int = 2,
    Double = 3,
    Boolean = 4,
    Struct = 5,
    Array = 6
};

// An XML-RPC value. Every field is present; `type` selects the one that carries meaning.
struct XmlRpcValue {
    // Provided rather than defaulted so that a value-initialised element (a new array slot) is
    // built from the member initialisers alone, without zero-filling the whole record first.
    XmlRpcValue() noexcept {}

    XmlRpcType type = XmlRpcType::Nil;
    bool boolValue = false;  // beside the type, where it costs no padding of its own
    std::string stringValue;
    int64_t intValue = 0;
    double doubleValue = 0.0;
    std::vector<XmlRpcValue> arrayValue;
    std::map<std::string, XmlRpcValue> structValue;  // keys ordered byte-wise

    static XmlRpcValue MakeInt(int64_t value);
    static XmlRpcValue MakeDouble(double value);
    static XmlRpcValue MakeBoolean(bool value);
    static XmlRpcValue MakeString(std::string text);
    static XmlRpcValue MakeStruct(std::map<std::string, XmlRpcValue> members);
    static XmlRpcValue MakeArray(std::vector<XmlRpcValue> elements);

    // The member's value; for a missing member or a value that is not a Struct, one shared Nil
    // value that is never modified.
    const XmlRpcValue& Member(const std::string& name) const;

    std::string AsString() const;  // Nil, Double, Struct, Array: ""; Boolean "true"/"false"
    int64_t AsInt() const;         // String read leniently in base 10; Boolean 0 or 1
    double AsDouble() const;       // String read leniently; Int converted; Boolean 0.0
    bool AsBoolean() const;        // String exactly "true" or "1"; Int != 0
};

struct XmlRpcResponse {
    bool ok = false;  // a well-formed reply was read: a result or a fault
    bool isFault = false;
    XmlRpcValue value;  // the first parameter of a result; Nil otherwise
    std::string faultString;
    int64_t faultCode = 0;
    std::string error;  // why the reply could not be read; empty when ok
};

// The whole request text: declaration, methodCall, methodName, params; no white space.
std::string WriteXmlRpcMethodCall(std::string_view methodName,
                                  const std::vector<XmlRpcValue>& params);

// Appends one "<value>" element. Doubles are written as "%g" writes them (six significant digits).
void WriteXmlRpcValue(const XmlRpcValue& value, std::string& out);

// Reads a "value" node; only its first child element counts. Never fails: anything unexpected
// becomes an empty, zero or false value. Trees read by XmlReader are never deeper than its limit;
// levels of a hand-built tree beyond XmlReader::kMaxDepth are read as Nil.
XmlRpcValue ParseXmlRpcValue(const XmlNode& valueNode);

// Reads a methodResponse. Every failure becomes ok false with an error text; a fault is ok with
// isFault set. Never throws.
XmlRpcResponse ParseXmlRpcResponse(std::string_view body);

}  // namespace kt
