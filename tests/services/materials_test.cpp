/*
 * Checks how binary LLSD maps turn into RenderMaterial values and how FetchRenderMaterials unpacks
 * a server reply. The field tests encode a map, decode it with Binary and hand it straight to
 * ParseRenderMaterial. The fetch tests take the whole path: an encoded array is compressed by
 * Deflate, wrapped by Envelope, served over HTTP and fetched, so a failure can be provoked at each
 * layer. The fixture's server must have its replies set before the fetch that uses them.
 */
#include "services/materials.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/binary_llsd.h"
#include "grid/http_test_server.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kt {
namespace {

using test::HttpTestServer;
using test::ScriptedReply;

using test::BArr;
using test::BBin;
using test::BInt;
using test::BMap;
using test::BReal;
using test::BStr;
using test::BUuid;

// The check is an EXPECT because googletest's fatal assertions need a function that returns void.
// A failed parse is therefore reported, and the value is still returned to the caller.
LlsdValue Binary(const std::string& bytes) {
    const LlsdParseResult parsed =
        ParseLlsdBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.value;
}

// In zlib, windowBits also picks the wrapper: 15 gives a zlib stream, and 31, which is 15 plus 16,
// gives a gzip stream with the same window size.
std::string Deflate(const std::string& in, int windowBits) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The buffer starts at zlib's upper bound for this input plus some slack, so one deflate call
    // with Z_FINISH can complete the stream. The string is cut to the bytes really produced
    // afterwards.
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    // zlib declares next_in as a pointer to non-const data by default, though deflate only reads
    // through it, hence the const_cast.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Envelope(const std::string& zipped) { return test::MaterialsEnvelope(zipped); }

// Each row becomes a map with a single key. The field function picks the member to look at and
// returns it as a float, so integer members such as the exponent fit in the same table.
struct FieldCase {
    const char* key;
    std::string value;
    std::function<float(const RenderMaterial&)> field;
    float expected;
};

TEST(RenderMaterialFields, ConversionTable) {
    // Three rows share this reader: a repeat of 20000 gives 2.0, while 0 and a real negative zero
    // both give 1.0 instead of a zero repeat.
    const auto normRepeatX = [](const RenderMaterial& m) { return m.normalRepeatX; };
    // Repeats, offsets and rotations are divided by 10000, so -5000 gives -0.5, and the input may
    // be an integer, a real or numeric text such as "15000". The exponent is held to 0 to 255, so
    // 300 gives 255 and -1 gives 0. A real cutoff of 128.9 drops its fraction and gives 128. The
    // row with the key "Other" shows that an absent repeat stays at 1.
    const std::vector<FieldCase> cases = {
        {"NormRepeatX", BInt(20000), normRepeatX, 2.0f},
        {"NormRepeatX", BInt(0), normRepeatX, 1.0f},
        {"NormRepeatX", BReal(-0.0), normRepeatX, 1.0f},
        {"NormRepeatY", BInt(5000), [](const RenderMaterial& m) { return m.normalRepeatY; }, 0.5f},
        {"NormOffsetX", BInt(-5000), [](const RenderMaterial& m) { return m.normalOffsetX; },
         -0.5f},
        {"NormOffsetY", BReal(2500), [](const RenderMaterial& m) { return m.normalOffsetY; },
         0.25f},
        {"NormRotation", BStr("15000"), [](const RenderMaterial& m) { return m.normalRotation; },
         1.5f},
        {"SpecOffsetX", BInt(1000), [](const RenderMaterial& m) { return m.specularOffsetX; },
         0.1f},
        {"SpecOffsetY", BInt(-1000), [](const RenderMaterial& m) { return m.specularOffsetY; },
         -0.1f},
        {"SpecRepeatX", BInt(30000), [](const RenderMaterial& m) { return m.specularRepeatX; },
         3.0f},
        {"Other", BInt(1), [](const RenderMaterial& m) { return m.specularRepeatY; }, 1.0f},
        {"SpecRotation", BInt(-10000), [](const RenderMaterial& m) { return m.specularRotation; },
         -1.0f},
        {"SpecExp", BInt(300), [](const RenderMaterial& m) { return float(m.specularExponent); },
         255},
        {"SpecExp", BInt(-1), [](const RenderMaterial& m) { return float(m.specularExponent); }, 0},
        {"EnvIntensity", BInt(77),
         [](const RenderMaterial& m) { return float(m.environmentIntensity); }, 77},
        {"DiffuseAlphaMode", BInt(2),
         [](const RenderMaterial& m) { return float(m.diffuseAlphaMode); }, 2},
        {"AlphaMaskCutoff", BReal(128.9),
         [](const RenderMaterial& m) { return float(m.alphaMaskCutoff); }, 128},
    };
    for (const FieldCase& c : cases) {
        const RenderMaterial m = ParseRenderMaterial(Binary(BMap({{c.key, c.value}})));
        // The comparison is exact, so 1000 must come out as the very float written 0.1f. A
        // different way of scaling that rounds in the last bit could fail here.
        EXPECT_EQ(c.field(m), c.expected) << c.key;
    }
}

TEST(RenderMaterialFields, SpecularColourAndMapIds) {
    const Uuid normal = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");
    const Uuid specular = Uuid::FromString("bbbbbbbb-0000-0000-0000-000000000002");
    // The two map ids arrive in different forms, one as a binary UUID and one as text, and both
    // must be read. The colour's fourth number has no place in the three-part result.
    const RenderMaterial m = ParseRenderMaterial(Binary(BMap({
        {"SpecColor", BArr({BInt(255), BInt(128), BInt(0), BInt(255)})},
        {"NormMap", BUuid(normal)},
        {"SpecMap", BStr(specular.ToString())},
    })));
    EXPECT_EQ(m.specularColor, glm::vec3(1.0f, 128.0f / 255.0f, 0.0f));
    EXPECT_EQ(m.normalMap, normal);
    EXPECT_EQ(m.specularMap, specular);
    const glm::vec3 white(1.0f, 1.0f, 1.0f);
    // An array of two numbers does not give a partial colour: the whole value stays white, just as
    // it does below for a plain integer.
    EXPECT_EQ(ParseRenderMaterial(Binary(BMap({{"SpecColor", BArr({BInt(255), BInt(128)})}})))
                  .specularColor,
              white);
    EXPECT_EQ(ParseRenderMaterial(Binary(BMap({{"SpecColor", BInt(3)}}))).specularColor, white);
    // An id sent as raw bytes needs 16 of them, so 15 bytes leave the map id null.
    EXPECT_TRUE(ParseRenderMaterial(Binary(BMap({{"NormMap", BBin(std::string(15, 'x'))}})))
                    .normalMap.IsNull());
}

class MaterialsFetch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    // A reply belongs to its path, so one test can set up many paths first and fetch them
    // afterwards.
    void Serve(const std::string& path, std::string body, int status = 200) {
        ScriptedReply r;
        r.status = status;
        r.body = std::move(body);
        server.Reply(path, r);
    }
    HttpTestServer server;
};

