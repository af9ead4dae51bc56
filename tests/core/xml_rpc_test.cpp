/*
 * Checks the XML-RPC layer in both directions: values and calls written to exact text, and replies
 * read back into values, faults or error texts. Small helpers build values and wrap fragments, so
 * most cases are one table row. Single values are read through an XmlReader tree, while whole
 * replies go through ParseXmlRpcResponse. The last test ties the two paths together by rebuilding
 * the reply reader on top of the tree and demanding equal results for random and truncated input.
 */
#include "core/xml_rpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace kt {
namespace {

XmlRpcValue Int(int64_t v) { return XmlRpcValue::MakeInt(v); }

XmlRpcValue Double(double v) { return XmlRpcValue::MakeDouble(v); }

XmlRpcValue Bool(bool v) { return XmlRpcValue::MakeBoolean(v); }

// WriteXmlRpcValue appends to its output, so each call starts from a fresh string.
std::string Written(const XmlRpcValue& v) {
    std::string out;
    WriteXmlRpcValue(v, out);
    return out;
}

// Parses the fragment as a document of its own, so valueXml must have <value> as its root. This
// takes the tree path, not the one ParseXmlRpcResponse is tested on.
XmlRpcValue ReadValue(const std::string& valueXml) {
    XmlReader reader(valueXml);
    return ParseXmlRpcValue(reader.ParseDocument());
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string Reply(const std::string& valueXml) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + valueXml +
           "</param></params></methodResponse>";
}

// Mixes typed and untyped values, an entity, a nested array of structs and white space between
// tags. Three tests use it, two of them cutting it at every byte, so adding to it also lengthens
// those loops.
const char kSampleReply[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<methodResponse><params><param><value><struct>\n"
    "<member><name>login</name><value><string>true</string></value></member>\n"
    "<member><name>circuit_code</name><value><i4>123456</i4></value></member>\n"
    "<member><name>look_at</name><value>[r0.5, r1, r0]</value></member>\n"
    "<member><name>message</name><value><string>Welcome &amp; hello</string></value></member>\n"
    "<member><name>inventory-skeleton</name><value><array><data>\n"
    "  <value><struct><member><name>name</name><value>My Inventory</value></member>\n"
    "  <member><name>version</name><value><int>7</int></value></member></struct></value>\n"
    "</data></array></value></member>\n"
    "<member><name>rate</name><value><double>0.25</double></value></member>\n"
    "<member><name>flag</name><value><boolean>1</boolean></value></member>\n"
    "</struct></value></param></params></methodResponse>\n";

TEST(XmlRpcWriterTest, MethodCallIsExactBytes) {
    // The second argument is a default-made value, which is Nil when read back by type but is
    // written as an empty string element.
    std::string body =
        WriteXmlRpcMethodCall("do<it>", {XmlRpcValue::MakeString("a<b"), XmlRpcValue{}});
    EXPECT_EQ(body,
              "<?xml version=\"1.0\"?><methodCall><methodName>do&lt;it&gt;</methodName><params>"
              "<param><value><string>a&lt;b</string></value></param>"
              "<param><value><string></string></value></param>"
              "</params></methodCall>");
    // The prefix is 21 bytes of declaration plus 12 for each of the two opening tags, 45 in all.
    EXPECT_EQ(std::string("<?xml version=\"1.0\"?><methodCall><methodName>").size(), 45u);
    EXPECT_EQ(
        WriteXmlRpcMethodCall("m", {}),
        "<?xml "
        "version=\"1.0\"?><methodCall><methodName>m</methodName><params></params></methodCall>");
}

TEST(XmlRpcWriterTest, WritesEachType) {
    // The rows also pin less obvious choices: integers beyond 32 bits still use <int>, doubles
    // keep six significant digits (123456789 becomes 1.23457e+08), and struct members come out
    // sorted by name, so "a<" precedes "b" although it was given second.
    struct Case {
        XmlRpcValue value;
        const char* text;
    } cases[] = {
        {XmlRpcValue{}, "<value><string></string></value>"},
        {XmlRpcValue::MakeString("x&'\""), "<value><string>x&amp;&apos;&quot;</string></value>"},
        {Int(-42), "<value><int>-42</int></value>"},
        {Int(5000000000), "<value><int>5000000000</int></value>"},
        {Int(std::numeric_limits<int64_t>::min()),
         "<value><int>-9223372036854775808</int></value>"},
        {Double(0.1), "<value><double>0.1</double></value>"},
        {Double(1e20), "<value><double>1e+20</double></value>"},
        {Double(123456789.0), "<value><double>1.23457e+08</double></value>"},
        {Double(-0.5), "<value><double>-0.5</double></value>"},
        {Bool(true), "<value><boolean>1</boolean></value>"},
        {Bool(false), "<value><boolean>0</boolean></value>"},
        {XmlRpcValue::MakeStruct({{"b", Int(2)}, {"a<", XmlRpcValue::MakeString("1")}}),
         "<value><struct><member><name>a&lt;</name><value><string>1</string></value></member>"
         "<member><name>b</name><value><int>2</int></value></member></struct></value>"},
        {XmlRpcValue::MakeArray({Int(1), XmlRpcValue::MakeArray({})}),
         "<value><array><data><value><int>1</int></value><value><array><data></data></array></"
         "value>"
         "</data></array></value>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Written(c.value), c.text);
    }
}

TEST(XmlRpcReaderTest, ReadsValuesByFirstChildElement) {
    // Text directly inside <value> is trimmed, whereas text inside <string> keeps its blanks, as
    // the next check shows.
    XmlRpcValue bare = ReadValue("<value>  abc \n</value>");
    EXPECT_EQ(bare.type, XmlRpcType::String);
    EXPECT_EQ(bare.stringValue, "abc");
    EXPECT_EQ(ReadValue("<value><string>  abc </string></value>").stringValue, "  abc ");
    EXPECT_EQ(ReadValue("<value><int> -12 </int></value>").intValue, -12);
    // Number parsing takes the leading digits and ignores the rest. A value too large for 64 bits
    // clamps to the maximum, and text without digits gives 0 while the type remains Int.
    EXPECT_EQ(ReadValue("<value><i4>7x</i4></value>").intValue, 7);
    EXPECT_EQ(ReadValue("<value><i8>99999999999999999999999</i8></value>").intValue,
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ReadValue("<value><int>abc</int></value>").type, XmlRpcType::Int);
    EXPECT_EQ(ReadValue("<value><int>abc</int></value>").intValue, 0);
    EXPECT_DOUBLE_EQ(ReadValue("<value><double> 2.5e1 </double></value>").doubleValue, 25.0);
    EXPECT_TRUE(std::isinf(ReadValue("<value><double>-Infinity</double></value>").doubleValue));
    EXPECT_TRUE(ReadValue("<value><boolean> true </boolean></value>").boolValue);
    EXPECT_TRUE(ReadValue("<value><boolean>1</boolean></value>").boolValue);
    // The accepted words are matched by case, so "TRUE" counts as false.
    EXPECT_FALSE(ReadValue("<value><boolean>TRUE</boolean></value>").boolValue);
    XmlRpcValue date =
        ReadValue("<value><dateTime.iso8601> 20240101T00:00:00 </dateTime.iso8601></value>");
    // Dates have no type of their own: they become strings with the outer blanks removed. Base64
    // content is likewise handed over as text, undecoded.
    EXPECT_EQ(date.type, XmlRpcType::String);
    EXPECT_EQ(date.stringValue, "20240101T00:00:00");
    EXPECT_EQ(ReadValue("<value><base64>QUJD</base64></value>").stringValue, "QUJD");
    // An unknown child element does not make the value fail; the text of <value> itself is used,
    // trimmed.
    XmlRpcValue nil = ReadValue("<value> n <nil/></value>");
    EXPECT_EQ(nil.type, XmlRpcType::String);
    EXPECT_EQ(nil.stringValue, "n");
    // Only the first child element counts.
    EXPECT_EQ(ReadValue("<value><int>1</int><string>2</string></value>").intValue, 1);
}

TEST(XmlRpcReaderTest, StructsAndArrays) {
    // One member survives out of this input. The name " k " is trimmed, so the later "k" replaces
    // 1 with 2, while a member lacking a name or a value and an element that is not <member> are
    // skipped.
    XmlRpcValue s = ReadValue(
        "<value><struct>"
        "<member><name> k </name><value><int>1</int></value></member>"
        "<member><value><int>9</int></value></member>"
        "<junk><name>j</name><value>x</value></junk>"
        "<member><name>k</name><value><int>2</int></value></member>"
        "<member><name>Other</name></member>"
        "</struct></value>");
    ASSERT_EQ(s.type, XmlRpcType::Struct);
    ASSERT_EQ(s.structValue.size(), 1u);
    EXPECT_EQ(s.Member("k").intValue, 2);
    // Comparing addresses shows that both misses return the same shared object, and that lookup is
    // case-sensitive, since "K" does not find "k".
    EXPECT_EQ(&s.Member("K"), &s.Member("missing"));
    EXPECT_EQ(s.Member("K").type, XmlRpcType::Nil);

    // Elements other than <value> are passed over, and a second <data> is ignored, so "late" never
    // reaches the array.
    XmlRpcValue a = ReadValue(
        "<value><array><data><value>a</value><junk/><value><int>3</int></value>"
        "</data><data><value>late</value></data></array></value>");
    ASSERT_EQ(a.type, XmlRpcType::Array);
    // The size is asserted before indexing, because an element access beyond the end would be
    // undefined behaviour.
    ASSERT_EQ(a.arrayValue.size(), 2u);
    EXPECT_EQ(a.arrayValue[0].stringValue, "a");
    EXPECT_EQ(a.arrayValue[1].intValue, 3);
    XmlRpcValue empty = ReadValue("<value><array/></value>");
    EXPECT_EQ(empty.type, XmlRpcType::Array);
    EXPECT_TRUE(empty.arrayValue.empty());
    // A non-struct has no members, and the miss is the one shared Nil.
    EXPECT_EQ(&a.Member("x"), &XmlRpcValue{}.Member("y"));
}

// Conversions never fail; a type with no sensible answer gives an empty or zero result. Some pairs
// are easy to guess wrongly: Double(2.5) gives 0 as an integer and "" as text, Bool(true) gives
// 0.0 as a double, and the string "-1.5e2" gives -1 as an integer because parsing stops at the
// point. Strings are true for "true" and "1", but "42abc" with a leading blank is not, although
// the integer -7 is.
TEST(XmlRpcValueTest, ConversionTable) {
    struct Case {
        XmlRpcValue value;
        const char* asString;
        int64_t asInt;
        double asDouble;
        bool asBoolean;
    } cases[] = {
        {XmlRpcValue{}, "", 0, 0.0, false},
        {XmlRpcValue::MakeString(" 42abc"), " 42abc", 42, 42.0, false},
        {XmlRpcValue::MakeString("true"), "true", 0, 0.0, true},
        {XmlRpcValue::MakeString("1"), "1", 1, 1.0, true},
        {XmlRpcValue::MakeString("-1.5e2"), "-1.5e2", -1, -150.0, false},
        {Int(-7), "-7", -7, -7.0, true},
        {Int(0), "0", 0, 0.0, false},
        {Double(2.5), "", 0, 2.5, false},
        {Bool(true), "true", 1, 0.0, true},
        {Bool(false), "false", 0, 0.0, false},
        {XmlRpcValue::MakeStruct({{"a", Int(1)}}), "", 0, 0.0, false},
        {XmlRpcValue::MakeArray({Int(1)}), "", 0, 0.0, false},
    };
    for (const Case& c : cases) {
        // Labels a failure with the value's XML, since the loop otherwise gives no hint which row
        // broke.
        SCOPED_TRACE(Written(c.value));
        EXPECT_EQ(c.value.AsString(), c.asString);
        EXPECT_EQ(c.value.AsInt(), c.asInt);
        EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.asDouble);
        EXPECT_EQ(c.value.AsBoolean(), c.asBoolean);
    }
}

TEST(XmlRpcResponseTest, ReadsResultParameter) {
    XmlRpcResponse r = ParseXmlRpcResponse(kSampleReply);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.isFault);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.value.Member("login").AsString(), "true");
    EXPECT_EQ(r.value.Member("circuit_code").AsInt(), 123456);
    EXPECT_EQ(r.value.Member("look_at").AsString(), "[r0.5, r1, r0]");
    EXPECT_EQ(r.value.Member("message").AsString(), "Welcome & hello");
    // The at() call throws on an empty array, so a missing element fails the test instead of
    // reading out of bounds.
    EXPECT_EQ(r.value.Member("inventory-skeleton").arrayValue.at(0).Member("name").AsString(),
              "My Inventory");
    EXPECT_DOUBLE_EQ(r.value.Member("rate").AsDouble(), 0.25);
    EXPECT_TRUE(r.value.Member("flag").AsBoolean());

