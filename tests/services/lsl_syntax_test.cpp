/*
 * Runs the syntax loader and the syntax id fetch against a local HTTP server and checks the parsed
 * definitions, the cache file on disk, the log line and the error texts. The fixture ties together
 * the scripted server, a temporary folder that holds the cache, and the output captured by the
 * latest Load. A test sets a reply with Serve or plants a file with WriteCache, calls Load, then
 * inspects the result. The server's request count shows whether a load used the network or the
 * disk.
 */
#include "services/lsl_syntax.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/core/temp_folder.h"
#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt {
namespace {

// This id becomes part of the cache file name, so the path literals in the cache tests below
// repeat its text and have to change along with it.
const Uuid kSyntaxId = Uuid::FromString("a1b2c3d4-0000-1111-2222-333344445555");

// A syntax document with one definition in each of the five sections.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map>"
    "<key>llsd-lsl-syntax-version</key><integer>2</integer>"
    "<key>controls</key><map><key>if</key><map><key>tooltip</key><string>branch</string></map></"
    "map>"
    "<key>types</key><map><key>integer</key><map><key>tooltip</key><string>32-bit</string></map></"
    "map>"
    "<key>constants</key><map>"
    "<key>FIVE</key><map><key>type</key><string>integer</string><key>value</key><integer>5</"
    "integer></map>"
    "<key>OLD</key><map><key>deprecated</key><boolean>1</boolean><key>god-mode</key><boolean>1</"
    "boolean>"
    "<key>type</key><string>ignored</string><key>return</key><string>float</string></map>"
    "<key>BARE</key><string>not a map</string>"
    "</map>"
    "<key>events</key><map><key>touch_start</key><map><key>arguments</key><array>"
    "<map><key>num</key><map><key>type</key><string>integer</string></map></map></array></map></"
    "map>"
    "<key>functions</key><map><key>llStringLength</key><map><key>return</key><string>integer</"
    "string>"
    "<key>arguments</key><array>"
    "<map><key>value</key><map><key>type</key><string>string</string><key>tooltip</key><string>t</"
    "string></map></map>"
    "<map/>"
    "<string>not a map</string>"
    "<map><key>z</key><map/><key>a</key><map><key>type</key><string>key</string></map></map>"
    "</array></map></map>"
    "</map></llsd>";

// This is well-formed LLSD with a version, but its functions map is empty and its events value is
// a string, so it yields no definition. It serves both as a cached file and as a server reply, and
// is rejected in both roles.
const std::string kEmptySections =
    "<llsd><map><key>llsd-lsl-syntax-version</key><integer>2</integer><key>functions</key><map/>"
    "<key>events</key><string>x</string></map></llsd>";

class LslSyntaxTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on without a
    // listening server.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    // The fixture does not create these two folder levels unless WriteCache runs, so a cache file
    // that appears after a plain Load shows that the loader made the missing folders itself.
    std::string CacheFolder() const { return (dir_.path() / "user" / "cache").string(); }
    std::string CachePath() const { return SyntaxCachePath(CacheFolder(), kSyntaxId); }
    void Serve(const std::string& body, int status = 200) {
        server_.Reply("/syntax", test::CapabilityReply(status, body));
    }
    // Output is captured around this one call, so log_ holds just what the latest load printed.
    // googletest allows one stdout capture at a time, so a caller must not wrap Load in a capture
    // of its own.
    ScriptSyntax Load(const std::string& url) {
        testing::internal::CaptureStdout();
        ScriptSyntax s = LoadScriptSyntax(url, kSyntaxId, CacheFolder());
        log_ = testing::internal::GetCapturedStdout();
        return s;
    }
    // The folder has to be made first because ofstream does not create directories. The stream is
    // a temporary that closes at the end of its statement, so the bytes are on disk before the
    // next Load reads them.
    void WriteCache(const std::string& text) {
        std::filesystem::create_directories(CacheFolder());
        std::ofstream(CachePath(), std::ios::binary) << text;
    }

    test::HttpTestServer server_;
    test::TempFolder dir_;
    std::string log_;
};

