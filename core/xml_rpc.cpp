/*
 * Turns XML-RPC values into request text and reply text back into values. Writing recurses over an
 * XmlRpcValue and appends to one string. Reading has two routes: ParseXmlRpcValue takes apart an
 * XmlNode tree, while ParseXmlRpcResponse lets XmlWalker drive a ResponseStream through Open,
 * KeepsText and Close, with no tree in between. Both routes must give the same value for the same
 * XML, so a change to the kinds, the trimming or the depth count in one has to be made in the
 * other as well.
 */
#include "core/xml_rpc.h"

#include <deque>
#include <exception>
#include <utility>

#include "core/number_text.h"

namespace kt {

namespace {

// Declared ahead because structs and arrays hold values that may again be structs or arrays.
// `depth` counts enclosing value elements, not XML elements.
XmlRpcValue ParseValueAt(const XmlNode& valueNode, int depth);

// Builds a Struct from the member children. A member lacking its name or its value is dropped
// without failing the rest, and a struct with no usable member is still an empty Struct.
XmlRpcValue ParseStruct(const XmlNode& node, int depth) {
    std::map<std::string, XmlRpcValue> members;
    for (const XmlNode& member : node.children) {
        if (member.name != "member") continue;
        const XmlNode* name = member.FindChild("name");
        const XmlNode* value = member.FindChild("value");
        if (name == nullptr || value == nullptr) continue;
        // A repeated name keeps the last value: members a=1, a=2 give a=2. ResponseStream::Close
        // uses the same call so that both readers agree.
        members.insert_or_assign(name->TrimmedText(), ParseValueAt(*value, depth + 1));
    }
    return XmlRpcValue::MakeStruct(std::move(members));
}

// An array without a data child gives an empty Array, not Nil.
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
    // Bounds the recursion. Values at depths 0 to kMaxDepth - 1 are read; one at kMaxDepth becomes
    // Nil, though its struct member or array slot is still kept.
    if (depth >= XmlReader::kMaxDepth) return XmlRpcValue{};
    // A value with no child element is a string, and it is trimmed, unlike the text of an explicit
    // string element: " a " directly in value gives "a", but inside string it stays " a ".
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
    // The depth goes on unchanged, since the struct or array belongs to this value; the helpers
    // add one for each value inside. An int in a struct at the top is therefore read at depth 1.
    if (kind == "struct") return ParseStruct(child, depth);
    if (kind == "array") return ParseArray(child, depth);
    // An unknown kind falls back to the value's own text; the content of the unknown child is not
    // looked at.
    return XmlRpcValue::MakeString(valueNode.TrimmedText());
}

// Reads a methodResponse straight into values as XmlWalker hands over its elements, with the same
// outcome as reading it into an XmlNode tree with XmlReader and taking the tree apart with
// ParseXmlRpcValue: every element is still read (an element nested too deep anywhere fails the
// reply), but only the text and the elements that make the reply are kept.
class ResponseStream {
public:
    // What an element is read for.
    enum class Role {
        Skip,      // nothing kept
        Document,  // holds the root element
        Response,  // methodResponse: its first fault and first params count
        Fault,     // its first value is the fault
        Params,    // its first child, whatever its name, is the parameter
        Param,     // its first value is the result
        Value,     // one value: its first child decides the kind
        Scalar,    // string, int, i4, i8, double, boolean, dateTime.iso8601, base64
        Struct,    // its member children
        Member,    // its first name and first value
        Name,      // a member's name
        Array,     // its first data child
        Data,      // its value children, in order
    };

    // The state of one open element. Open fills it from the parent's scope, and the flags it sets
    // in the parent let later siblings see what has already come. A scope left at its defaults is
    // Skip, and so is everything below it.
    struct Scope {
        Role role = Role::Skip;
        // Not owned. It points at `faultValue_`, `paramValue_`, a slot in `members_` or an array
        // element, which must stay in place until the scope closes.
        XmlRpcValue* target = nullptr;  // Value, Scalar, Struct, Array, Data: the value read
        int valueDepth = 0;             // nesting of the value, as ParseXmlRpcValue counts it
        std::string_view name;          // Scalar: the element's name
        bool firstChildSeen = false;    // Value, Params: a child element came already
        bool ownTextCounts = false;     // Value: read from its own text (no known first child)
        size_t member = 0;              // Member: its slot in `members_`
        bool nameSeen = false;          // Member: its first name came
        bool valueSeen = false;         // Member: its first value came
    };