    // The same trimming of untyped text applies when a whole reply is read.
    XmlRpcResponse bare = ParseXmlRpcResponse(Reply("<value> abc </value>"));
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.value.stringValue, "abc");
    // Parameters after the first are ignored, and the first's element name is not checked.
    XmlRpcResponse two = ParseXmlRpcResponse(
        "<methodResponse><params><p><value>1</value></p><param><value>2</value></param></params>"
        "</methodResponse>");
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.value.stringValue, "1");
}

TEST(XmlRpcResponseTest, Faults) {
    // A fault counts as a reply that was read properly: ok is true and isFault tells it apart from
    // a result. A fault value that is not a struct still qualifies, with empty text and code 0, a
    // string code "42" is converted to 42, and in the last row the fault wins over <params>
    // although it comes later.
    struct Case {
        const char* body;
        const char* faultString;
        int64_t faultCode;
    } cases[] = {
        {"<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></"
         "value>"
         "</member><member><name>faultString</name><value><string>Too many "
         "params</string></value></member>"
         "</struct></value></fault></methodResponse>",
         "Too many params", 4},
        {"<methodResponse><fault><value><struct><member><name>faultCode</name><value><string>42</"
         "string>"
         "</value></member></struct></value></fault></methodResponse>",
         "", 42},
        {"<methodResponse><fault><value><string>not a "
         "struct</string></value></fault></methodResponse>",
         "", 0},
        {"<methodResponse><params><param><value>x</value></param></params><fault><value><struct>"
         "<member><name>faultCode</name><value><int>9</int></value></member></struct></value></"
         "fault>"
         "</methodResponse>",
         "", 9},
    };
    for (const Case& c : cases) {
        XmlRpcResponse r = ParseXmlRpcResponse(c.body);
        EXPECT_TRUE(r.ok) << c.body;
        EXPECT_TRUE(r.isFault) << c.body;
        EXPECT_EQ(r.faultString, c.faultString);
        EXPECT_EQ(r.faultCode, c.faultCode);
        // A fault leaves the result Nil, even in the row whose <params> holds a value.
        EXPECT_EQ(r.value.type, XmlRpcType::Nil);
        EXPECT_EQ(r.error, "");
    }
}

