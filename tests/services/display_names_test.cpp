/*
 * Runs FetchDisplayNames against a local HTTP server with scripted replies and checks both
 * directions: the GET it sends and the lists it builds from the LLSD answer. A test scripts a
 * reply on `server_`, makes the fetch, then looks at the result and at the requests the server
 * recorded. Incomplete or wrongly typed entries, null ids, the limit on the URL's length and
 * failed requests are covered.
 */
#include "services/display_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt {
namespace {

// The nonzero first byte keeps the id from being null even for `n` = 0. Only the low 8 bits of `n`
// are stored, so ids stay distinct from 0 to 255.
Uuid Id(int n) {
    Uuid id;
    id.bytes[15] = static_cast<uint8_t>(n);
    id.bytes[0] = 0xab;
    return id;
}

class DisplayNamesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    void Answer(const std::string& body, int status = 200) {
        server_.Reply("/names", test::CapabilityReply(status, body));
    }
    test::HttpTestServer server_;
};

// An agent needs a valid id to be listed, so two of the five array elements survive; bad_ids
// likewise loses its unparsable and its null entry.
TEST_F(DisplayNamesTest, ReadsAgentsAndBadIds) {
    Answer(
        "<llsd><map><key>agents</key><array>"
        "<map><key>id</key><uuid>" +
        Id(1).ToString() +
        "</uuid><key>display_name</key><string>Ann B</string>"
        "<key>sl_id</key><string>ann.resident</string><key>is_display_name_default</"
        "key><boolean>0</boolean></map>"
        "<map><key>id</key><uuid>" +
        Id(2).ToString() +
        "</uuid></map>"
        "<map><key>display_name</key><string>no id</string></map>"
        "<map><key>id</key><string>not-an-id</string></map>"
        "<string>not a map</string>"
        "</array><key>bad_ids</key><array><uuid>" +
        Id(3).ToString() +
        "</uuid><string>broken</string>"
        "<uuid>00000000-0000-0000-0000-000000000000</uuid><uuid>" +
        Id(4).ToString() + "</uuid></array></map></llsd>");
    DisplayNamesResult r = FetchDisplayNames(server_.Url("/names"), {Id(1), Id(2), Id(3), Id(4)});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.agents.size(), 2u);
    EXPECT_EQ(r.agents[0].id, Id(1));
    EXPECT_EQ(r.agents[0].displayName, "Ann B");
    EXPECT_EQ(r.agents[0].userName, "ann.resident");
    EXPECT_FALSE(r.agents[0].isDefault);
    EXPECT_EQ(r.agents[1].id, Id(2));
    EXPECT_EQ(r.agents[1].displayName, "");
    EXPECT_EQ(r.agents[1].userName, "");
    // An entry without is_display_name_default counts as default, even though its names are empty.
    EXPECT_TRUE(r.agents[1].isDefault);
    EXPECT_EQ(r.badIds, (std::vector<Uuid>{Id(3), Id(4)}));

    auto requests = server_.RequestsTo("/names");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/names?ids=" + Id(1).ToString() + "&ids=" + Id(2).ToString() +
                                      "&ids=" + Id(3).ToString() + "&ids=" + Id(4).ToString());
}

TEST_F(DisplayNamesTest, NothingToAskSendsNothing) {
    // Null ids are dropped before anything is sent, so a list holding just two of them acts like
    // an empty list: success without a request.
    for (const auto& ids : {std::vector<Uuid>{}, std::vector<Uuid>{Uuid{}, Uuid{}}}) {
        DisplayNamesResult r = FetchDisplayNames(server_.Url("/names"), ids);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(r.agents.empty() && r.badIds.empty());
    }
    EXPECT_EQ(server_.RequestCount(), 0u);
    // With a real id to ask about, an empty URL is an error instead.
    DisplayNamesResult r = FetchDisplayNames("", {Id(1)});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GetDisplayNames capability not offered");
}

TEST_F(DisplayNamesTest, StopsAfterTheIdThatPassesAThousandCharacters) {
    Answer("<llsd><map/></llsd>");
    // A capability URL of exactly 100 characters: each id adds 41.
    std::string prefix = server_.Url("/names");
    // `prefix` already ends in "/names", so a slash and 100 - prefix.size() - 1 letters bring the
    // URL to 100 characters, however many digits the port has.
    std::string path = "/names/" + std::string(100 - prefix.size() - 1, 'p');
    server_.Reply(path, test::CapabilityReply(200, "<llsd><map/></llsd>"));
    std::string url = server_.Url(path);
    ASSERT_EQ(url.size(), 100u);
    std::vector<Uuid> ids;
    ids.push_back(Uuid{});  // null ids are skipped and cost nothing
    for (int i = 1; i <= 30; ++i) ids.push_back(Id(i));
    DisplayNamesResult r = FetchDisplayNames(url, ids);
    ASSERT_TRUE(r.ok) << r.error;
    auto requests = server_.RequestsTo(path);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& target = requests[0].target;
    // The origin's length plus the target's is the length of the whole URL. With 21 ids it is 100
    // + 21 * 41 = 961, still within 1000, so one more is added: 100 + 22 * 41 = 1002.
    EXPECT_EQ(prefix.size() - std::string("/names").size() + target.size(), 1002u);
    EXPECT_NE(target.find("?ids=" + Id(1).ToString() + "&ids="), std::string::npos);
    EXPECT_NE(target.find(Id(22).ToString()), std::string::npos);
    EXPECT_EQ(target.find(Id(23).ToString()), std::string::npos);
    EXPECT_EQ(target.substr(target.size() - 36), Id(22).ToString());
    EXPECT_EQ(r.carried, 23u);  // the null id and ids 1..22
}

TEST_F(DisplayNamesTest, FailuresAndOddShapes) {
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string error;
    };
    // A 500 fails even with well-formed LLSD, while a 200 whose root or members have the wrong
    // type succeeds with empty lists.
    const Case cases[] = {
        {500, "<llsd><map/></llsd>", false, "HTTP status 500"},
        {200, "<html>", false, "LLSD parse failed: "},
        {200, "<llsd><map><key>agents</key><map/><key>bad_ids</key><string>x</string></map></llsd>",
         true, ""},
        {200, "<llsd><array/></llsd>", true, ""},
    };
    for (const auto& c : cases) {
        Answer(c.body, c.status);
        DisplayNamesResult r = FetchDisplayNames(server_.Url("/names"), {Id(1)});
        EXPECT_EQ(r.ok, c.ok) << c.body;
        test::ExpectError(r.error, c.error, c.body);
        EXPECT_TRUE(r.agents.empty() && r.badIds.empty());
    }
    // Stopping a started server leaves a well-formed URL with nothing listening behind it, so the
    // request itself fails.
    test::HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    std::string url = gone.Url("/names");
    gone.Stop();
    DisplayNamesResult r = FetchDisplayNames(url, {Id(1)});
    EXPECT_FALSE(r.ok);
    test::ExpectError(r.error, "HTTP request failed: ");
}

}  // namespace
}  // namespace kt
