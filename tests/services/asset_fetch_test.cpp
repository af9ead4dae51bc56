#include "services/asset_fetch.h"

#include <gtest/gtest.h>

#include "tests/core/temp_folder.h"
#include "grid/http_test_server.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kt {
namespace {

using test::HttpTestServer;
using test::MakeReply;
using test::RecordedRequest;
using test::ScriptedReply;

const Uuid kId = Uuid::FromString("0123abcd-4567-89ef-0123-456789abcdef");

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Binary LLSD pieces of a mesh header.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string Key(const std::string& k) { return "k" + Be32(static_cast<uint32_t>(k.size())) + k; }
std::string Int(uint32_t v) { return "i" + Be32(v); }

struct Block {
    std::string name;
    uint32_t offset;
    uint32_t size;
    std::string padding = "";  // a string entry before "offset", to push it away from the name
};

std::string BinaryHeader(const std::vector<Block>& blocks) {
    std::string h = "{" + Be32(static_cast<uint32_t>(blocks.size()));
    for (const Block& b : blocks) {
        const bool padded = !b.padding.empty();
        h += Key(b.name) + "{" + Be32(padded ? 3 : 2);
        if (padded)
            h += Key("pad") + "s" + Be32(static_cast<uint32_t>(b.padding.size())) + b.padding;
        h += Key("offset") + Int(b.offset) + Key("size") + Int(b.size) + "}";
    }
    return h + "}";
}

TEST(MeshHeader, SkipsEveryValueKind) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t end;
    };
    const std::vector<Case> cases = {
        {"integer", Int(5) + "zz", 5},
        {"real", "r" + std::string(8, '\0') + "z", 9},
        {"uuid", "u" + std::string(16, 'u') + "z", 17},
        {"string", "s" + Be32(3) + "abc" + "z", 8},
        {"string_past_end", "s" + Be32(100) + "abc", 105},
        {"one_byte", "!z", 1},
        {"map", "{" + Be32(1) + Key("a") + Int(1) + "}" + "z", 17},
        {"array", "[" + Be32(2) + Int(1) + "!" + "]z", 12},
        {"short_map", "{" + std::string("\0\0", 2), 3},
        {"map_ends_early", "{" + Be32(1000), 5},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(SkipMeshHeaderValue(data, c.bytes.size(), 0), c.end) << c.name;
    }
}

TEST(MeshHeader, DeepNestingStopsAtTheDepthLimit) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[" + Be32(1);
    const auto* data = reinterpret_cast<const uint8_t*>(deep.data());
    EXPECT_EQ(SkipMeshHeaderValue(data, deep.size(), 0), deep.size());
}

TEST(MeshHeader, XmlNumbersAreDigitsWithinThirtyTwoBits) {
    struct Case {
        const char* offset;
        bool found;
        uint32_t value;
        const char* error;
    };
    const std::vector<Case> cases = {
        {" \n 42", true, 42, ""},
        {"4294967295", true, 4294967295u, ""},
        {"4294967296", false, 0, "offset is out of range"},
        {"-1", false, 0, "offset is not a number"},
        {"x1", false, 0, "offset is not a number"},
    };
    for (const Case& c : cases) {
        const std::string xml =
            std::string("<?xml version=\"1.0\"?><llsd><map><key>high_lod</key>") +
            "<map><key>offset</key><integer>" + c.offset +
            "</integer><key>size</key><integer>7</integer></map></map></llsd>";
        uint32_t offset = 0, size = 0;
        uint64_t headerLength = 0;
        std::string error;
        EXPECT_EQ(FindMeshHeaderBlock(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(),
                                      "high_lod", offset, size, headerLength, &error),
                  c.found)
            << c.offset;
        EXPECT_EQ(error, c.error) << c.offset;
        if (c.found) {
            EXPECT_EQ(offset, c.value);
            EXPECT_EQ(size, 7u);
            EXPECT_EQ(headerLength, xml.size());
        }
    }
}

class MeshFetchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    HttpTestServer server;
};

struct MeshCase {
    const char* name;
    std::string asset;
    std::string expected;
};

std::string Asset(const std::string& header, const std::string& blocks) { return header + blocks; }

