/*
 * Checks the two-step script upload against a local HTTP server. The first request goes to the
 * capability and brings back an uploader URL; the second posts the source there and brings back
 * the compile result. The tests cover agent scripts and task scripts, the exact bodies sent, the
 * reading of compile errors, and failures at each step. Two outcomes are kept apart throughout: ok
 * tells whether the exchange worked, and compiled tells whether the script was accepted.
 */
#include "services/script_upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt {
namespace {

const Uuid kItem = Uuid::FromString("11111111-aaaa-bbbb-cccc-000000000001");
const Uuid kTask = Uuid::FromString("22222222-aaaa-bbbb-cccc-000000000002");
// The two escaped bytes are one accented letter in UTF-8, so comparing the uploaded body with this
// string also shows that text outside ASCII goes out byte for byte.
const std::string kSource = "default { state_entry() { llOwnerSay(\"\xC3\xA9\"); } }\n";

class ScriptUploadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // The capability answers with the uploader URL; the uploader with `compileReply`.
    void Script(const std::string& compileReply, int uploadStatus = 200) {
        server_.Reply("/cap",
                      test::CapabilityReply(200,
                                            "<llsd><map><key>state</key><string>upload</string>"
                                            "<key>uploader</key><string>" +
                                                server_.Url("/up/1") + "</string></map></llsd>"));
        server_.Reply("/up/1", test::CapabilityReply(uploadStatus, compileReply));
    }

    test::HttpTestServer server_;
};

TEST_F(ScriptUploadTest, AgentScriptMakesBothRequests) {
    // The reply says the script compiled but also lists an error; the success flag wins and the
    // list is left out of the result.
    Script(
        "<llsd><map><key>compiled</key><boolean>1</boolean><key>errors</key><array>"
        "<string>ignored</string></array></map></llsd>");
    ScriptUploadResult r = UploadAgentScript(server_.Url("/cap"), kItem, kSource, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.compiled);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.error, "");

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/cap");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/llsd+xml");
    // The whole body is compared as one string, so the order of the keys and the lack of an XML
    // declaration are fixed as well.
    EXPECT_EQ(requests[0].body,
              "<llsd><map><key>item_id</key><uuid>11111111-aaaa-bbbb-cccc-000000000001</uuid>"
              "<key>target</key><string>mono</string></map></llsd>");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/up/1");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[1].body, kSource);
}

TEST_F(ScriptUploadTest, TaskScriptBodyCarriesRunningAndTarget) {
    struct Case {
        bool running, mono;
        std::string body;
    };
    // The two flags take opposite values in each row, so a mix-up between running and mono would
    // show in the body. The mono flag selects the target "mono" or "lsl2".
    const Case cases[] = {
        {true, false,
         "<llsd><map><key>task_id</key><uuid>22222222-aaaa-bbbb-cccc-000000000002</"
         "uuid><key>item_id</key>"
         "<uuid>11111111-aaaa-bbbb-cccc-000000000001</uuid><key>is_script_running</key><boolean>1</"
         "boolean>"
         "<key>target</key><string>lsl2</string></map></llsd>"},
        {false, true,
         "<llsd><map><key>task_id</key><uuid>22222222-aaaa-bbbb-cccc-000000000002</"
         "uuid><key>item_id</key>"
         "<uuid>11111111-aaaa-bbbb-cccc-000000000001</uuid><key>is_script_running</key><boolean>0</"
         "boolean>"
         "<key>target</key><string>mono</string></map></llsd>"},
    };
    Script("<llsd><map><key>compiled</key><boolean>1</boolean></map></llsd>");
    for (const auto& c : cases) {
        // The server keeps its requests across rounds, so each round counts from where the last
        // one ended.
        size_t before = server_.RequestsTo("/cap").size();
        ScriptUploadResult r =
            UploadTaskScript(server_.Url("/cap"), kTask, kItem, c.running, kSource, c.mono);
        ASSERT_TRUE(r.ok) << r.error;
        auto requests = server_.RequestsTo("/cap");
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().body, c.body);
    }
    EXPECT_EQ(server_.RequestsTo("/up/1").size(), 2u);
}

TEST_F(ScriptUploadTest, CompileResults) {
    struct Case {
        std::string reply;
        bool compiled;
        std::vector<std::string> errors;
    };
    // A failed compile is still a successful upload, so ok stays true in all rows. A reply without
    // the compiled key counts as not compiled, an errors value that is not an array gives no
    // errors, and the text "true" is accepted as a true flag.
    const Case cases[] = {
        {"<llsd><map><key>compiled</key><boolean>1</boolean><key>errors</key><array><string>x</"
         "string>"
         "</array></map></llsd>",
         true,
         {}},
        {"<llsd><map><key>compiled</key><boolean>0</boolean><key>errors</key><array>"
         "<string>(3, 4) : ERROR : Syntax error</string><string>(9, 1) : ERROR : Name not "
         "defined</string>"
         "</array></map></llsd>",
         false,
         {"(3, 4) : ERROR : Syntax error", "(9, 1) : ERROR : Name not defined"}},
        {"<llsd><map><key>errors</key><array><string>only</string></array></map></llsd>",
         false,
         {"only"}},
        {"<llsd><map><key>compiled</key><boolean>0</boolean><key>errors</key><string>x</string></"
         "map></llsd>",
         false,
         {}},
        {"<llsd><map><key>compiled</key><string>true</string></map></llsd>", true, {}},
    };
    for (const auto& c : cases) {
        Script(c.reply);
        ScriptUploadResult r = UploadAgentScript(server_.Url("/cap"), kItem, kSource, false);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.compiled, c.compiled) << c.reply;
        EXPECT_EQ(r.errors, c.errors) << c.reply;
    }
}