TEST_F(MaterialsFetch, ReadsTheZippedArray) {
    const Uuid a = Uuid::FromString("00000000-0000-0000-0000-00000000000a");
    const Uuid b = Uuid::FromString("0000000b-0000-0000-0000-000000000000");
    const Uuid normal = Uuid::FromString("12345678-9abc-def0-1234-56789abcdef0");
    // Seven entries give two materials. An id may be a UUID or 16 raw bytes. Four entries are
    // skipped: one with a 15-byte id, one with text that is no id, one whose material holds only
    // GLTFJson, and one whose material is not a map. The last entry repeats the first id with
    // other values.
    const std::string payload = BArr({
        BMap({{"ID", BUuid(a)}, {"Material", BMap({{"SpecExp", BInt(1)}})}}),
        BMap({{"ID", BBin(std::string(reinterpret_cast<const char*>(b.bytes), 16))},
              {"Material", BMap({{"NormMap", BUuid(normal)}, {"EnvIntensity", BInt(9)}})}}),
        BMap({{"ID", BBin(std::string(15, '\x01'))}, {"Material", BMap({})}}),
        BMap({{"ID", BStr("not an id")}, {"Material", BMap({})}}),
        BMap({{"ID", BUuid(Uuid::FromString("00000000-0000-0000-0000-0000000000cc"))},
              {"Material", BMap({{"GLTFJson", BStr("{}")}})}}),
        BMap({{"ID", BUuid(Uuid::FromString("00000000-0000-0000-0000-0000000000dd"))},
              {"Material", BStr("not a map")}}),
        BMap({{"ID", BUuid(a)},
              {"Material", BMap({{"SpecExp", BInt(2)}, {"DiffuseAlphaMode", BInt(1)}})}}),
    });
    // The same payload is served in both wrappers and must give the same result, so the reader has
    // to accept zlib and gzip alike.
    Serve("/mat_zlib", Envelope(Deflate(payload, 15)));
    Serve("/mat_gzip", Envelope(Deflate(payload, 31)));
    for (const char* path : {"/mat_zlib", "/mat_gzip"}) {
        testing::internal::CaptureStdout();
        const RenderMaterialsResult r = FetchRenderMaterials(server.Url(path));
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok) << r.error;
        // This has to be a fatal check, because the next line dereferences begin(), which is not
        // allowed on an empty map.
        ASSERT_EQ(r.materials.size(), 2u);
        EXPECT_EQ(r.materials.begin()->first, a);          // ordered by the id's bytes
        EXPECT_EQ(r.materials.at(a).specularExponent, 2);  // the later one replaced the first
        EXPECT_EQ(r.materials.at(b).normalMap, normal);
        EXPECT_EQ(r.materials.at(b).environmentIntensity, 9);
        // A line is printed for each accepted entry in payload order, so the repeated id appears
        // twice, with exponent 1 and then 2, though the map keeps only the later one. Skipped
        // entries print nothing, and map ids are cut to their first eight digits.
        EXPECT_EQ(log, "[MatDiag] material " + a.ToString() +
                           " norm=00000000 spec=00000000 specExp=1 env=0 alphaMode=0\n"
                           "[MatDiag] material " +
                           b.ToString() +
                           " norm=12345678 spec=00000000 specExp=0 env=9 alphaMode=0\n"
                           "[MatDiag] material " +
                           a.ToString() +
                           " norm=00000000 spec=00000000 specExp=2 env=0 alphaMode=1\n");
    }
}