TEST(XmlRpcResponseTest, FailuresGiveTheirTexts) {
    // Errors from the XML reader carry the "XML:" prefix, while errors about the reply's structure
    // do not. The root name is matched by case, and text alone inside <params> counts as empty
    // because only child elements are considered.
    struct Case {
        std::string body;
        const char* error;
    } cases[] = {
        {"", "XML: no root element found"},
        {" \n\t ", "XML: no root element found"},
        {"<?xml version=\"1.0\"?><!-- nothing -->", "XML: no root element found"},
        {"<methodCall/>", "root element is not <methodResponse>"},
        {"<MethodResponse/>", "root element is not <methodResponse>"},
        {"<methodResponse><fault></fault></methodResponse>", "<fault> present but malformed"},
        {"<methodResponse></methodResponse>", "<params> missing or empty"},
        {"<methodResponse><params>text only</params></methodResponse>",
         "<params> missing or empty"},
        {"<methodResponse><params><param/></params></methodResponse>", "<param> missing <value>"},
        {"<methodResponse>" + Repeat("<x>", 100000), "XML: elements nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        XmlRpcResponse r = ParseXmlRpcResponse(c.body);
        EXPECT_FALSE(r.ok) << c.body.substr(0, 80);
        EXPECT_FALSE(r.isFault);
        EXPECT_EQ(r.error, c.error) << c.body.substr(0, 80);
    }
}

TEST(XmlRpcResponseTest, DeepValueNestingFailsCleanly) {
    // Three wrapper elements plus three per repeat pass the 256-level limit within the 85th
    // repeat, so reading has to stop there and not follow all 100000 levels down the stack.
    std::string body = "<methodResponse><params><param>" + Repeat("<value><array><data>", 100000);
    XmlRpcResponse r = ParseXmlRpcResponse(body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "XML: elements nested deeper than 256 levels");
}

TEST(XmlRpcResponseTest, EveryPrefixOfSampleReplyIsReadSafely) {
    const std::string sample = kSampleReply;
    // The bound is inclusive, so the last round reads the complete reply after every shorter cut.
    for (size_t n = 0; n <= sample.size(); ++n) {
        XmlRpcResponse r = ParseXmlRpcResponse(std::string_view(sample).substr(0, n));
        // Either a result or a failure with its reason, never both or neither.
        EXPECT_NE(r.ok, !r.error.empty()) << n;
    }
}

// Compares every field whatever the type, so a stray number left in a string value also counts as
// a difference. Sizes are checked first because the loops below walk both sides by the length of a
// alone.
bool SameXmlRpc(const XmlRpcValue& a, const XmlRpcValue& b) {
    if (a.type != b.type || a.stringValue != b.stringValue || a.intValue != b.intValue ||
        a.boolValue != b.boolValue || a.arrayValue.size() != b.arrayValue.size() ||
        a.structValue.size() != b.structValue.size()) {
        return false;
    }
    // NaN is unequal to itself, so two NaN results need their own test to count as the same.
    if (!(a.doubleValue == b.doubleValue) &&
        !(std::isnan(a.doubleValue) && std::isnan(b.doubleValue))) {
        return false;
    }
    for (size_t i = 0; i < a.arrayValue.size(); ++i) {
        if (!SameXmlRpc(a.arrayValue[i], b.arrayValue[i])) return false;
    }
    // Equal sizes keep j in range. Walking in step works because equal structs list their members
    // in the same order.
    for (auto i = a.structValue.begin(), j = b.structValue.begin(); i != a.structValue.end();
         ++i, ++j) {
        if (i->first != j->first || !SameXmlRpc(i->second, j->second)) return false;
    }
    return true;
}

// The reply read the long way: into an XmlNode tree, then taken apart node by node.
XmlRpcResponse ReadThroughTree(std::string_view body) {
    XmlRpcResponse response;
    try {
        XmlReader reader(body);
        const XmlNode root = reader.ParseDocument();
        // Both lookups happen before the root's name is checked; they merely return null when
        // absent, and the branches below decide which result matters.
        const XmlNode* fault = root.FindChild("fault");
        const XmlNode* params = root.FindChild("params");
        const XmlNode* value = nullptr;
        // The order of these branches sets which error is reported: wrong root first, then the
        // fault, then the parameters. Moving the fault test below <params> would turn a reply
        // holding both into a plain result.
        if (root.name != "methodResponse") {
            response.error = "root element is not <methodResponse>";
        } else if (fault != nullptr) {
            value = fault->FindChild("value");
            if (value == nullptr) {
                response.error = "<fault> present but malformed";
            } else {
                // Member gives the shared Nil for a missing name or a non-struct, so an incomplete
                // fault converts to "" and 0 without further checks.
                const XmlRpcValue faultValue = ParseXmlRpcValue(*value);
                response.ok = true;
                response.isFault = true;
                response.faultString = faultValue.Member("faultString").AsString();
                response.faultCode = faultValue.Member("faultCode").AsInt();
            }
        } else if (params == nullptr || params->children.empty()) {
            // The first child stands for the first parameter whatever its name, so <p> works as
            // well as <param>.
            response.error = "<params> missing or empty";
        } else if ((value = params->children.front().FindChild("value")) == nullptr) {
            response.error = "<param> missing <value>";
        } else {
            response.value = ParseXmlRpcValue(*value);
            response.ok = true;
        }
    } catch (const std::runtime_error& e) {
        // Starting over drops whatever was filled in before the throw, leaving a failure that
        // carries just its message.
        response = XmlRpcResponse{};
        response.error = e.what();
    }
    return response;
}

// Random replies, well formed or not, read straight into values give what the tree gives.
TEST(XmlRpcResponseTest, DirectReadingEqualsTheTree) {
    // Besides matching tags the list holds unpaired ones, an opened CDATA section, broken
    // references and lone brackets, so random joins reach the forgiving paths of the reader as
    // well as the regular ones.
    const char* const pieces[] = {
        "<params>",
        "</params>",
        "<param>",
        "</param>",
        "<value>",
        "</value>",
        "<value/>",
        "<struct>",
        "</struct>",
        "<member>",
        "</member>",
        "<name>",
        "</name>",
        "<array>",
        "</array>",
        "<data>",
        "</data>",
        "<string>",
        "</string>",
        "<int>",
        "</int>",
        "<i4>",
        "<i8>",
        "<double>",
        "</double>",
        "<boolean>",
        "<base64>",
        "<fault>",
        "</fault>",
        "faultCode",
        "faultString",
        "<dateTime.iso8601>",
        "<nil/>",
        "<x a='1'>",
        "</x>",
        "<![CDATA[<a>&amp;",
        "]]>",
        "<!-- c -->",
        "<!DOCTYPE d>",
        "&amp;",
        "&#65;",
        "&#x42;",
        "&",
        " ",
        "\n",
        "12",
        "-3.5e2",
        "true",
        "1",
        "a b",
        "<",
        ">",
        "/>",
        "</>",
    };
    // A fixed seed makes each run produce the same texts. Taking remainders directly, without a
    // library distribution, keeps them equal across standard libraries too.
    std::mt19937 random(7);
    for (int run = 0; run < 4000; ++run) {
        // About a quarter of the texts lack the declaration and about an eighth lack the opening
        // root tag, so failures at the root are covered as well.
        std::string text = random() % 4 == 0 ? "" : "<?xml version=\"1.0\"?>";
        if (random() % 8 != 0) text += "<methodResponse>";
        const int count = static_cast<int>(random() % 50);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        if (run % 100 == 0) {
            // Every hundredth run adds 250 to 259 repeats of two opening tags, 500 or more
            // elements, which is enough to pass the depth limit when the preceding pieces leave
            // them readable.
            const int depth = 250 + static_cast<int>(random() % 10);
            for (int i = 0; i < depth; ++i) text += "<value><struct>";
        }
        const XmlRpcResponse direct = ParseXmlRpcResponse(text);
        const XmlRpcResponse tree = ReadThroughTree(text);
        // ASSERT stops at the first mismatch, and the printed text is the complete input needed to
        // repeat it.
        ASSERT_EQ(direct.ok, tree.ok) << text;
        ASSERT_EQ(direct.error, tree.error) << text;
        ASSERT_EQ(direct.isFault, tree.isFault) << text;
        ASSERT_EQ(direct.faultString, tree.faultString) << text;
        ASSERT_EQ(direct.faultCode, tree.faultCode) << text;
        ASSERT_TRUE(SameXmlRpc(direct.value, tree.value)) << text;
    }
    // The sample reply, whole and cut anywhere.
    const std::string sample = kSampleReply;
    for (size_t n = 0; n <= sample.size(); ++n) {
        // The view shares the sample's storage, so sample has to outlive both reads.
        const std::string_view cut = std::string_view(sample).substr(0, n);
        const XmlRpcResponse direct = ParseXmlRpcResponse(cut);
        const XmlRpcResponse tree = ReadThroughTree(cut);
        ASSERT_EQ(direct.error, tree.error) << n;
        ASSERT_TRUE(SameXmlRpc(direct.value, tree.value)) << n;
    }
}

}  // namespace
}  // namespace kt