    // Walks the body once, then judges the reply by the flags Open left behind. Nothing resets
    // those flags, so each reply needs a new ResponseStream.
    XmlRpcResponse Read(std::string_view body) {
        XmlRpcResponse response;
        XmlWalker walker(body);
        walker.SkipDeclaration();
        Scope document;
        document.role = Role::Document;
        const bool found = walker.Element(*this, document, 0);
        // Tested before the flags, because a walk that was cut short may already have set some of
        // them.
        if (walker.tooDeep) {
            response.error = "XML: elements nested deeper than 256 levels";
        } else if (!found) {
            response.error = "XML: no root element found";
        } else if (!rootIsResponse_) {
            // A fault outranks params whichever comes first in the document, so a reply holding
            // both is reported as a fault.
            response.error = "root element is not <methodResponse>";
        } else if (faultSeen_) {
            if (!faultValueSeen_) {
                response.error = "<fault> present but malformed";
            } else {
                response.ok = true;
                response.isFault = true;
                // Member gives Nil for an absent name or a fault value that is not a struct, so
                // such a fault is still ok, with an empty string or a code of 0.
                response.faultString = faultValue_.Member("faultString").AsString();
                response.faultCode = faultValue_.Member("faultCode").AsInt();
            }
        } else if (!paramsSeen_ || !paramSeen_) {
            response.error = "<params> missing or empty";
        } else if (!paramValueSeen_) {
            response.error = "<param> missing <value>";
        } else {
            response.value = std::move(paramValue_);
            response.ok = true;
        }
        return response;
    }

    // Chooses what a new element is read for from its parent's role and its own name. Each "first
    // one counts" rule works by setting a flag on the first match, so that later matches stay
    // Skip.
    Scope Open(Scope& parent, std::string_view name) {
        Scope scope;
        switch (parent.role) {
            case Role::Document:
                rootIsResponse_ = name == "methodResponse";
                if (rootIsResponse_) scope.role = Role::Response;
                break;
            case Role::Response:
                if (name == "fault" && !faultSeen_) {
                    faultSeen_ = true;
                    scope.role = Role::Fault;
                } else if (name == "params" && !paramsSeen_) {
                    paramsSeen_ = true;
                    scope.role = Role::Params;
                }
                break;
            case Role::Fault:
                if (name == "value" && !faultValueSeen_) {
                    faultValueSeen_ = true;
                    OpenValue(scope, &faultValue_, 0);
                }
                break;
            case Role::Params:
                // The first child uses up the only chance: if it holds no value, a later param
                // that does is not consulted.
                if (!parent.firstChildSeen) {
                    parent.firstChildSeen = true;
                    paramSeen_ = true;
                    scope.role = Role::Param;
                }
                break;
            case Role::Param:
                if (name == "value" && !paramValueSeen_) {
                    paramValueSeen_ = true;
                    OpenValue(scope, &paramValue_, 0);
                }
                break;
            case Role::Value:
                if (!parent.firstChildSeen) {
                    parent.firstChildSeen = true;
                    OpenKind(parent, scope, name);
                }
                break;
            case Role::Struct:
                if (name == "member") {
                    scope.role = Role::Member;
                    scope.target = parent.target;
                    scope.valueDepth = parent.valueDepth;
                    // `members_` serves as a stack: an outer member takes slot 0, a member of a
                    // struct inside its value takes slot 1, and after closing, the next sibling
                    // takes the same slot again.
                    scope.member = openMembers_++;
                    // Grows only when members nest deeper than before; closed slots stay for
                    // reuse.
                    if (members_.size() < openMembers_) members_.emplace_back();
                    MemberSlot& slot = members_[scope.member];
                    // A reused slot still holds the name, and perhaps the value, of an earlier
                    // member.
                    slot.name.clear();
                    slot.value = XmlRpcValue{};
                }
                break;
            case Role::Member:
                if (name == "name" && !parent.nameSeen) {
                    parent.nameSeen = true;
                    scope.role = Role::Name;
                    scope.member = parent.member;
                } else if (name == "value" && !parent.valueSeen) {
                    parent.valueSeen = true;
                    // The flag is set even when the value lies beyond the depth limit; the slot
                    // then stays Nil and the member is kept, as in ParseStruct.
                    OpenValue(scope, &members_[parent.member].value, parent.valueDepth + 1);
                }
                break;
            case Role::Array:
                if (name == "data" && !parent.firstChildSeen) {
                    parent.firstChildSeen = true;
                    scope.role = Role::Data;
                    scope.target = parent.target;
                    scope.valueDepth = parent.valueDepth;
                }
                break;
            case Role::Data:
                if (name == "value") {
                    // Adding an element may move the earlier ones, which is harmless here:
                    // siblings come one after another, so no scope still points into an earlier
                    // element.
                    OpenValue(scope, &parent.target->arrayValue.emplace_back(),
                              parent.valueDepth + 1);
                }
                break;
            // Skip, Scalar and Name elements have no children that count.
            default:
                break;
        }
        return scope;
    }

    // Tells the walker whose text to gather. Value is included because whether its own text
    // matters is known only once its children have been seen.
    bool KeepsText(const Scope& scope) const {
        return scope.role == Role::Value || scope.role == Role::Scalar || scope.role == Role::Name;
    }