TEST_F(MaterialsFetch, EnvelopesWithoutMaterialsAndFailures) {
    // A reply without the Zipped key, and one whose Zipped value is empty, both count as success
    // with no materials.
    Serve("/none",
          "<?xml version=\"1.0\"?><llsd><map><key>Other</key><integer>1</integer></map></llsd>");
    Serve("/empty_zip",
          "<?xml version=\"1.0\"?><llsd><map><key>Zipped</key><binary></binary></map></llsd>");
    Serve("/missing", "nope", 404);
    Serve("/junk", "not llsd at all");
    // These three replies get one layer further each: the first has a good envelope but does not
    // inflate, the second inflates but is not binary LLSD, and the third is valid LLSD but a map
    // where an array is needed.
    Serve("/not_zlib", Envelope("these bytes do not inflate"));
    Serve("/not_llsd", Envelope(Deflate("plain text, not binary llsd", 15)));
    Serve("/not_array", Envelope(Deflate(BMap({{"ID", BInt(1)}}), 15)));

    struct Case {
        std::string url;
        bool ok;
        std::string error;
    };
    // The expected text for the junk reply is built by running the XML parser on the same input,
    // so the test fixes only the "envelope: " prefix and not the parser's own wording.
    const std::vector<Case> cases = {
        {server.Url("/none"), true, ""},
        {server.Url("/empty_zip"), true, ""},
        {"", false, "no RenderMaterials capability"},
        {server.Url("/missing"), false, "HTTP 404"},
        {server.Url("/junk"), false, "envelope: " + ParseLlsdXml("not llsd at all").error},
        {server.Url("/not_zlib"), false, "failed to inflate materials payload"},
        {server.Url("/not_llsd"), false, "payload: malformed binary LLSD"},
        {server.Url("/not_array"), false, "payload is not an array of materials"},
    };
    for (const Case& c : cases) {
        const RenderMaterialsResult r = FetchRenderMaterials(c.url);
        EXPECT_EQ(r.ok, c.ok) << c.url;
        EXPECT_EQ(r.error, c.error) << c.url;
        EXPECT_TRUE(r.materials.empty()) << c.url;
    }
}

}  // namespace
}  // namespace kt
