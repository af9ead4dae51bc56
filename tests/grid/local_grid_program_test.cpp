// The kt-local-grid program as a viewer meets it: started on a port of its own, asked over HTTP
// what a viewer asks, and stopped by a signal. Its refusals are compared with the test grid's
// (the loopback peer every other test logs in to), byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/xml_rpc.h"
#include "grid/test_grid.h"
#include "tests/core/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/wait_for.h"

namespace kt::grid {
namespace {

using namespace std::chrono_literals;

// Builds a whole XML-RPC login request with one struct parameter. WriteXmlRpcValue adds the struct
// to the end of body, so the opening tags must be in place before it and the closing ones come
// after. The digest goes in as given, which lets a test send a wrong one or a plain password.
std::string LoginCall(const std::string& method, const std::string& first, const std::string& last,
                      const std::string& digest) {
    std::string body =
        "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params><param>";
    WriteXmlRpcValue(XmlRpcValue::MakeStruct({{"first", XmlRpcValue::MakeString(first)},
                                              {"last", XmlRpcValue::MakeString(last)},
                                              {"passwd", XmlRpcValue::MakeString(digest)}}),
                     body);
    return body + "</param></params></methodCall>";
}

// Each test gets its own child program and its own reference grid, both running before the test
// body starts. The folder is declared first, so it is destroyed last, after the child whose output
// goes into it.
class LocalGridProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(reference.Start());
        // Another program may take the chosen port first; a few tries find one.
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            port = test::FreePort();
            test::ChildProcess::Options o;
            o.args = {KT_LOCAL_GRID_PROGRAM, "--port", std::to_string(port)};
            // The retries share one file name, which is also the one Output() reads, and the file
            // is written empty before each start so the wait below begins with no old text.
            o.outputFile = output.Write("output.txt", "");
            // The program must end with nothing leaked.
            o.setEnv["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1";
            ASSERT_TRUE(grid.Start(o));
            // The word "serving" in the output is the sign that requests can be sent. The wait
            // looks at nothing else, so an attempt whose child ended early still takes the full 60
            // seconds.
            started =
                test::WaitFor([&] { return Output().find("serving") != std::string::npos; }, 60000);
            // The same ChildProcess object is started again on the next try, so the failed child
            // has to be ended first.
            if (!started) grid.Kill();
        }
        ASSERT_TRUE(started) << Output();
    }

    // The path must bring its own leading slash, since nothing stands between it and the port.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Reads the file afresh on each call, so polling sees new lines and a call after Wait sees all
    // that the ended program wrote.
    std::string Output() const { return test::ReadFile(output.path() / "output.txt"); }

    test::TempFolder output;
    test::ChildProcess grid;
    test::TestGrid reference;
    uint16_t port = 0;
    bool started = false;
};