    // Runs when `child` ends, with its own text, and stores the result through the pointer or slot
    // number that Open put in the scope. Inner elements close first, so a member's value is
    // complete when the member closes.
    void Close(Scope&, Scope& child, std::string&& text) {
        switch (child.role) {
            case Role::Value:
                // With a known first child, the target has been filled already, and the text
                // around that child, often just white space, must not overwrite it.
                if (child.ownTextCounts || !child.firstChildSeen) {
                    *child.target = XmlRpcValue::MakeString(std::string(TrimXmlText(text)));
                }
                break;
            case Role::Scalar:
                SetScalar(child.name, std::move(text), *child.target);
                break;
            case Role::Name:
                members_[child.member].name.assign(TrimXmlText(text));
                break;
            case Role::Member: {
                // Comes before the completeness check, so that an incomplete member gives its slot
                // back too. The slot's content stays readable, as `members_` does not shrink.
                --openMembers_;
                if (!child.nameSeen || !child.valueSeen) break;
                MemberSlot& slot = members_[child.member];
                // The value is moved out, while the name is copied as the key.
                child.target->structValue.insert_or_assign(slot.name, std::move(slot.value));
                break;
            }
            default:
                break;
        }
    }

private:
    // Holds a member until it closes, because the name may come after the value and the map needs
    // the key to insert.
    struct MemberSlot {
        std::string name;
        XmlRpcValue value;
    };

    // A value element whose kind its first child will tell; beyond the nesting limit it is Nil
    // and nothing in it is read.
    static void OpenValue(Scope& scope, XmlRpcValue* target, int valueDepth) {
        if (valueDepth >= XmlReader::kMaxDepth) return;
        scope.role = Role::Value;
        scope.target = target;
        scope.valueDepth = valueDepth;
    }

    // The first child of a value element named `name`.
    static void OpenKind(Scope& value, Scope& scope, std::string_view name) {
        // The child writes straight into the value element's target, so nothing has to be passed
        // up when it closes.
        scope.target = value.target;
        scope.valueDepth = value.valueDepth;
        if (name == "string" || name == "int" || name == "i4" || name == "i8" || name == "double" ||
            name == "boolean" || name == "dateTime.iso8601" || name == "base64") {
            scope.role = Role::Scalar;
            scope.name = name;
        } else if (name == "struct") {
            scope.role = Role::Struct;
            // Set on opening rather than on closing, so that an empty struct still reads as a
            // Struct.
            value.target->type = XmlRpcType::Struct;
        } else if (name == "array") {
            scope.role = Role::Array;
            value.target->type = XmlRpcType::Array;
        } else {
            // `scope` stays Skip, and Close will read the value from its own text.
            value.ownTextCounts = true;
        }
    }

    // Must match the scalar branches of ParseValueAt. OpenKind lets only its listed names through,
    // so the last branch gets dateTime.iso8601 and base64; base64 is kept as encoded text.
    static void SetScalar(std::string_view kind, std::string&& text, XmlRpcValue& value) {
        if (kind == "string") {
            value = XmlRpcValue::MakeString(std::move(text));
        } else if (kind == "int" || kind == "i4" || kind == "i8") {
            value = XmlRpcValue::MakeInt(LenientToInt64(TrimXmlText(text)));
        } else if (kind == "double") {
            value = XmlRpcValue::MakeDouble(LenientToDouble(TrimXmlText(text)));
        } else if (kind == "boolean") {
            const std::string_view trimmed = TrimXmlText(text);
            value = XmlRpcValue::MakeBoolean(trimmed == "1" || trimmed == "true");
        } else {
            value = XmlRpcValue::MakeString(std::string(TrimXmlText(text)));
        }
    }

    // These flags only go from false to true. They pick the first of each element and let Read
    // tell apart the ways a reply can be incomplete.
    bool rootIsResponse_ = false;
    bool faultSeen_ = false;
    bool faultValueSeen_ = false;
    bool paramsSeen_ = false;
    bool paramSeen_ = false;
    bool paramValueSeen_ = false;
    XmlRpcValue faultValue_;
    XmlRpcValue paramValue_;
    // One per member element open at a time; a deque, so that the slot an outer member's value is
    // read into stays where it is while inner members add theirs.
    std::deque<MemberSlot> members_;
    // Slots below this number belong to open members; those from it upwards are spare.
    size_t openMembers_ = 0;
};

}  // namespace

// Like the other Make functions, sets the type and its one field and leaves the rest at their
// defaults. The text is taken by value so that callers can move it in.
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

// Since a miss gives Nil and Nil has no members, lookups can be chained without checks. A found
// member is returned by reference into this struct, valid only while that entry exists.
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

// A Double is not converted: 2.7 gives 0, as do Nil, Struct and Array.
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
            // Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all
            // exactly.
            return static_cast<double>(intValue);
        case XmlRpcType::Double:
            return doubleValue;
        default:
            return 0.0;
    }
}

// The text must match exactly, so "TRUE" and " 1" are false. A Double is false whatever its
// number.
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

// Parameters are written in vector order; an empty vector still gives an empty params element.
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

// Calls itself for struct members and array elements, appending to the same string throughout, so
// nested values need no text of their own to be joined later.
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
            // Map order makes the text depend only on the content, not on the order in which
            // members were added.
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
        // Nil goes out as an empty string element, so it reads back as an empty String, not as
        // Nil.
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
        // A fresh ResponseStream for each call, as Read relies on unset flags.
        response = ResponseStream().Read(body);
    } catch (const std::exception& e) {
        // Starts again from defaults, so that a failure is reported with ok false and no leftover
        // result.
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