TEST_F(ScriptUploadTest, FailuresStopWhereTheyHappen) {
    struct Case {
        std::string what;
        int firstStatus;
        std::string firstBody;
        int uploadStatus;
        std::string uploadBody;
        std::string error;
        size_t uploads;  // requests that reached the uploader
    };
    // This reply names the fixture's server. It is only a template here, as each round below puts
    // in the address of its own server.
    const std::string uploader =
        "<llsd><map><key>uploader</key><string>" + server_.Url("/up/1") + "</string></map></llsd>";
    const Case cases[] = {
        {"first status", 403, uploader, 200, "", "Upload request failed: HTTP 403", 0},
        {"first not LLSD", 200, "<html>", 200, "", "Response had no uploader URL", 0},
        {"no uploader", 200, "<llsd><map><key>state</key><string>x</string></map></llsd>", 200, "",
         "Response had no uploader URL", 0},
        {"empty uploader", 200, "<llsd><map><key>uploader</key><string></string></map></llsd>", 200,
         "", "Response had no uploader URL", 0},
        {"upload status", 200, uploader, 500, "<llsd><map/></llsd>",
         "Script upload failed: HTTP 500", 1},
        {"compile reply not LLSD", 200, uploader, 200, "garbage", "Bad compile response: ", 1},
    };
    for (const auto& c : cases) {
        // A new server for each round starts with no requests, so the counts at the end can be
        // compared with plain numbers.
        test::HttpTestServer server;
        ASSERT_TRUE(server.Start());
        std::string first = c.firstBody;
        // Without this swap the second request would go to the fixture's server and the uploads
        // count below would stay at zero. Bodies that do not hold the address are served as they
        // are.
        if (auto at = first.find(server_.Url("/up/1")); at != std::string::npos) {
            first.replace(at, server_.Url("/up/1").size(), server.Url("/up/1"));
        }
        server.Reply("/cap", test::CapabilityReply(c.firstStatus, first));
        server.Reply("/up/1", test::CapabilityReply(c.uploadStatus, c.uploadBody));
        ScriptUploadResult r = UploadAgentScript(server.Url("/cap"), kItem, kSource, true);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.compiled) << c.what;
        EXPECT_TRUE(r.errors.empty()) << c.what;
        test::ExpectError(r.error, c.error, c.what);
        // One request to the capability means that a failed step is not tried again, and the
        // uploads count shows whether the second step was reached.
        EXPECT_EQ(server.RequestsTo("/cap").size(), 1u) << c.what;
        EXPECT_EQ(server.RequestsTo("/up/1").size(), c.uploads) << c.what;
    }
}

TEST_F(ScriptUploadTest, MissingUrlOrIdsSendNothing) {
    struct Case {
        ScriptUploadResult result;
        std::string error;
    };
    const std::string url = server_.Url("/cap");
    // The calls run while this table is being built, so all five have finished before the loop
    // starts and the request count after it covers every one of them.
    const Case cases[] = {
        {UploadAgentScript("", kItem, kSource, true), "UpdateScriptAgent capability URL is empty"},
        {UploadAgentScript(url, Uuid{}, kSource, true), "no item id"},
        {UploadTaskScript("", kTask, kItem, true, kSource, true),
         "UpdateScriptTask capability URL is empty"},
        {UploadTaskScript(url, Uuid{}, kItem, true, kSource, true), "no task or item id"},
        {UploadTaskScript(url, kTask, Uuid{}, true, kSource, true), "no task or item id"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.result.ok);
        EXPECT_EQ(c.result.error, c.error);
    }
    EXPECT_EQ(server_.RequestCount(), 0u);

    std::string down = url;
    server_.Stop();
    ScriptUploadResult r = UploadAgentScript(down, kItem, kSource, true);
    test::ExpectError(r.error, "Upload request failed: ");
    // Here the server could not be reached at all, so the text must not go on with "HTTP " and a
    // status as it does when a server answers with an error.
    EXPECT_NE(r.error.rfind("Upload request failed: HTTP ", 0), 0u) << r.error;
}

}  // namespace
}  // namespace kt

namespace kt {
namespace {

// The first step works and returns the address of a server that has already stopped, so only the
// second step fails. The error must therefore carry the upload prefix and not the one for the
// first request.
TEST(ScriptUploadTransportTest, UnreachableUploaderIsAnUploadFailure) {
    test::HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    std::string deadUploader = gone.Url("/up");
    gone.Stop();
    test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.Reply("/cap", test::CapabilityReply(200, "<llsd><map><key>uploader</key><string>" +
                                                        deadUploader + "</string></map></llsd>"));
    ScriptUploadResult r = UploadAgentScript(server.Url("/cap"), kItem, kSource, true);
    EXPECT_FALSE(r.ok);
    test::ExpectError(r.error, "Script upload failed: ");
    // As no server answered, the message must hold a transport error after its prefix and not an
    // HTTP status.
    EXPECT_NE(r.error.rfind("Script upload failed: HTTP ", 0), 0u) << r.error;
}

}  // namespace
}  // namespace kt