// Nothing about the expected replies is written down here: each request goes to the reference grid
// first, and its status and body become what the program must give.
TEST_F(LocalGridProgram, RefusesWhatTheTestGridRefusesWithTheSameReply) {
    const test::GridAccount account;
    struct Case {
        const char* what;
        const char* method;
        std::string path;  // on both grids; the local grid's login also answers at its root
        std::string body;
    };
    // Each login case is wrong in one way, such as the unknown method sent with the right digest,
    // so a refusal has a single cause. The wrong password must stay first, because the end of the
    // test sends cases[0] again.
    const std::vector<Case> cases{
        {"wrong password", "POST", "/login",
         LoginCall("login_to_simulator", "Ada", "Lovelace", "$1$00000000000000000000000000000000")},
        {"password sent as it was typed", "POST", "/login",
         LoginCall("login_to_simulator", account.first, account.last, account.password)},
        {"no last name", "POST", "/login",
         LoginCall("login_to_simulator", "Ada", "", account.passwordDigest)},
        {"unknown method", "POST", "/login",
         LoginCall("login_to_nowhere", "Ada", "Lovelace", account.passwordDigest)},
        {"not XML at all", "POST", "/login", "login please"},
        {"unknown endpoint", "GET", "/cap/no-such-capability", ""},
        {"unknown endpoint, posted", "POST", "/region/7/seed", "<llsd><array/></llsd>"},
    };
    const std::string type = "text/xml";
    for (const Case& c : cases) {
        // An empty body is passed as null together with a null content type, so the GET case
        // carries neither.
        const std::string* body = c.body.empty() ? nullptr : &c.body;
        const std::string* contentType = c.body.empty() ? nullptr : &type;
        const HttpResponse expected =
            HttpRequest(c.method, reference.Url(c.path), {}, contentType, body, 10000);
        // Status 0 means no HTTP answer came. Without this check two grids that both fail to
        // answer would compare as equal.
        ASSERT_TRUE(expected.status != 0) << c.what;
        std::vector<std::string> paths{c.path};
        // Login cases are sent to both paths and held against the one reply the reference gave at
        // /login. Five login cases and two others make 12 requests to the program.
        if (c.path == "/login") paths.push_back("/");
        for (const std::string& path : paths) {
            const HttpResponse got = HttpRequest(c.method, Url(path), {}, contentType, body, 10000);
            EXPECT_EQ(got.status, expected.status) << c.what << " at " << path;
            EXPECT_EQ(got.body, expected.body) << c.what << " at " << path;
        }
    }
    // The refusal of a login is the one a wrong password gets from the test grid.
    const XmlRpcResponse refused =
        ParseXmlRpcResponse(HttpPost(Url("/"), type, cases[0].body, 10000).body);
    // The comparisons above would also hold if both grids were wrong in the same way, so one
    // refusal is parsed and its fields checked against fixed values.
    EXPECT_EQ(refused.value.Member("login").AsString(), "false");
    EXPECT_EQ(refused.value.Member("reason").AsString(), test::TestGrid::kRefusalReason);
}

// Follows the login as a viewer does: the seed address and the map address are taken from the
// reply and then asked, so a reply that names a wrong address fails here too.
TEST_F(LocalGridProgram, AnyNameWithThePasswordLogsInToRegionAWithItsNeighbourAndMap) {
    const test::GridAccount account;
    const HttpResponse reply =
        HttpPost(Url("/"), "text/xml",
                 LoginCall("login_to_simulator", "Ada", "Lovelace", account.passwordDigest), 10000);
    ASSERT_EQ(reply.status, 200u);
    const XmlRpcResponse login = ParseXmlRpcResponse(reply.body);
    const XmlRpcValue& v = login.value;
    ASSERT_EQ(v.Member("login").AsString(), "true") << reply.body;
    // The first name comes back with quote marks inside the string itself, the last name without
    // them.
    EXPECT_EQ(v.Member("first_name").AsString(), "\"Ada\"");
    EXPECT_EQ(v.Member("last_name").AsString(), "Lovelace");
    // Region A at cell (1000, 1000), its simulator on a port of this machine.
    EXPECT_EQ(v.Member("region_x").AsString(), "256000");
    // Region positions are in metres and a cell is 256 m wide, so cell 1000 gives 1000 * 256 =
    // 256000 on both axes.
    EXPECT_EQ(v.Member("region_y").AsString(), "256000");
    EXPECT_EQ(v.Member("sim_ip").AsString(), "127.0.0.1");
    EXPECT_NE(v.Member("sim_port").AsString(), "0");
    const std::string seed = v.Member("seed_capability").AsString();
    // rfind with position 0 matches at the start only, so this asks that the seed address begins
    // with the program's own address and port.
    EXPECT_EQ(seed.rfind(Url("/"), 0), 0u) << seed;
    const HttpResponse caps =
        HttpPost(seed, "application/llsd+xml",
                 "<llsd><array><string>EventQueueGet</string></array></llsd>", 10000);
    EXPECT_EQ(caps.status, 200u);
    EXPECT_NE(caps.body.find("EventQueueGet"), std::string::npos) << caps.body;
    // Only EventQueueGet was asked for, yet GetTexture must be in the reply as well: the grid's
    // answer is not limited to the names in the request.
    EXPECT_NE(caps.body.find("GetTexture"), std::string::npos) << caps.body;

    // Map tiles of both regions are JPEG images; a cell without a region has none.
    const std::string base = v.Member("map-server-url").AsString();
    // The tile name is added straight to the base, so the map address in the reply must end with a
    // slash. The second cell, 1001-1000, is the neighbour one cell to the east.
    for (const char* cell : {"1000-1000", "1001-1000"}) {
        const HttpResponse tile = HttpGet(base + "map-1-" + cell + "-objects.jpg", {}, 10000);
        EXPECT_EQ(tile.status, 200u) << cell;
        // The bytes FF D8 FF open every JPEG file, so an error page sent with status 200 would
        // fail here.
        EXPECT_EQ(tile.body.substr(0, 3), std::string("\xff\xd8\xff")) << cell;
    }
    EXPECT_EQ(HttpGet(base + "map-1-1005-1000-objects.jpg", {}, 10000).status, 404u);
}

