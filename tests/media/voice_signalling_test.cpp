/*
 * Checks the XML bodies that voice signalling sends and how it reads the replies, using an HTTP
 * server run by the test itself. The body tests compare exact text, which lets the server tests
 * reuse the same builders as their expected value. A server test scripts a reply for a path, makes
 * the call on that path, then inspects both the returned result and the request the server
 * recorded. The last tests cover calls that end without a reply: an empty URL, a stopped server
 * and a cancelled token.
 */
#include "media/voice_signalling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "grid/http_test_server.h"

namespace kt::voice {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::MakeReply;

constexpr const char* kProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The inner text is inserted as it stands, so callers must escape it themselves: the reply
// expected to decode to "v=0 &" below is written with an ampersand entity.
std::string Llsd(const std::string& inner) {
    return std::string(kProlog) + "<llsd>" + inner + "</llsd>";
}

TEST(VoiceSignallingBodies, OfferBodyEscapesMarkupAndKeepsQuotes) {
    // The ampersand and angle brackets become entities while the double quotes and the CR LF pair
    // stay as they are, so the session description survives with its line endings intact. The id
    // -12 shows that the integer is written signed.
    EXPECT_EQ(BuildVoiceOfferBody(-12, "v=0\r\na=x:\"q\" & <b>"),
              std::string(kProlog) +
                  "<llsd><map><key>channel_type</key><string>local</string>"
                  "<key>parcel_local_id</key><integer>-12</integer>"
                  "<key>voice_server_type</key><string>webrtc</string><key>jsep</key><map>"
                  "<key>type</key><string>offer</string><key>sdp</key>"
                  "<string>v=0\r\na=x:\"q\" &amp; &lt;b&gt;</string></map></map></llsd>");
}

TEST(VoiceSignallingBodies, CandidateBodyEscapesEveryStringAndKeepsNegativeIndex) {
    EXPECT_EQ(
        BuildIceCandidateBody("s&1", "candidate:1 1 UDP 5 127.0.0.1 9 typ <host>", "\"a\"", -1),
        std::string(kProlog) +
            "<llsd><map><key>viewer_session</key><string>s&amp;1</string>"
            "<key>candidate</key><map><key>candidate</key>"
            "<string>candidate:1 1 UDP 5 127.0.0.1 9 typ &lt;host&gt;</string>"
            "<key>sdpMid</key><string>\"a\"</string>"
            "<key>sdpMLineIndex</key><integer>-1</integer>"
            "<key>completed</key><boolean>false</boolean></map></map></llsd>");
}

class VoiceSignallingServer : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test asks a server that did
    // not start for its URL.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    HttpTestServer server_;
};

