/*
 * Runs the HTTP client calls against servers on this machine and checks the result flag, status,
 * body and exact error text they return. A test usually scripts a reply for a path, makes the
 * call, then reads back what the server recorded. Stalled replies hold the server at a chosen
 * point until ReleaseStalled, so time-outs, size limits and cancels can be tested in the middle of
 * an exchange. The tests of the sent bytes use a raw listener instead, which keeps each request as
 * text. In the cancel tests a token is shared between the fetching thread and another one, and it
 * stays cancelled until Reset.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include "grid/http_test_server.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kt {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::MakeReply;
using test::RawHttpListener;
using test::RecordedRequest;
using test::ScriptedReply;

// An empty location gives a redirect with no Location header at all, which the "/none" cases below
// need.
ScriptedReply Redirect(int status, std::string location) {
    ScriptedReply r;
    r.status = status;
    if (!location.empty()) r.headers.emplace_back("Location", std::move(location));
    return r;
}

// GoogleTest builds a new fixture object for each test, so scripted replies, recorded requests and
// connection counts start from nothing. Tests that expect an exact count, such as one connection
// for three requests, depend on that.
class HttpClient : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    HttpTestServer server;
};

// The status also becomes the name of the test instance, and GoogleTest requires those names to be
// unique, so a status can be listed only once.
struct StatusCase {
    int status;
    const char* body;
};

class HttpStatuses : public HttpClient, public ::testing::WithParamInterface<StatusCase> {};

// ok means that the exchange was completed, not that the server was pleased: 404 and 500 give ok
// with an empty error, and callers must look at status themselves. The 304 case also shows that
// not every 3xx status is treated as a redirect.
TEST_P(HttpStatuses, AnyStatusIsReturnedWithItsBody) {
    server.Reply("/page", MakeReply(GetParam().status, GetParam().body, "text/plain"));
    const HttpResponse r = HttpGet(server.Url("/page"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, static_cast<uint32_t>(GetParam().status));
    EXPECT_EQ(r.body, GetParam().body);
    EXPECT_EQ(r.error, "");
}

INSTANTIATE_TEST_SUITE_P(All, HttpStatuses,
                         ::testing::Values(StatusCase{200, "hello"},
                                           StatusCase{404, "no such page"},
                                           StatusCase{500, "broken"}, StatusCase{503, ""},
                                           StatusCase{304, ""}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(HttpClient, LargeBodyArrivesWhole) {
    std::string big(3 << 20, '\0');
    // The first term alone repeats every 256 bytes, so a lost or swapped block of 4096 would go
    // unseen. Adding i / 977 makes bytes 4096 apart differ by 4 or 5 (modulo 256), so the
    // comparison below notices such a block.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 977);
    server.Reply("/big", MakeReply(200, big, "application/octet-stream"));
    const HttpResponse r = HttpGet(server.Url("/big"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, big);
}

// Scripts a chain of `hops` redirects from /c<hops>/0 to /c<hops>/<hops>, which answers "end".
std::string ScriptChain(HttpTestServer& server, int hops, int status) {
    // The hop count is part of the path, so chains of different lengths do not mix on one server.
    // Calling this again with the same count scripts the same paths anew.
    const std::string base = "/c" + std::to_string(hops) + "/";
    // With hops = 4, /c4/0 to /c4/3 redirect and /c4/4 answers, so the client makes five requests
    // for four redirects.
    for (int i = 0; i < hops; ++i) {
        server.Reply(base + std::to_string(i),
                     Redirect(status, server.Url(base + std::to_string(i + 1))));
    }
    server.Reply(base + std::to_string(hops), MakeReply(200, "end"));
    return server.Url(base + "0");
}

TEST_F(HttpClient, FourRedirectsAreFollowed) {
    for (const int status : {301, 302, 307, 308}) {
        const HttpResponse r = HttpGet(ScriptChain(server, 4, status));
        EXPECT_TRUE(r.ok) << status << " " << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, "end");
    }
    // One arrival at the end of the chain for each of the four statuses; the requests add up
    // because the loop uses the same server and paths.
    EXPECT_EQ(server.RequestsTo("/c4/4").size(), 4u);
}

// /c5/4 is the fifth request and is still sent; its answer is the fifth redirect, which the client
// refuses, so /c5/5 is not asked for. The status stays 0 instead of showing the 302 that ended the
// call.
TEST_F(HttpClient, FifthRedirectFails) {
    const HttpResponse r = HttpGet(ScriptChain(server, 5, 302));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.error, "too many redirects");
    EXPECT_EQ(server.RequestsTo("/c5/4").size(), 1u);
    EXPECT_TRUE(server.RequestsTo("/c5/5").empty());
}

// Pins three ways a redirect can fail. A missing Location and one of 3017 characters give the same
// text, with the redirect's own status in it. A relative Location is not joined to the request's
// URL; it goes to the URL splitter as it stands and fails there.
TEST_F(HttpClient, RedirectWithoutUsableLocationFails) {
    struct Case {
        const char* path;
        ScriptedReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/none", Redirect(302, ""), "redirect (302) with no Location header"},
        {"/none307", Redirect(307, ""), "redirect (307) with no Location header"},
        {"/long", Redirect(301, "http://127.0.0.1/" + std::string(3000, 'a')),
         "redirect (301) with no Location header"},
        {"/relative", Redirect(302, "/elsewhere"), "WinHttpCrackUrl failed (GetLastError="},
    };
    for (const auto& c : cases) {
        server.Reply(c.path, c.reply);
        const HttpResponse r = HttpGet(server.Url(c.path));
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.status, 0u) << c.path;
        // Only the start is compared, because the splitter's text ends in an error number that
        // this test leaves open. The other texts are compared up to their expected length in the
        // same way.
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.path;
        EXPECT_FALSE(r.error.empty());
    }
}

// Many clients turn a POST answered with 303 into a GET. This one repeats the POST with its body,
// content type and extra headers, and callers that post through a redirecting login depend on it.
// The query of the new URL must survive too.
TEST_F(HttpClient, PostAnswered303IsPostedAgainWithItsBody) {
    server.Reply("/login", Redirect(303, server.Url("/login2?x=1")));
    server.Reply("/login2", MakeReply(200, "welcome"));
    const HttpResponse r = HttpPost(server.Url("/login"), "text/xml", "<call/>", 0, {"X-Extra: 1"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "welcome");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& req : requests) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.body, "<call/>");
        EXPECT_EQ(req.Header("Content-Type"), "text/xml");
        EXPECT_EQ(req.Header("X-Extra"), "1");
    }
    EXPECT_EQ(requests[1].target, "/login2?x=1");
}

TEST_F(HttpClient, ThreeSequentialRequestsShareOneConnection) {
    server.Reply("/a", MakeReply(200, "one"));
    for (int i = 0; i < 3; ++i) {
        const HttpResponse r = HttpGet(server.Url("/a"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, "one");
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The same client port on the first and the last request shows that they came over one socket,
    // which supports the connection count above from the client's side.
    EXPECT_EQ(requests[0].remotePort, requests[2].remotePort);
}

TEST_F(HttpClient, OnlyWebSchemesAreFetched) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///etc/passwd", "unsupported URL scheme: file"},
        {"smb://127.0.0.1/share", "unsupported URL scheme: smb"},
        {"ftp://127.0.0.1/x", "unsupported URL scheme: ftp"},
        {"gopher://127.0.0.1/", "unsupported URL scheme: gopher"},
    };
    for (const auto& [url, error] : cases) {
        const HttpResponse r = HttpGet(url);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.error, error) << url;
        // The 7 is a marker: a URL refused for its scheme must leave the caller's status
        // untouched, so a caller has to go by the return value and not by status.
        uint32_t status = 7;
        EXPECT_FALSE(HttpStream(
            url, [](const uint8_t*, size_t) { return true; }, &status))
            << url;
        EXPECT_EQ(status, 7u);
    }
}

TEST_F(HttpClient, MalformedUrlsFailAtSplitting) {
    // Declaring the loop variable as std::string turns each literal into the string that HttpGet
    // takes. The cases cover an empty URL, one with no scheme, one with a scheme but no host, and
    // a bare path.
    for (const std::string url : {"", "no scheme at all", "http://", "/relative/path"}) {
        const HttpResponse r = HttpGet(url);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.error.rfind("WinHttpCrackUrl failed (GetLastError=", 0), 0u)
            << url << ": " << r.error;
    }
}

// A line break inside a header line would let a value add a header of its own. The cases put one
// in an extra header, in the content type and at the very end of a line, where even a lone "\n"
// counts. The request count of zero at the end shows that the check comes before anything is sent.
TEST_F(HttpClient, HeaderLinesWithLineBreaksAreRefused) {
    server.Reply("/x", MakeReply(200, "x"));
    const HttpResponse a = HttpGet(server.Url("/x"), {"X-A: 1\r\nX-Injected: 2"});
    const HttpResponse b = HttpPost(server.Url("/x"), "text/plain\nX-Injected: 2", "body");
    const HttpResponse c = HttpGet(server.Url("/x"), {"X-A: 1\n"});
    for (const HttpResponse& r : {a, b, c}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "header line contains a line break");
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

// A URL on 127.0.0.1 where nothing listens any more.
std::string DeadUrl() {
    // The URL has to be taken while the server runs; stopping it afterwards leaves an address
    // where a connection is refused at once, with no need to wait for a time-out.
    HttpTestServer gone;
    EXPECT_TRUE(gone.Start());
    const std::string url = gone.Url("/x");
    gone.Stop();
    return url;
}

TEST_F(HttpClient, RefusedConnectionFailsAtSending) {
    const std::string url = DeadUrl();
    const std::string error = "WinHttpSendRequest/WinHttpReceiveResponse failed (GetLastError=7)";
    const HttpResponse get = HttpGet(url);
    // The probe keeps the text of its last attempt that got no response.
    const HttpResponse probe = HttpProbeContentType(url);
    for (const HttpResponse& r : {get, probe}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.error, error);
    }
    EXPECT_FALSE(HttpStream(url, [](const uint8_t*, size_t) { return true; }));
}

// The request's head as sent, split into the request line and the header names in order.
struct RawHead {
    std::string requestLine;
    // Runs parallel to lines: names[i] is the part of lines[i] before the colon. SplitRaw fills
    // both in the same step.
    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::string body;
};

// The text must hold the blank line that ends the head, since every later position is worked out
// from it. Whatever follows that line is taken as the body, unchanged.
RawHead SplitRaw(const std::string& raw) {
    RawHead head;
    const size_t end = raw.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    head.body = raw.substr(end + 4);
    size_t pos = raw.find("\r\n");
    head.requestLine = raw.substr(0, pos);
    pos += 2;
    // end is where the last header line's own break begins, so the line after it would start at
    // end + 2. For "G\r\nA:1\r\n\r\nok", end is 6: the loop takes "A:1" from position 3, moves to
    // 8 and stops. With no headers, end is 1 and pos is already 3, so the loop does not run.
    while (pos < end + 2) {
        const size_t next = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, next - pos);
        head.lines.push_back(line);
        head.names.push_back(line.substr(0, line.find(':')));
        pos = next + 2;
    }
    return head;
}

// method, pathAndQuery, headers, contentType and body are what is sent; requestLine and names are
// what must arrive. A GET ignores contentType and body in the call, but the body is still
// compared, so GET cases leave it empty.
struct RawCase {
    const char* name;
    std::string method;
    std::string pathAndQuery;
    std::vector<std::string> headers;
    std::string contentType;
    std::string body;
    std::string requestLine;
    std::vector<std::string> names;
};

// Does not build on HttpClient, because each case needs its own raw listener and not the scripted
// server.
class HttpRequestBytes : public ::testing::TestWithParam<RawCase> {};

TEST_P(HttpRequestBytes, RequestLineAndHeaderSetAreExact) {
    const RawCase& c = GetParam();
    RawHttpListener listener;
    ASSERT_TRUE(
        listener.Start("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
    const std::string url = listener.Url(c.pathAndQuery);
    const HttpResponse r = c.method == "GET" ? HttpGet(url, c.headers)
                                             : HttpPost(url, c.contentType, c.body, 0, c.headers);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "ok");
    const auto raw = listener.RawRequests();
    ASSERT_EQ(raw.size(), 1u);
    const RawHead head = SplitRaw(raw[0]);
    EXPECT_EQ(head.requestLine, c.requestLine);
    // Comparing the whole list fixes the order and also fails on any header the client adds
    // unasked, such as a default Accept. Extra headers go after Content-Type and before
    // Content-Length, as the "post" case shows.
    EXPECT_EQ(head.names, c.names);
    EXPECT_EQ(head.lines[0], "Host: 127.0.0.1:" + std::to_string(listener.Port()));
    EXPECT_EQ(head.lines[1], "User-Agent: RodarEzaded/0.1");
    for (const auto& line : c.headers) {
        EXPECT_NE(std::find(head.lines.begin(), head.lines.end(), line), head.lines.end()) << line;
    }
    EXPECT_EQ(head.body.size(), c.body.size());
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch in the 2 MiB case from
    // printing both bodies. The size check above still reports how far apart they are.
    EXPECT_TRUE(head.body == c.body);
}

// The names may hold only letters, digits and underscores, as they become test names. The 2 MiB
// case is there because some HTTP libraries add an Expect header to large posts; its list of names
// leaves no room for one.
INSTANTIATE_TEST_SUITE_P(
    All, HttpRequestBytes,
    ::testing::Values(
        RawCase{"no_path", "GET", "", {}, "", "", "GET / HTTP/1.1", {"Host", "User-Agent"}},
        RawCase{"query_kept",
                "GET",
                "/a/b?x=1&y=two",
                {},
                "",
                "",
                "GET /a/b?x=1&y=two HTTP/1.1",
                {"Host", "User-Agent"}},
        RawCase{"get_headers_in_order",
                "GET",
                "/t",
                {"Accept: image/x-j2c", "Range: bytes=0-9"},
                "",
                "",
                "GET /t HTTP/1.1",
                {"Host", "User-Agent", "Accept", "Range"}},
        RawCase{"post",
                "POST",
                "/cap",
                {"X-One: 1"},
                "application/llsd+xml",
                "<llsd/>",
                "POST /cap HTTP/1.1",
                {"Host", "User-Agent", "Content-Type", "X-One", "Content-Length"}},
        RawCase{"post_without_type",
                "POST",
                "/cap",
                {},
                "",
                "abc",
                "POST /cap HTTP/1.1",
                {"Host", "User-Agent", "Content-Length"}},
        RawCase{"large_post_has_no_expect",
                "POST",
                "/up",
                {},
                "application/octet-stream",
                std::string(2 << 20, 'z'),
                "POST /up HTTP/1.1",
                {"Host", "User-Agent", "Content-Type", "Content-Length"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, IdleTimeOutWhileWaitingForHeaders) {
    ScriptedReply stalled = MakeReply(200, "late");
    stalled.stallBeforeHeaders = true;
    server.Reply("/stall", stalled);
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = HttpGet(server.Url("/stall"), {}, 300);
    const auto took = std::chrono::steady_clock::now() - start;
    server.ReleaseStalled();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "WinHttpSendRequest/WinHttpReceiveResponse failed (GetLastError=28)");
    // The lower bound leaves 20 ms for timer rounding below the 300 ms asked for. It proves that
    // the call really waited and did not fail at once for some other reason.
    EXPECT_GE(took, 280ms);
    EXPECT_LT(took, 3s);
}

// Unlike a time-out before the headers, this one keeps the status, because the headers had
// arrived. The ten bytes read are dropped, so a caller does not get a cut body, and the error
// names the reading step.
TEST_F(HttpClient, IdleTimeOutInTheBodyDropsWhatWasRead) {
    ScriptedReply stalled = MakeReply(200, std::string(1000, 'b'));
    stalled.stallAfterBytes = 10;
    server.Reply("/stall", stalled);
    const HttpResponse r = HttpGet(server.Url("/stall"), {}, 1500);
    server.ReleaseStalled();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.error, "WinHttpReadData failed (GetLastError=28)");
}

// The whole transfer takes about twice the 1500 ms time-out, so it can succeed only if the
// time-out counts the quiet time between pieces and not the total.
TEST_F(HttpClient, SlowButSteadyBodyIsNotIdle) {
    ScriptedReply slow = MakeReply(200, std::string(3000, 's'));
    slow.pieceSize = 100;
    slow.pieceDelay = 100ms;  // thirty pieces over three seconds, each well within the time-out
    server.Reply("/slow", slow);
    const HttpResponse r = HttpGet(server.Url("/slow"), {}, 1500);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body.size(), 3000u);
}

// The stream hands over the content type exactly as sent, capitals and parameters included,
// whereas the probe further down cuts and lower-cases it.
TEST_F(HttpClient, StreamDeliversPiecesStatusAndRawContentType) {
    ScriptedReply music = MakeReply(200, std::string(50000, 'm'), "Audio/MPEG; rate=44100");
    music.pieceSize = 10000;
    music.pieceDelay = 10ms;
    server.Reply("/music", music);
    std::string got;
    uint32_t status = 0;
    std::string type;
    EXPECT_TRUE(HttpStream(
        server.Url("/music"),
        [&](const uint8_t* data, size_t size) {
            got.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        &status, &type));
    EXPECT_EQ(got, std::string(50000, 'm'));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(type, "Audio/MPEG; rate=44100");
}

// A callback that returns false ends the stream, yet HttpStream still returns true: stopping on
// purpose is not a failure. One call and fewer bytes than the full body show that reading ended
// there.
TEST_F(HttpClient, StreamStoppedByItsCallbackReadsNoFurther) {
    ScriptedReply music = MakeReply(200, std::string(100000, 'm'));
    music.pieceSize = 1000;
    music.pieceDelay = 20ms;
    server.Reply("/music", music);
    int calls = 0;
    size_t seen = 0;
    EXPECT_TRUE(HttpStream(server.Url("/music"), [&](const uint8_t*, size_t size) {
        ++calls;
        seen += size;
        return false;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_LT(seen, 100000u);
}

TEST_F(HttpClient, CancelEndsAnEndlessStreamAndTheServerSeesItGo) {
    // An endless body that stalls after 5000 bytes, and one that stalls before its headers: a
    // Cancel from another thread ends the stream while the server still holds the stall.
    const struct {
        const char* path;
        bool beforeHeaders;
    } cases[] = {{"/stall-body", false}, {"/stall-headers", true}};
    for (const auto& c : cases) {
        ScriptedReply endless = MakeReply(200, "0123456789", "audio/mpeg");
        endless.endless = true;
        endless.pieceSize = 1000;
        endless.stallBeforeHeaders = c.beforeHeaders;
        if (!c.beforeHeaders) endless.stallAfterBytes = 5000;
        server.Reply(c.path, endless);
        HttpCancelToken token;
        // received and done are atomic because this thread polls them while the reader runs. body
        // and result are plain, so they may be read only after the join.
        std::atomic<size_t> received{0};
        std::string body;
        std::atomic<bool> done{false};
        bool result = true;
        std::thread reader([&] {
            result = HttpStream(
                server.Url(c.path),
                [&](const uint8_t* data, size_t size) {
                    body.append(reinterpret_cast<const char*>(data), size);
                    received += size;
                    return true;
                },
                nullptr, nullptr, &token);
            done = true;
        });
        ASSERT_TRUE(server.WaitForOpenStreams(1, 10s)) << c.path;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until all 5000 bytes are in, so that the cancel meets a reader blocked in the
        // stall and not one still receiving. The case that stalls before its headers gets no bytes
        // and skips the wait.
        while (!c.beforeHeaders && received < 5000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        token.Cancel();
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // Has to be read before ReleaseStalled. Once the server is let go, the stream could end
        // for another reason and hide a cancel that had no effect.
        const bool endedDuringStall = done;
        server.ReleaseStalled();
        reader.join();
        EXPECT_TRUE(endedDuringStall) << c.path;
        EXPECT_FALSE(result) << c.path;
        if (!c.beforeHeaders) {
            ASSERT_EQ(body.size(), 5000u);
            // 5000 bytes are exactly 500 repeats of the ten-character body, so the last ten must
            // be one whole copy.
            EXPECT_EQ(body.substr(4990), "0123456789");
        }
        // Released, the writer finds the client gone.
        EXPECT_TRUE(server.WaitForOpenStreams(0, 10s)) << c.path;
    }
}

TEST_F(HttpClient, EndlessStreamRepeatsItsBodyUntilTheClientStops) {
    ScriptedReply endless = MakeReply(200, "abc", "audio/mpeg");
    endless.endless = true;
    endless.pieceSize = 2;
    server.Reply("/radio", endless);
    std::string body;
    std::string type;
    EXPECT_TRUE(HttpStream(
        server.Url("/radio"),
        [&](const uint8_t* data, size_t size) {
            body.append(reinterpret_cast<const char*>(data), size);
            return body.size() < 30000;
        },
        nullptr, &type));
    EXPECT_EQ(type, "audio/mpeg");
    ASSERT_GE(body.size(), 30000u);
    // Two-byte pieces cut the three-byte body at changing places, so a byte lost or doubled where
    // pieces meet would shift the pattern and fail at that index.
    for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(body[i], "abc"[i % 3]) << i;
    EXPECT_TRUE(server.WaitForOpenStreams(0, 10s));
}

// A stream its reader cancels reports false even when the callback stopped it before the cancel
// reached the read: the reader stops as the cancel comes, as a player's Stop does.
TEST_F(HttpClient, ACancelledStreamIsFalseThoughTheCallbackStoppedIt) {
    ScriptedReply endless = MakeReply(200, "abc", "audio/mpeg");
    endless.endless = true;
    endless.pieceSize = 2;
    server.Reply("/radio", endless);
    HttpCancelToken token;
    size_t received = 0;
    // The counterpart of the test where the callback alone stops the stream and the result is
    // true: here the same false follows a Cancel, and the token decides the result.
    EXPECT_FALSE(HttpStream(
        server.Url("/radio"),
        [&](const uint8_t*, size_t size) {
            received += size;
            if (received < 3000) return true;
            token.Cancel();
            return false;
        },
        nullptr, nullptr, &token));
    EXPECT_GE(received, 3000u);
    EXPECT_TRUE(server.WaitForOpenStreams(0, 10s));
    // The mark stays until the owner clears it, so the fetching thread can tell a cut from a
    // failure after the call returns.
    EXPECT_TRUE(token.IsCancelled());
    token.Reset();
    EXPECT_FALSE(token.IsCancelled());
}

TEST_F(HttpClient, ContentTypeProbe) {
    struct Case {
        const char* path;
        const char* headType;  // "" for none
        const char* getType;
        bool ok;
        const char* body;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"/both", "Text/HTML; charset=UTF-8", "image/png", true, "text/html", ""},
        {"/get_only", "", "Audio/MPEG", true, "audio/mpeg", ""},
        {"/spaces", "text/plain ;charset=x", "", true, "text/plain", ""},
        {"/neither", "", "", false, "", "no Content-Type in response"},
    };
    for (const auto& c : cases) {
        // The reply depends on the method, so the cases show the probe's order: HEAD first, then
        // GET only if HEAD gave no type. The type comes back in body, in lower case and without
        // parameters or the space before them: "text/plain ;charset=x" gives "text/plain".
        server.Handle(c.path, [c](const RecordedRequest& req) {
            // The server library types every non-empty body, so an untyped reply has none.
            const std::string type = req.method == "HEAD" ? c.headType : c.getType;
            return MakeReply(201, type.empty() ? "" : "page body", type);
        });
        const HttpResponse r = HttpProbeContentType(server.Url(c.path));
        EXPECT_EQ(r.ok, c.ok) << c.path;
        EXPECT_EQ(r.status, 201u) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path;
    }
    const auto probes = server.RequestsTo("/get_only");
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].method, "HEAD");
    EXPECT_EQ(probes[1].method, "GET");
    // A type found by HEAD must spare the GET, so this path sees one request where "/get_only"
    // sees two.
    EXPECT_EQ(server.RequestsTo("/both").size(), 1u);
}

struct LimitCase {
    size_t bodySize;
    size_t limit;
    bool ok;
};

class HttpBodyLimits : public HttpClient, public ::testing::WithParamInterface<LimitCase> {};

// The body past the limit is never waited for: the server stalls right after it.
TEST_P(HttpBodyLimits, TokenGetKeepsAtMostItsLimit) {
    const LimitCase c = GetParam();
    std::string body(c.bodySize, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    ScriptedReply reply = MakeReply(200, body);
    // One byte past the limit is enough to know that the body is too large. With 300000 bytes and
    // a limit of 200000 the server sends 200001 and holds the rest until ReleaseStalled, which
    // runs only after HttpGet has returned.
    if (c.bodySize > c.limit) reply.stallAfterBytes = static_cast<long>(c.limit + 1);
    server.Reply("/picture", reply);
    HttpCancelToken token;
    const auto started = std::chrono::steady_clock::now();
    const HttpResponse r =
        HttpGet(server.Url("/picture"), {"Accept: image/png"}, 0, token, c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    server.ReleaseStalled();
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.status, 200u);
    if (c.ok) {
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.error, "");
    } else {
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.error, "response body too large");
        EXPECT_LT(took, 10s);
    }
    ASSERT_EQ(server.RequestsTo("/picture").size(), 1u);
    EXPECT_EQ(server.RequestsTo("/picture")[0].Header("Accept"), "image/png");
}

// 16 of 16 and 17 of 16 mark the edge: a body exactly as long as the limit passes, one byte more
// fails. The large pair does the same for bodies that are unlikely to arrive in a single read.
INSTANTIATE_TEST_SUITE_P(
    All, HttpBodyLimits,
    ::testing::Values(LimitCase{0, 16, true}, LimitCase{16, 16, true}, LimitCase{17, 16, false},
                      LimitCase{300000, 200000, false}, LimitCase{200000, 200000, true}),
    [](const auto& info) {
        return std::to_string(info.param.bodySize) + "_of_" + std::to_string(info.param.limit);
    });

// Cancel comes from another thread: these run under ThreadSanitizer too.
class HttpCancelConcurrency : public HttpClient {};

TEST_F(HttpCancelConcurrency, CancelledTokenSendsNothingUntilReset) {
    server.Reply("/poll", MakeReply(200, "events"));
    HttpCancelToken token;
    token.Cancel();
    // The second round shows that a refused call does not clear the token; only Reset does.
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = HttpPostCancellable(server.Url("/poll"), "application/llsd+xml",
                                                   "<llsd/>", 1000, token);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "cancelled");
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_EQ(server.RequestCount(), 0u);
    token.Reset();
    const HttpResponse r =
        HttpPostCancellable(server.Url("/poll"), "application/llsd+xml", "<llsd/>", 30000, token);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "events");
}

TEST_F(HttpCancelConcurrency, CancelWhileWaitingForHeadersReturnsPromptly) {
    ScriptedReply stalled = MakeReply(200, "never");
    stalled.stallBeforeHeaders = true;
    server.Reply("/poll", stalled);
    HttpCancelToken token;
    std::atomic<int64_t> cancelledAt{0};
    std::thread canceller([&] {
        // ASSERT needs a function returning void, and on failure it leaves only this lambda. The
        // call under test would then run without a cancel, up to its own time-out.
        ASSERT_TRUE(server.WaitForRequests(1, 5s));
        std::this_thread::sleep_for(50ms);
        // Stored before Cancel, so the measured time includes the cancel itself and cannot come
        // out too short.
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        token.Cancel();
    });
    const HttpResponse r =
        HttpPostCancellable(server.Url("/poll"), "application/llsd+xml", "<llsd/>", 75000, token);
    const auto returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    server.ReleaseStalled();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_LT(std::chrono::nanoseconds(returnedAt - cancelledAt.load()), 500ms);
    // The token stays cancelled.
    EXPECT_EQ(HttpPostCancellable(server.Url("/poll"), "text/plain", "", 1000, token).error,
              "cancelled");
}

// HttpPostCancellable heeds a cancel only until the headers are in; after that the body is read to
// its end and the call succeeds. The token-taking HttpGet in the next test ends in the body as
// well, so the two cannot be swapped freely.
TEST_F(HttpCancelConcurrency, CancelDuringTheBodyStillDeliversItWhole) {
    ScriptedReply reply = MakeReply(200, "0123456789abcdef");
    reply.stallAfterBytes = 4;
    server.Reply("/poll", reply);
    HttpCancelToken token;
    std::thread canceller([&] {
        ASSERT_TRUE(server.WaitForRequests(1, 5s));
        std::this_thread::sleep_for(1500ms);  // the headers and four bytes are in by now
        // Cancel goes before the release so that it arrives while twelve of the sixteen bytes are
        // still held back.
        token.Cancel();
        server.ReleaseStalled();
    });
    const HttpResponse r =
        HttpPostCancellable(server.Url("/poll"), "text/plain", "ack", 10000, token);
    canceller.join();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "0123456789abcdef");
}

TEST_F(HttpCancelConcurrency, WholeExchangeGuardEndsARequestStalledInItsBody) {
    ScriptedReply reply = MakeReply(200, "0123456789abcdef");
    reply.stallAfterBytes = 4;
    server.Reply("/asset", reply);
    HttpCancelToken token;
    std::atomic<int64_t> cancelledAt{0};
    std::thread canceller([&] {
        ASSERT_TRUE(server.WaitForRequests(1, 5s));
        std::this_thread::sleep_for(1500ms);  // the headers and four bytes are in by now
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        token.Cancel();
    });
    // The limit of 1 MiB is far above the 16-byte body and the time-out is 30 s, so only the
    // cancel can explain the early return.
    const HttpResponse r = HttpGet(server.Url("/asset"), {}, 30000, token, 1 << 20);
    const auto returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    server.ReleaseStalled();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_TRUE(r.body.empty());
    EXPECT_LT(std::chrono::nanoseconds(returnedAt - cancelledAt.load()), 1500ms);
    // Reset, the same token serves a whole request again.
    server.Reply("/asset", MakeReply(200, "whole"));
    token.Reset();
    const HttpResponse again = HttpGetCancellable(server.Url("/asset"), {}, 30000, token);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.body, "whole");
}

TEST_F(HttpCancelConcurrency, ParallelRequestsFromManyThreads) {
    server.Handle("/echo", [](const RecordedRequest& req) { return MakeReply(200, req.body); });
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Each thread and round has its own text, such as "3:2", so a reply that reached
                // the wrong request would not match and good would stay below 8 * 5 = 40.
                const std::string body = std::to_string(t) + ":" + std::to_string(i);
                const HttpResponse r = HttpPost(server.Url("/echo"), "text/plain", body);
                if (r.ok && r.body == body) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace kt