// The steps depend on their order: the requests must be logged before SIGINT, and the port must be
// free again before the second program is started on it.
TEST_F(LocalGridProgram, LogsEachRequestOnOneLineAndStopsCleanlyOnEachSignal) {
    const test::GridAccount account;
    HttpPost(Url("/"), "text/xml",
             LoginCall("login_to_simulator", "Ada", "Lovelace", account.passwordDigest), 10000);
    HttpGet(Url("/no/such/page?x=1"), {}, 10000);
    // The log line may reach the file after the reply reached the test, so it is polled for. The
    // login was sent earlier, and its line is then checked without a wait.
    ASSERT_TRUE(test::WaitFor(
        [&] { return Output().find("GET /no/such/page?x=1 404") != std::string::npos; }, 10000))
        << Output();
    EXPECT_NE(Output().find("[LocalGrid] POST / 200\n"), std::string::npos) << Output();
    // What the viewer sent as its password never shows.
    EXPECT_EQ(Output().find(account.passwordDigest.substr(3)), std::string::npos) << Output();

    ASSERT_TRUE(grid.Signal(SIGINT));
    int status = 0;
    ASSERT_TRUE(grid.Wait(60s, &status)) << Output();
    // A child ended by the signal itself fails WIFEXITED; the program has to handle SIGINT and
    // then exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Output();
    const std::string out = Output();
    // Both lines are searched as one string, so nothing may be logged between them.
    EXPECT_NE(out.find("[LocalGrid] stopping on SIGINT\n[LocalGrid] stopped\n"), std::string::npos)
        << out;
    // A leak report from the sanitizer carries this word in its text, so it would show up in the
    // program's output.
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    // Nothing listens there any more.
    EXPECT_EQ(HttpGet(Url("/"), {}, 2000).status, 0u);

    // Started again on the same port (a restart right after a stop), SIGTERM stops it too.
    test::ChildProcess again;
    test::ChildProcess::Options o;
    // There is no second try with another port here, unlike in SetUp: the program must be able to
    // bind again although connections of the first run may still linger on the port.
    o.args = {KT_LOCAL_GRID_PROGRAM, "--port", std::to_string(port)};
    // A file of its own keeps the first run's "serving" line from ending the wait below too early.
    o.outputFile = output.Write("again.txt", "");
    o.setEnv["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1";
    ASSERT_TRUE(again.Start(o));
    const auto againOutput = [&] { return test::ReadFile(output.path() / "again.txt"); };
    ASSERT_TRUE(
        test::WaitFor([&] { return againOutput().find("serving") != std::string::npos; }, 60000))
        << againOutput();
    ASSERT_TRUE(again.Signal(SIGTERM));
    ASSERT_TRUE(again.Wait(60s, &status)) << againOutput();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << againOutput();
    EXPECT_NE(againOutput().find("stopping on SIGTERM"), std::string::npos) << againOutput();
}

// The fixture's program already holds the port, so the second one must give up by itself. If it
// kept running, the 60 second wait would fail.
TEST_F(LocalGridProgram, ATakenPortIsReportedAndNothingIsServed) {
    test::ChildProcess second;
    test::ChildProcess::Options o;
    o.args = {KT_LOCAL_GRID_PROGRAM, "--port", std::to_string(port)};
    o.outputFile = output.Write("second.txt", "");
    ASSERT_TRUE(second.Start(o));
    int status = 0;
    ASSERT_TRUE(second.Wait(60s, &status));
    // Exit code 1 from a normal exit tells a reported failure apart from a crash, which would end
    // the child by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(test::ReadFile(output.path() / "second.txt").find("cannot serve"), std::string::npos);
}

}  // namespace
}  // namespace kt::grid