TEST_F(LslSyntaxTest, ReadsEveryKindOfDefinition) {
    Serve(kDocument);
    ScriptSyntax s = Load(server_.Url("/syntax"));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.syntaxId, kSyntaxId);
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.controls.at("if").tooltip, "branch");
    EXPECT_EQ(s.types.at("integer").tooltip, "32-bit");

    // BARE counts as the third constant although its value is a string and not a map: it still
    // gets an entry, with its name filled in and its type left empty.
    ASSERT_EQ(s.constants.size(), 3u);
    const SyntaxEntry& five = s.constants.at("FIVE");
    EXPECT_EQ(five.name, "FIVE");
    EXPECT_EQ(five.type, "integer");
    EXPECT_EQ(five.value, "5");
    EXPECT_FALSE(five.deprecated);
    const SyntaxEntry& old = s.constants.at("OLD");
    EXPECT_EQ(old.type, "float");  // "return" wins over "type"
    EXPECT_TRUE(old.deprecated);
    EXPECT_TRUE(old.godMode);
    const SyntaxEntry& bare = s.constants.at("BARE");
    EXPECT_EQ(bare.name, "BARE");
    EXPECT_EQ(bare.type, "");

    EXPECT_EQ(s.events.at("touch_start").argumentNames, (std::vector<std::string>{"num"}));
    const SyntaxEntry& fn = s.functions.at("llStringLength");
    EXPECT_EQ(fn.type, "integer");
    // Empty maps and non-maps add nothing; a map of two members gives its lowest key.
    EXPECT_EQ(fn.argumentNames, (std::vector<std::string>{"value", "a"}));
    // The two lists stay parallel: index 0 pairs value with string and index 1 pairs a with key.
    // The skipped array elements leave no gap in either list.
    EXPECT_EQ(fn.argumentTypes, (std::vector<std::string>{"string", "key"}));
    EXPECT_EQ(log_,
              "[ScriptSyntax] fetched definitions v2: 1 functions, 3 constants, 1 events, 1 "
              "controls, 1 types\n");
}

TEST_F(LslSyntaxTest, FirstLoadWritesTheCacheAndSecondReadsIt) {
    Serve(kDocument);
    ScriptSyntax first = Load(server_.Url("/syntax"));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(test::ReadFile(CachePath()), kDocument);
    EXPECT_FALSE(std::filesystem::exists(CachePath() + ".tmp"));
    EXPECT_EQ(CachePath(), CacheFolder() + "/lsl_syntax_a1b2c3d4-0000-1111-2222-333344445555.xml");
    EXPECT_EQ(server_.RequestCount(), 1u);
    // The write time is kept so that the end of the test can show that a load from the cache does
    // not write the file again.
    auto written = std::filesystem::last_write_time(CachePath());

    // With an empty URL there is nothing to fetch from, so a good result here can only come from
    // the file the first load wrote.
    ScriptSyntax second = Load("");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.functions.size(), 1u);
    EXPECT_EQ(second.constants.size(), 3u);
    EXPECT_EQ(log_,
              "[ScriptSyntax] loaded cached definitions v2: 1 functions, 3 constants, 1 events, 1 "
              "controls, 1 types\n");
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(std::filesystem::last_write_time(CachePath()), written);
}

TEST_F(LslSyntaxTest, UnusableCacheIsFetchedAgainAndReplaced) {
    struct Case {
        std::string what;
        std::string cached;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"not LLSD", "<html>truncated"},
        {"no definitions", kEmptySections},
    };
    Serve(kDocument);
    for (const auto& c : cases) {
        // Each round must plant its bad file anew, since the previous round left a good document
        // in the cache and a load would be answered from that without a request.
        WriteCache(c.cached);
        size_t before = server_.RequestCount();
        ScriptSyntax s = Load(server_.Url("/syntax"));
        ASSERT_TRUE(s.ok) << c.what << ": " << s.error;
        EXPECT_EQ(s.constants.size(), 3u) << c.what;
        EXPECT_EQ(server_.RequestCount(), before + 1) << c.what;
        EXPECT_EQ(test::ReadFile(CachePath()), kDocument) << c.what;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(log_.rfind("[ScriptSyntax] fetched", 0), 0u) << c.what;
    }
    // Without a URL a damaged cache cannot be mended.
    WriteCache("<html>");
    ScriptSyntax s = Load("");
    EXPECT_FALSE(s.ok);
    // The error names the missing URL and not the broken file: a bad cache counts as no cache, and
    // the load then fails at the fetch step.
    EXPECT_EQ(s.error, "LSLSyntax capability not offered");
}

