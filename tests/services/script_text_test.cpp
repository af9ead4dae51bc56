/*
 * Checks how a script's source is fetched by asset id over HTTP: the exact query sent, the text
 * returned unchanged, and the error for each way the fetch can fail. Each test runs its own local
 * server.
 */
#include "services/script_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt {
namespace {

const Uuid kAsset = Uuid::FromString("abcdef01-2345-6789-abcd-ef0123456789");

TEST(ScriptTextTest, FetchesTheSourceWithTheRightQuery) {
    test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    const std::string source = "default\n{\n    state_entry() { llSay(0, \"h\\u00e9\"); }\n}\n";
    // Both paths need a reply, because a bare capability URL gets a slash before its query while
    // one that already has a query keeps its path.
    server.Reply("/asset", test::CapabilityReply(200, source, "text/plain"));
    server.Reply("/asset/", test::CapabilityReply(200, source, "text/plain"));
    struct Case {
        std::string capability;
        std::string target;
    };
    // The id is added after "/?" when the URL has no query, and after "&" when it already has one.
    const Case cases[] = {
        {"/asset", "/asset/?lsltext_id=abcdef01-2345-6789-abcd-ef0123456789"},
        {"/asset?key=1", "/asset?key=1&lsltext_id=abcdef01-2345-6789-abcd-ef0123456789"},
    };
    for (const auto& c : cases) {
        size_t before = server.RequestCount();
        ScriptTextResult r = FetchScriptText(server.Url(c.capability), kAsset);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.text, source);
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target);
    }
}

TEST(ScriptTextTest, Failures) {
    test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.Reply("/asset/", test::CapabilityReply(404, "missing", "text/plain"));
    ScriptTextResult missing = FetchScriptText(server.Url("/asset"), kAsset);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "HTTP status 404");
    EXPECT_EQ(missing.text, "");

    ScriptTextResult noUrl = FetchScriptText("", kAsset);
    EXPECT_EQ(noUrl.error, "ViewerAsset capability URL is empty");
    ScriptTextResult noId = FetchScriptText(server.Url("/asset"), Uuid{});
    EXPECT_EQ(noId.error, "no asset id");
    // Only the fetch that got a 404 reached the server; the empty URL and the null id are refused
    // before any request is sent.
    EXPECT_EQ(server.RequestCount(), 1u);

    std::string url = server.Url("/asset");
    server.Stop();
    ScriptTextResult down = FetchScriptText(url, kAsset);
    EXPECT_FALSE(down.ok);
    test::ExpectError(down.error, "Fetch failed: ");
}

}  // namespace
}  // namespace kt