TEST_F(VoiceSignallingServer, VoiceInfoPostsTheEmptyMapAndReadsTheReply) {
    server_.Reply("/info", MakeReply(200,
                                     Llsd("<map><key>parcel_local_id</key><integer>-7</integer>"
                                          "<key>region_name</key><string>Alpha</string>"
                                          "<key>voice_credentials</key><map><key>channel_uri</key>"
                                          "<string>sip:c@x</string></map></map>"),
                                     "application/llsd+xml"));
    ParcelVoiceInfoResult r = FetchParcelVoiceInfo(server_.Url("/info"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.parcelLocalId, -7);
    EXPECT_EQ(r.regionName, "Alpha");
    EXPECT_EQ(r.channelUri, "sip:c@x");
    auto requests = server_.RequestsTo("/info");
    // Must be fatal: the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/llsd+xml");
    EXPECT_EQ(requests[0].body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map/></llsd>");
}

struct InfoCase {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string error;  // prefix of the error text
};

// The same path is scripted again for each row, so the table relies on the newest reply being the
// one served.
TEST_F(VoiceSignallingServer, VoiceInfoReplyTable) {
    const InfoCase cases[] = {
        {"empty map", 200, Llsd("<map/>"), true, ""},
        {"not found", 404, "nope", false, "HTTP status 404"},
        {"not llsd", 200, "<html>", false, "LLSD parse failed: "},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reply("/info", MakeReply(c.status, c.body));
        ParcelVoiceInfoResult r = FetchParcelVoiceInfo(server_.Url("/info"));
        EXPECT_EQ(r.ok, c.ok);
        // With an empty expected prefix this comparison holds for whatever text came back; the
        // next line is what proves that a successful row carries no error.
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(r.error.empty(), c.ok);
        // An empty map is a success whose fields keep their defaults, and the failed rows must
        // leave the fields just as untouched.
        EXPECT_EQ(r.parcelLocalId, 0);
        EXPECT_EQ(r.regionName, "");
        EXPECT_EQ(r.channelUri, "");
    }
}

struct ProvisionCase {
    const char* name;
    int status;
    std::string body;
    bool ok;
    // An expected error that ends in a space is compared as a prefix, other errors in full.
    // Successful rows leave it empty.
    std::string error;
    std::string answer;
    std::string session;
};

TEST_F(VoiceSignallingServer, ProvisionReplyTable) {
    // The session id is taken from the top level of the reply: nested inside jsep it is ignored,
    // and the call still succeeds with an empty session. Without a jsep answer the call fails, and
    // the top-level "vs1" is not handed out either.
    const ProvisionCase cases[] = {
        {"answer and session", 200,
         Llsd("<map><key>jsep</key><map><key>type</key><string>answer</string><key>sdp</key>"
              "<string>v=0 &amp;</string></map><key>viewer_session</key><string>vs1</string>"
              "</map>"),
         true, "", "v=0 &", "vs1"},
        {"no jsep", 200, Llsd("<map><key>viewer_session</key><string>vs1</string></map>"), false,
         "response carried no jsep answer", "", ""},
        {"empty sdp", 200,
         Llsd("<map><key>jsep</key><map><key>sdp</key><string></string></map></map>"), false,
         "jsep answer carried no sdp", "", ""},
        {"session inside jsep", 200,
         Llsd("<map><key>jsep</key><map><key>sdp</key><string>v=0</string>"
              "<key>viewer_session</key><string>inner</string></map></map>"),
         true, "", "v=0", ""},
        {"not found", 404, "", false, "HTTP status 404", "", ""},
        {"not llsd", 200, "{}", false, "LLSD parse failed: ", "", ""},
    };
    for (const ProvisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Reply("/prov", MakeReply(c.status, c.body));
        VoiceProvisionResult r = ProvisionVoiceAccount(server_.Url("/prov"), 3, "offer");
        EXPECT_EQ(r.ok, c.ok);
        // Successful rows must be taken first, because their expected error is empty and back() on
        // an empty string is undefined.
        if (c.ok) {
            EXPECT_EQ(r.error, "");
        } else if (c.error.back() == ' ') {
            EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
            // The prefix must be followed by some detail from the parser, whose wording is left
            // open.
            EXPECT_GT(r.error.size(), c.error.size());
        } else {
            EXPECT_EQ(r.error, c.error);
        }
        // Session and answer are compared for successful rows and for the two whose error mentions
        // jsep; the HTTP and parse failures leave them unchecked.
        if (c.ok || c.error.find("jsep") != std::string::npos) {
            EXPECT_EQ(r.viewerSession, c.session);
            EXPECT_EQ(r.answerSdp, c.answer);
        }
    }
    auto requests = server_.RequestsTo("/prov");
    ASSERT_FALSE(requests.empty());
    // One request is enough to compare, since every row sends the same parcel id and offer.
    EXPECT_EQ(requests[0].body, BuildVoiceOfferBody(3, "offer"));
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/llsd+xml");
}

TEST_F(VoiceSignallingServer, CandidatesGoOutOnlyWithASession) {
    server_.Reply("/sig", MakeReply(500, "ignored"));
    // The first call lacks a session and the second a URL, so neither may send anything. The third
    // uses a different candidate text, which shows that the one recorded request is its own.
    SendIceCandidate(server_.Url("/sig"), "", "candidate:1", "audio0", 0);
    SendIceCandidate("", "vs", "candidate:1", "audio0", 0);
    SendIceCandidate(server_.Url("/sig"), "vs", "candidate:2", "audio0", 0);
    auto requests = server_.RequestsTo("/sig");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, BuildIceCandidateBody("vs", "candidate:2", "audio0", 0));
}

TEST(VoiceSignallingErrors, EmptyUrlsAndDeadPeers) {
    EXPECT_EQ(FetchParcelVoiceInfo("").error, "ParcelVoiceInfoRequest capability not available");
    EXPECT_EQ(ProvisionVoiceAccount("", 1, "v=0").error,
              "ProvisionVoiceAccountRequest capability not available");
    // Starting and then stopping a server yields a well-formed URL whose port no longer has this
    // server listening.
    HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    const std::string url = gone.Url("/x");
    gone.Stop();
    ParcelVoiceInfoResult r = FetchParcelVoiceInfo(url);
    EXPECT_FALSE(r.ok);
    // rfind with position 0 tests for a prefix without searching further; the text after it
    // depends on the platform.
    EXPECT_EQ(r.error.rfind("HTTP request failed: ", 0), 0u) << r.error;
}

TEST(VoiceSignallingErrors, CancelledTokenEndsTheRequest) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    test::ScriptedReply stalled = MakeReply(200, "<llsd><map/></llsd>");
    stalled.stallBeforeHeaders = true;
    server.Reply("/info", stalled);
    HttpCancelToken token;
    // Cancelled before the call starts, so a token that is already set must be honoured too. The
    // reply is set to stall, so it cannot win the race and turn this into a success.
    token.Cancel();
    ParcelVoiceInfoResult r = FetchParcelVoiceInfo(server.Url("/info"), &token);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "HTTP request failed: cancelled");
}

}  // namespace
}  // namespace kt::voice