TEST_F(LslSyntaxTest, NoCacheFolderMeansNoCache) {
    Serve(kDocument);
    // Load would pass the fixture's cache folder, so this test calls the loader directly and has
    // to do its own capture. The text is dropped because only the files and the request count
    // matter here.
    testing::internal::CaptureStdout();
    ScriptSyntax s = LoadScriptSyntax(server_.Url("/syntax"), kSyntaxId, "");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "user"));
    EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(LslSyntaxTest, LoadFailures) {
    struct Case {
        std::string what;
        int status;
        std::string body;
        std::string error;
    };
    // The 404 row carries a complete document, so the status alone has to make the load fail,
    // whatever the body holds.
    const Case cases[] = {
        {"status", 404, kDocument, "HTTP status 404"},
        {"not LLSD", 200, "<html>", "LLSD parse failed: "},
        {"no definitions", 200, kEmptySections, "no definitions found in response"},
    };
    for (const auto& c : cases) {
        Serve(c.body, c.status);
        ScriptSyntax s = Load(server_.Url("/syntax"));
        EXPECT_FALSE(s.ok) << c.what;
        EXPECT_EQ(s.syntaxId, kSyntaxId);
        EXPECT_TRUE(s.functions.empty() && s.controls.empty()) << c.what;
        test::ExpectError(s.error, c.error);
        // A rejected reply must not reach the cache. It also keeps the rows independent, as a
        // stored file could answer the next load.
        EXPECT_FALSE(std::filesystem::exists(CachePath())) << c.what;
    }
    // The URL is good here, so the null id is what stops the load. Load cannot be used because it
    // fixes the id.
    ScriptSyntax noId = LoadScriptSyntax(server_.Url("/syntax"), Uuid{}, CacheFolder());
    EXPECT_EQ(noId.error, "no syntax id");
    ScriptSyntax noUrl = Load("");
    EXPECT_EQ(noUrl.error, "LSLSyntax capability not offered");

    // The URL is taken while the server runs and used after it has stopped, so the request gets no
    // HTTP status at all and the transport error is reported.
    std::string url = server_.Url("/syntax");
    server_.Stop();
    ScriptSyntax down = Load(url);
    test::ExpectError(down.error, "HTTP request failed: ");
}

TEST_F(LslSyntaxTest, SyntaxIdFromSimulatorFeatures) {
    struct Case {
        int status;
        std::string body;
        std::string id;  // empty: the null id
        std::string error;
    };
    // A value that is not an id gives the null id with no error text, while a missing key gives
    // the null id with one. A null id alone therefore does not tell a caller which of the two
    // happened.
    const Case cases[] = {
        {200,
         "<llsd><map><key>LSLSyntaxId</key><uuid>a1b2c3d4-0000-1111-2222-333344445555</uuid></"
         "map></llsd>",
         "a1b2c3d4-0000-1111-2222-333344445555", ""},
        {200, "<llsd><map><key>LSLSyntaxId</key><string>not-an-id</string></map></llsd>", "", ""},
        {200, "<llsd><map><key>MeshRezEnabled</key><boolean>1</boolean></map></llsd>", "",
         "region advertises no LSLSyntaxId"},
        {503, "<llsd><map/></llsd>", "", "HTTP status 503"},
        {200, "{}", "", "LLSD parse failed: "},
    };
    for (const auto& c : cases) {
        server_.Reply("/features", test::CapabilityReply(c.status, c.body));
        // The string starts with leftover text, as it would when a caller reuses one error
        // variable for several fetches.
        std::string error = "stale";
        Uuid id = FetchLslSyntaxId(server_.Url("/features"), error);
        EXPECT_EQ(id, c.id.empty() ? Uuid{} : Uuid::FromString(c.id)) << c.body;
        test::ExpectError(error, c.error);
    }
    std::string error;
    EXPECT_TRUE(FetchLslSyntaxId("", error).IsNull());
    EXPECT_EQ(error, "SimulatorFeatures capability not offered");
}

TEST(SyntaxCachePathTest, JoinsFolderAndName) {
    EXPECT_EQ(SyntaxCachePath("cache", kSyntaxId),
              "cache/lsl_syntax_a1b2c3d4-0000-1111-2222-333344445555.xml");
    // A folder that already ends in a slash must not gain a second one, so both spellings lead to
    // the same file.
    EXPECT_EQ(SyntaxCachePath("cache/", kSyntaxId),
              "cache/lsl_syntax_a1b2c3d4-0000-1111-2222-333344445555.xml");
    // A missing file reads as empty text, the same as an empty file, so a caller cannot tell the
    // two apart from the result.
    EXPECT_EQ(ReadSyntaxCacheFile("/nonexistent/folder/file.xml"), "");
}

}  // namespace
}  // namespace kt
