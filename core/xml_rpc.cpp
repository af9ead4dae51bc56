#include "core/xml_rpc.h"

#include <exception>

#include "core/number_text.h"

namespace kt {

namespace {

XmlRpcValue ParseValueAt(const XmlNode& valueNode, int depth);

XmlRpcValue ParseStruct(const XmlNode& node, int depth) {
    std::map<std::string, XmlRpcValue> members;
    for (const XmlNode& member : node.children) {
        if (member.name != "member") continue;
        const XmlNode* name = member.FindChild("name");
        const XmlNode* value = member.FindChild("value");
        if (name == nullptr || value == nullptr) continue;
        members.insert_or_assign(name->TrimmedText(), ParseValueAt(*value, depth + 1));
    }
    return XmlRpcValue::MakeStruct(std::move(members));
}

XmlRpcValue ParseArray(const XmlNode& node, int depth) {
    std::vector<XmlRpcValue> elements;
    if (const XmlNode* data = node.FindChild("data")) {
        for (const XmlNode& child : data->children) {
            if (child.name == "value") elements.push_back(ParseValueAt(child, depth + 1));
        }
    }
    return XmlRpcValue::MakeArray(std::move(elements));
}

XmlRpcValue ParseValueAt(const XmlNode& valueNode, int depth) {
    if (depth >= XmlReader::kMaxDepth) return XmlRpcValue{};
    if (valueNode.children.empty()) return XmlRpcValue::MakeString(valueNode.TrimmedText());
    const XmlNode& child = valueNode.children.front();
    const std::string& kind = child.name;
    if (kind == "string") return XmlRpcValue::MakeString(child.text);
    if (kind == "int" || kind == "i4" || kind == "i8") {
        return XmlRpcValue::MakeInt(LenientToInt64(child.TrimmedText()));
    }
    if (kind == "double") return XmlRpcValue::MakeDouble(LenientToDouble(child.TrimmedText()));
    if (kind == "boolean") {
        std::string text = child.TrimmedText();
        return XmlRpcValue::MakeBoolean(text == "1" || text == "true");
    }
    if (kind == "dateTime.iso8601" || kind == "base64")
        return XmlRpcValue::MakeString(child.TrimmedText());
    if (kind == "struct") return ParseStruct(child, depth);
    if (kind == "array") return ParseArray(child, depth);
    return XmlRpcValue::MakeString(valueNode.TrimmedText());
}

// Steps 3 to 5 of reading a reply; may throw the reader's errors, which the caller catches.
void ReadResponse(std::string_view body, XmlRpcResponse& response) {
    XmlReader reader(body);
    XmlNode root = reader.ParseDocument();
    if (root.name != "methodResponse") {
        response.error = "root element is not <methodResponse>";
        return;
    }
    if (const XmlNode* fault = root.FindChild("fault")) {
        const XmlNode* value = fault->FindChild("value");
        if (value == nullptr) {
            response.error = "<fault> present but malformed";
            return;
        }
        XmlRpcValue faultValue = ParseXmlRpcValue(*value);
        response.ok = true;
        response.isFault = true;
        response.faultString = faultValue.Member("faultString").AsString();
        response.faultCode = faultValue.Member("faultCode").AsInt();
        return;
    }
    const XmlNode* params = root.FindChild("params");
    if (params == nullptr || params->children.empty()) {
        response.error = "<params> missing or empty";
        return;
    }
    const XmlNode* value = params->children.front().FindChild("value");
    if (value == nullptr) {
        response.error = "<param> missing <value>";
        return;
    }
    response.value = ParseXmlRpcValue(*value);
    response.ok = true;
}

}  // namespace

XmlRpcValue XmlRpcValue::MakeString(std::string text) {
    XmlRpcValue v;
    v.type = XmlRpcType::String;
    v.stringValue = std::move(text);
    return v;
}

XmlRpcValue XmlRpcValue::MakeStruct(std::map<std::string, XmlRpcValue> members) {
    XmlRpcValue v;
    v.type = XmlRpcType::Struct;
    v.structValue = std::move(members);
    return v;
}

XmlRpcValue XmlRpcValue::MakeArray(std::vector<XmlRpcValue> elements) {
    XmlRpcValue v;
    v.type = XmlRpcType::Array;
    v.arrayValue = std::move(elements);
    return v;
}

const XmlRpcValue& XmlRpcValue::Member(const std::string& name) const {
    static const XmlRpcValue nil;
    if (type != XmlRpcType::Struct) return nil;
    auto it = structValue.find(name);
    return it == structValue.end() ? nil : it->second;
}

std::string XmlRpcValue::AsString() const {
    switch (type) {
        case XmlRpcType::String:
            return stringValue;
        case XmlRpcType::Int:
            return Int64ToText(intValue);
        case XmlRpcType::Boolean:
            return boolValue ? "true" : "false";
        default:
            return "";
    }
}

int64_t XmlRpcValue::AsInt() const {
    switch (type) {
        case XmlRpcType::String:
            return LenientToInt64(stringValue);
        case XmlRpcType::Int:
            return intValue;
        case XmlRpcType::Boolean:
            return boolValue ? 1 : 0;
        default:
            return 0;
    }
}

double XmlRpcValue::AsDouble() const {
    switch (type) {
        case XmlRpcType::String:
            return LenientToDouble(stringValue);
        case XmlRpcType::Int:
            return static_cast<double>(intValue);
        case XmlRpcType::Double:
            return doubleValue;
        default:
            return 0.0;
    }
}

bool XmlRpcValue::AsBoolean() const {
    switch (type) {
        case XmlRpcType::String:
            return stringValue == "true" || stringValue == "1";
        case XmlRpcType::Int:
            return intValue != 0;
        case XmlRpcType::Boolean:
            return boolValue;
        default:
            return false;
    }
}

std::string WriteXmlRpcMethodCall(std::string_view methodName,
                                  const std::vector<XmlRpcValue>& params) {
    std::string out = "<?xml version=\"1.0\"?><methodCall><methodName>";
    EscapeXmlText(methodName, out);
    out += "</methodName><params>";
    for (const XmlRpcValue& param : params) {
        out += "<param>";
        WriteXmlRpcValue(param, out);
        out += "</param>";
    }
    out += "</params></methodCall>";
    return out;
}

void WriteXmlRpcValue(const XmlRpcValue& value, std::string& out) {
    out += "<value>";
    switch (value.type) {
        case XmlRpcType::String:
            out += "<string>";
            EscapeXmlText(value.stringValue, out);
            out += "</string>";
            break;
        case XmlRpcType::Int:
            out += "<int>" + Int64ToText(value.intValue) + "</int>";
            break;
        case XmlRpcType::Double:
            out += "<double>" + DoubleToShortText(value.doubleValue) + "</double>";
            break;
        case XmlRpcType::Boolean:
            out += value.boolValue ? "<boolean>1</boolean>" : "<boolean>0</boolean>";
            break;
        case XmlRpcType::Struct:
            out += "<struct>";
            for (const auto& [key, member] : value.structValue) {
                out += "<member><name>";
                EscapeXmlText(key, out);
                out += "</name>";
                WriteXmlRpcValue(member, out);
                out += "</member>";
            }
            out += "</struct>";
            break;
        case XmlRpcType::Array:
            out += "<array><data>";
            for (const XmlRpcValue& element : value.arrayValue) WriteXmlRpcValue(element, out);
            out += "</data></array>";
            break;
        default:
            out += "<string></string>";
            break;
    }
    out += "</value>";
}

XmlRpcValue ParseXmlRpcValue(const XmlNode& valueNode) { return ParseValueAt(valueNode, 0); }

XmlRpcResponse ParseXmlRpcResponse(std::string_view body) {
    XmlRpcResponse response;
    try {
        ReadResponse(body, response);
    } catch (const std::exception& e) {
        response = XmlRpcResponse{};
        response.error = e.what();
    }
    return response;
}

XmlRpcValue XmlRpcValue::MakeInt(int64_t value) {
    XmlRpcValue v;
    v.type = XmlRpcType::Int;
    v.intValue = value;
    return v;
}

XmlRpcValue XmlRpcValue::MakeDouble(double value) {
    XmlRpcValue v;
    v.type = XmlRpcType::Double;
    v.doubleValue = value;
    return v;
}

XmlRpcValue XmlRpcValue::MakeBoolean(bool value) {
    XmlRpcValue v;
    v.type = XmlRpcType::Boolean;
    v.boolValue = value;
    return v;
}

}  // namespace kt