TEST_F(MeshFetchTest, KeepsHighLodAndSkin) {
    const std::string blocks = "HHHHHHHHHHSSSSSxyz";
    const std::string xmlHeader =
        "<?xml version=\"1.0\"?><llsd><map><key>high_lod</key><map><key>offset</key><integer>0"
        "</integer><key>size</key><integer>10</integer></map></map></llsd>";
    const std::vector<MeshCase> cases = {
        {"high_lod_with_skin", Asset(BinaryHeader({{"high_lod", 0, 10}, {"skin", 10, 5}}), blocks),
         "HHHHHHHHHHSSSSS"},
        {"skin_past_the_end", Asset(BinaryHeader({{"high_lod", 0, 10}, {"skin", 10, 50}}), blocks),
         "HHHHHHHHHH"},
        {"no_high_lod", Asset(BinaryHeader({{"medium_lod", 0, 10}}), blocks), ""},
        {"high_lod_size_zero", Asset(BinaryHeader({{"high_lod", 0, 0}}), blocks), ""},
        {"offset_far_after_name",
         Asset(BinaryHeader({{"high_lod", 0, 10, std::string(300, 'p')}}), blocks), ""},
        {"text_line_before_binary",
         Asset("<? LLSD/Binary ?>\n" + BinaryHeader({{"high_lod", 10, 5}}), blocks), "SSSSS"},
        {"xml_header", Asset(xmlHeader, blocks), "HHHHHHHHHH"},
        {"high_lod_ends_the_body",
         Asset(BinaryHeader({{"skin", 0, 5}, {"high_lod", 5, 10}}), "SSSSSHHHHHHHHHH"),
         "HHHHHHHHHHSSSSS"},
    };
    for (const MeshCase& c : cases) {
        const std::string path = std::string("/mesh_") + c.name;
        server.Reply(path + "/", MakeReply(200, c.asset));
        const AssetFetchResult r = MeshFetch(server.Url(path), kId);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        // An empty expectation means the asset comes back whole.
        EXPECT_EQ(Text(r.bytes), c.expected.empty() ? c.asset : c.expected) << c.name;
        EXPECT_EQ(server.RequestsTo(path + "/").size(), 1u) << c.name;  // no ranged request
    }
}

TEST_F(MeshFetchTest, UrlFormsForAnimationsAndMeshes) {
    server.Reply("/cap", MakeReply(200, "anim"));
    server.Reply("/cap/", MakeReply(200, "anim"));
    const std::string id = kId.ToString();
    AnimFetch(server.Url("/cap"), kId);
    AnimFetch(server.Url("/cap?a=1"), kId);
    MeshFetch(server.Url("/cap"), kId);
    MeshFetch(server.Url("/cap?a=1"), kId);
    FetchTexture(server.Url("/cap"), kId);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::vector<std::string> targets = {
        "/cap/?animatn_id=" + id, "/cap?a=1&animatn_id=" + id, "/cap/?mesh_id=" + id,
        "/cap?a=1&mesh_id=" + id, "/cap/?texture_id=" + id,
    };
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].Header("Accept"), i == 4 ? "image/x-j2c" : "");
    }
    // A second '?' is more than the server library accepts: the bare listener shows the line.
    test::RawHttpListener raw;
    ASSERT_TRUE(raw.Start("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nj2c"));
    const AssetFetchResult texture = FetchTexture(raw.Url("/cap?a=1"), kId);
    EXPECT_TRUE(texture.ok) << texture.error;
    EXPECT_EQ(Text(texture.bytes), "j2c");
    ASSERT_EQ(raw.RawRequests().size(), 1u);
    const std::string line = raw.RawRequests()[0].substr(0, raw.RawRequests()[0].find("\r\n"));
    EXPECT_EQ(line, "GET /cap?a=1/?texture_id=" + id + " HTTP/1.1");
}

struct RangedCase {
    const char* name;
    int status;
    std::string reply;  // "" with status 206: an empty reply
    bool ok;
    std::string expected;
    std::string error;
};

TEST_F(MeshFetchTest, ShortReplyIsCompletedWithOneRangedRequest) {
    const std::string header = BinaryHeader({{"high_lod", 4, 20}});
    const std::string block = "0123456789abcdefghij";
    const std::string whole = header + "----" + block + "tail";
    const std::string shortReply = header + "----" + block.substr(0, 5);
    const uint64_t start = header.size() + 4;
    const std::vector<RangedCase> cases = {
        {"exact_size", 206, block, true, block, ""},
        {"whole_asset", 200, whole, true, block, ""},
        {"other_length", 206, block.substr(0, 7), true, block.substr(0, 7), ""},
        {"not_found", 404, "missing", false, "", "high_lod range fetch failed: status=404"},
        {"empty", 206, "", false, "", "high_lod range fetch failed: status=206"},
    };
    for (const RangedCase& c : cases) {
        const std::string path = std::string("/ranged_") + c.name;
        server.Handle(path + "/", [&, c](const RecordedRequest& req) {
            return req.HasHeader("Range") ? MakeReply(c.status, c.reply)
                                          : MakeReply(200, shortReply);
        });
        const AssetFetchResult r = MeshFetch(server.Url(path), kId);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(Text(r.bytes), c.expected) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        const auto requests = server.RequestsTo(path + "/");
        ASSERT_EQ(requests.size(), 2u) << c.name;
        EXPECT_EQ(requests[1].target, requests[0].target);
        EXPECT_EQ(requests[1].Header("Range"),
                  "bytes=" + std::to_string(start) + "-" + std::to_string(start + 19));
        EXPECT_EQ(requests[1].Header("Accept"), "application/octet-stream");
    }
}

TEST_F(MeshFetchTest, HugeOffsetNeverWrapsIntoTheBody) {
    // 0xFFFFFFF0 + header length wraps to a small number in 32 bits.
    const std::string header = BinaryHeader({{"high_lod", 0xFFFFFFF0u, 0x40}});
    const std::string asset = header + std::string(100, 'b');
    server.Handle("/huge/", [&](const RecordedRequest& req) {
        return req.HasHeader("Range") ? MakeReply(206, "RR") : MakeReply(200, asset);
    });
    const AssetFetchResult r = MeshFetch(server.Url("/huge"), kId);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Text(r.bytes), "RR");
    const uint64_t start = header.size() + uint64_t{0xFFFFFFF0u};
    const auto requests = server.RequestsTo("/huge/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"),
              "bytes=" + std::to_string(start) + "-" + std::to_string(start + 0x3F));
}

TEST_F(MeshFetchTest, MalformedXmlHeaderFailsCleanly) {
    const std::string asset =
        "<?xml version=\"1.0\"?><llsd><map><key>high_lod</key><map><key>offset</key><integer>"
        "99999999999</integer><key>size</key><integer>4</integer></map></map></llsd>ABCD";
    server.Reply("/bad/", MakeReply(200, asset));
    testing::internal::CaptureStdout();
    const AssetFetchResult r = MeshFetch(server.Url("/bad"), kId);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.error, "malformed mesh header: offset is out of range");
    EXPECT_EQ(log,
              "[MeshFetch] " + kId.ToString() + " malformed mesh header: offset is out of range\n");
}

TEST_F(MeshFetchTest, FailuresCarryTheirTexts) {
    server.Reply("/gone/", MakeReply(404, "no"));
    server.Reply("/partial/", MakeReply(206, "anim"));
    HttpTestServer dead;
    ASSERT_TRUE(dead.Start());
    const std::string deadUrl = dead.Url("/x");
    dead.Stop();
    const std::string refused = "WinHttpSendRequest/WinHttpReceiveResponse failed (GetLastError=7)";
    const std::vector<std::pair<AssetFetchResult, std::string>> cases = {
        {MeshFetch("", kId), "GetMesh capability URL is empty"},
        {MeshFetch(server.Url("/gone"), kId), "Header fetch failed: 404"},
        {MeshFetch(deadUrl, kId), "Header fetch failed: " + refused},
        {AnimFetch("", kId), "ViewerAsset capability URL is empty"},
        {AnimFetch(server.Url("/gone"), kId), "Fetch failed: 404"},
        {AnimFetch(server.Url("/partial"), kId), "Fetch failed: 206"},
        {AnimFetch(deadUrl, kId), "Fetch failed: " + refused},
        {FetchTexture(server.Url("/gone"), kId), "Texture fetch returned HTTP 404"},
        {FetchTexture(deadUrl, kId), "HTTP request failed: " + refused},
        {FetchTexture("", kId), "HTTP request failed: WinHttpCrackUrl failed (GetLastError="},
    };
    for (const auto& [r, error] : cases) {
        EXPECT_FALSE(r.ok) << error;
        EXPECT_TRUE(r.bytes.empty()) << error;
        EXPECT_EQ(r.error.substr(0, error.size()), error);
    }
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(MeshFetchTest, AnimationLogShowsTheFirstBytesInHex) {
    const std::string id = kId.ToString();
    std::string longBody;
    for (int i = 0; i < 40; ++i) longBody.push_back(static_cast<char>(i * 7));
    const std::string shortBody = "\x01\x02\xab\xcd\xef\x10\x20\x30\x40\xff";
    server.Reply("/long/", MakeReply(200, longBody));
    server.Reply("/short/", MakeReply(200, shortBody));
    testing::internal::CaptureStdout();
    const AssetFetchResult a = AnimFetch(server.Url("/long"), kId);
    const AssetFetchResult b = AnimFetch(server.Url("/short"), kId);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(Text(a.bytes), longBody);
    std::string longHex;
    for (int i = 0; i < 32; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X ", (i * 7) & 0xff);
        longHex += hex;
    }
    EXPECT_EQ(log, "[AnimFetch] " + id + " status=200 size=40 HEX: " + longHex + "\n" +
                       "[AnimFetch] " + id +
                       " status=200 size=10 HEX: 01 02 AB CD EF 10 20 30 40 FF \n");
}

TEST_F(MeshFetchTest, OnlyTheFirstLargeBodyIsDumped) {
    const auto home = std::filesystem::current_path();
    const test::TempFolder scratch;
    std::filesystem::current_path(scratch.path());
    server.Reply("/a/", MakeReply(200, std::string(1000, 'a')));
    server.Reply("/b/", MakeReply(200, std::string(1001, 'b')));
    server.Reply("/c/", MakeReply(200, std::string(2000, 'c')));
    const bool aOk = MeshFetch(server.Url("/a"), kId).ok;
    const bool noFileAfterA = !std::filesystem::exists("mesh_dump.bin");
    MeshFetch(server.Url("/b"), kId);
    MeshFetch(server.Url("/c"), kId);
    const std::string dumped = test::ReadFile("mesh_dump.bin");
    std::filesystem::current_path(home);
    EXPECT_TRUE(aOk);
    EXPECT_TRUE(noFileAfterA);
    EXPECT_EQ(dumped, std::string(1001, 'b'));
}

}  // namespace
}  // namespace kt
