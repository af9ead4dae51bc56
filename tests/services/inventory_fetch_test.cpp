/*
 * Checks one folder fetch over HTTP from end to end: the bytes of the request, the way an LLSD
 * reply becomes items and folders, the error texts, the log and cancellation. Most tests script a
 * reply on the fixture's local server and then call InventoryFetch against it, so the reply has to
 * be registered before the call. Tests that read the log capture standard output around the call
 * and release it before they assert, so that gtest's own failure messages still reach the console.
 */
#include "services/inventory_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt::inv {
namespace {

// The two ids differ in every group of digits, so a request that puts one where the other belongs
// fails the exact comparison of the body.
const Uuid kAgent = Uuid::FromString("0a0b0c0d-0000-1111-2222-333344445555");
const Uuid kFolder = Uuid::FromString("f0f0f0f0-aaaa-bbbb-cccc-ddddeeeeffff");
const char* kIdA = "11111111-1111-1111-1111-111111111111";
const char* kIdB = "22222222-2222-2222-2222-222222222222";
const char* kIdC = "33333333-3333-3333-3333-333333333333";

// gtest builds a new fixture for each test, so scripted replies and recorded requests do not carry
// over from one test to the next. Within one test the requests add up, which the counting checks
// rely on.
class InventoryFetchTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs against a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // Answers the capability with `body` and `status`, fetches, and returns the result.
    InventoryFetchResult Fetch(const std::string& body, int status = 200) {
        // Registering the same path again replaces the earlier reply. The table tests depend on
        // this, as they call Fetch once per row.
        server_.Reply("/cap/fetch", test::CapabilityReply(status, body));
        return InventoryFetch(server_.Url("/cap/fetch"), kAgent, kFolder);
    }

    test::HttpTestServer server_;
};

// The fragment goes in as it is, without escaping, so callers must pass well-formed LLSD elements.
std::string Llsd(const std::string& inner) {
    return "<?xml version=\"1.0\" ?><llsd>" + inner + "</llsd>";
}

TEST_F(InventoryFetchTest, PostsTheExactRequest) {
    InventoryFetchResult r = Fetch(Llsd("<map><key>folders</key><array/></map>"));
    EXPECT_TRUE(r.success) << r.error;
    auto requests = server_.RequestsTo("/cap/fetch");
    // This has to stop the test on failure, because the lines below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/llsd+xml");
    EXPECT_EQ(requests[0].Header("Accept"), "application/llsd+xml");
    // The whole body is compared, so the order of the keys, the missing XML prologue and booleans
    // written as 1 are all fixed here. The agent id is expected twice, as owner_id and as
    // agent_id.
    EXPECT_EQ(
        requests[0].body,
        "<llsd><map><key>folders</key><array><map><key>folder_id</key><uuid>"
        "f0f0f0f0-aaaa-bbbb-cccc-ddddeeeeffff</uuid><key>owner_id</key><uuid>"
        "0a0b0c0d-0000-1111-2222-333344445555</uuid><key>agent_id</key><uuid>"
        "0a0b0c0d-0000-1111-2222-333344445555</uuid><key>fetch_folders</key><boolean>1</boolean>"
        "<key>fetch_items</key><boolean>1</boolean><key>sort_order</key><integer>0</integer>"
        "</map></array></map></llsd>");
    EXPECT_EQ(r.folderId, kFolder);
}

TEST_F(InventoryFetchTest, RefusesEmptyUrlOrNullFolderWithoutARequest) {
    InventoryFetchResult a = InventoryFetch("", kAgent, kFolder);
    InventoryFetchResult b = InventoryFetch(server_.Url("/cap/fetch"), kAgent, Uuid{});
    // Either bad argument alone is enough for refusal: the first call has a good folder and no
    // URL, the second a good URL and a null folder.
    for (const auto& r : {a, b}) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "Invalid capability URL or folder ID");
    }
    EXPECT_EQ(b.folderId, Uuid{});
    // The count covers all paths of the server, so it also rules out a request sent to some other
    // address.
    EXPECT_EQ(server_.RequestCount(), 0u);
}

// One reply holds the field rules together with their fallbacks. The first folder entry has three
// items and three categories, the second has one category and no items, and the root has an item
// of its own. Results keep the order of the document, which is why the checks below can go by
// index.
TEST_F(InventoryFetchTest, ReadsFoldersAndItemsOfEachFolderEntry) {
    std::string body = Llsd(
        std::string("<map><key>folders</key><array><map>") +
        "<key>items</key><array>"
        "<map><key>item_id</key><uuid>" +
        kIdA + "</uuid><key>parent_id</key><uuid>" + kIdB +
        "</uuid><key>name</key><string>Hat</string><key>desc</key><string>red</string>"
        "<key>asset_id</key><uuid>" +
        kIdC +
        "</uuid><key>type</key><integer>0</integer>"
        "<key>asset_type</key><integer>7</integer><key>inv_type</key><integer>18</integer>"
        "<key>flags</key><integer>-2147483648</integer><key>created_at</key><integer>1700000000</"
        "integer></map>"
        "<map><key>item_id</key><uuid>" +
        kIdB +
        "</uuid><key>asset_type</key><integer>7</integer></map>"
        "<map><key>item_id</key><uuid>" +
        kIdC +
        "</uuid><key>type</key><string>x</string>"
        "<key>asset_type</key><integer>7</integer><key>inv_type</key><integer>300</integer></map>"
        "</array><key>categories</key><array>"
        "<map><key>category_id</key><uuid>" +
        kIdA + "</uuid><key>folder_id</key><uuid>" + kIdB + "</uuid><key>parent_id</key><uuid>" +
        kIdC +
        "</uuid><key>name</key><string>Clothes</string>"
        "<key>type_default</key><integer>5</integer><key>version</key><integer>12</integer></map>"
        "<map><key>category_id</key><string>bad</string><key>folder_id</key><uuid>" +
        kIdB +
        "</uuid></map>"
        "<map><key>folder_id</key><uuid>" +
        kIdC +
        "</uuid></map>"
        "</array></map>"
        "<map><key>categories</key><array><map><key>folder_id</key><uuid>" +
        kIdA +
        "</uuid></map></array></map>"
        "</array><key>items</key><array><map><key>item_id</key><uuid>" +
        kIdC + "</uuid></map></array></map>");
    InventoryFetchResult r = Fetch(body);
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.error, "");

    ASSERT_EQ(r.items.size(), 3u);  // the root's own items are not read: the folders gave some
    const InventoryItem& hat = r.items[0];
    EXPECT_EQ(hat.itemId.ToString(), kIdA);
    EXPECT_EQ(hat.parentId.ToString(), kIdB);
    EXPECT_EQ(hat.assetId.ToString(), kIdC);
    EXPECT_EQ(hat.name, "Hat");
    EXPECT_EQ(hat.description, "red");
    EXPECT_EQ(hat.assetType, 0);  // "type" wins over "asset_type"
    EXPECT_EQ(hat.inventoryType, 18);
    // LLSD integers are signed. -2147483648 has only the top bit set, so read as an unsigned
    // 32-bit number it is 0x80000000.
    EXPECT_EQ(hat.flags, 0x80000000u);
    EXPECT_EQ(hat.creationDate, 1700000000u);
    EXPECT_EQ(hat.baseMask, 0x7FFFFFFFu);  // no permissions are read
    EXPECT_TRUE(hat.ownerId.IsNull());
    EXPECT_EQ(r.items[1].assetType, 7);  // no "type": "asset_type"
    EXPECT_EQ(r.items[1].inventoryType, 0);
    EXPECT_EQ(r.items[2].assetType, 0);       // "type" present whatever its value
    // 300 is 0x12C, and its low byte 0x2C is 44.
    EXPECT_EQ(r.items[2].inventoryType, 44);  // cut to 8 bits

    // Three categories from the first entry and one from the second make four. The first has both
    // ids and category_id wins over folder_id, so it becomes kIdA and not kIdB. kIdA comes back as
    // the last folder too: duplicates are kept, not merged.
    ASSERT_EQ(r.folders.size(), 4u);
    EXPECT_EQ(r.folders[0].folderId.ToString(), kIdA);
    EXPECT_EQ(r.folders[0].parentId.ToString(), kIdC);
    EXPECT_EQ(r.folders[0].name, "Clothes");
    EXPECT_EQ(r.folders[0].typeDefault, 5);
    EXPECT_EQ(r.folders[0].version, 12);
    EXPECT_EQ(r.folders[1].folderId.ToString(), kIdB);  // malformed category_id
    EXPECT_EQ(r.folders[2].folderId.ToString(), kIdC);  // missing category_id
    EXPECT_EQ(r.folders[2].typeDefault, 0);
    EXPECT_EQ(r.folders[3].folderId.ToString(), kIdA);  // second folder entry
}

// Covers replies of unusual shape. Well-formed LLSD without usable folders or items is a success
// with empty lists, not an error; only the transport or the parser can make a fetch fail here. The
// first row also shows that an empty category map still counts as a folder.
TEST_F(InventoryFetchTest, ReplyShapes) {
    struct Case {
        std::string what;
        std::string body;
        std::vector<std::string> itemIds;
        size_t folders;
        // Runs parallel to itemIds: entry i is the asset type expected for item i, so both lists
        // need the same length.
        std::vector<int> assetTypes;
    };
    const std::string a = kIdA, b = kIdB;
    const Case cases[] = {
        {"root array as the folder list",
         Llsd("<array><map><key>items</key><array><map><key>item_id</key><uuid>" + a +
              "</uuid></map></array><key>categories</key><array><map/></array></map></array>"),
         {a},
         1,
         {0}},
        {"top-level items when no folder gave any",
         Llsd("<map><key>folders</key><array><map><key>items</key><array/></map></"
              "array><key>items</key><array>"
              "<map><key>item_id</key><uuid>" +
              b +
              "</uuid><key>asset_type</key><integer>7</integer>"
              "<key>flags</key><integer>5</integer><key>inv_type</key><integer>3</integer></map></"
              "array></map>"),
         {b},
         0,
         {0}},
        {"top-level items without folders",
         Llsd("<map><key>items</key><array><map><key>item_id</key><uuid>" + a +
              "</uuid><key>type</key><integer>20</integer></map></array></map>"),
         {a},
         0,
         {20}},
        {"map without folders or items",
         Llsd("<map><key>other</key><integer>1</integer></map>"),
         {},
         0,
         {}},
        {"folders not an array", Llsd("<map><key>folders</key><map/></map>"), {}, 0, {}},
        {"a lone string", Llsd("<string>x</string>"), {}, 0, {}},
    };
    for (const auto& c : cases) {
        InventoryFetchResult r = Fetch(c.body);
        ASSERT_TRUE(r.success) << c.what << ": " << r.error;
        // Guards the loop below, which uses the index of the result for both expectation lists.
        ASSERT_EQ(r.items.size(), c.itemIds.size()) << c.what;
        for (size_t i = 0; i < r.items.size(); ++i) {
            EXPECT_EQ(r.items[i].itemId.ToString(), c.itemIds[i]) << c.what;
            EXPECT_EQ(r.items[i].assetType, c.assetTypes[i]) << c.what;
        }
        EXPECT_EQ(r.folders.size(), c.folders) << c.what;
    }
    // Root items carry only their basic fields.
    InventoryFetchResult r = Fetch(cases[1].body);
    // This is the second row again, so its place in the table matters. Its item has flags 5,
    // inv_type 3 and asset_type 7. Only inv_type arrives: flags stay 0, and the table expects
    // asset type 0, because a root item does not fall back to asset_type as a folder's item does.
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].flags, 0u);
    EXPECT_EQ(r.items[0].inventoryType, 3);
}

// Separates the two ways to fail. A status other than 200 or an empty body is an HTTP failure,
// even when the 404 carries valid LLSD; a 200 with a body that is not LLSD is a parse failure.
TEST_F(InventoryFetchTest, FailuresGiveTheirTexts) {
    struct Case {
        std::string what;
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"404 with an LLSD map", 404, Llsd("<map><key>x</key><integer>1</integer></map>"),
         "HTTP POST failed (status=404): "},
        {"500 with an HTML page", 500, "<html><body>oops</body></html>",
         "HTTP POST failed (status=500): "},
        {"200 with an empty body", 200, "", "HTTP POST failed (status=200): "},
        {"200 with HTML", 200, "<html><body>oops</body></html>", "Invalid LLSD response: "},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        InventoryFetchResult r = Fetch(c.body, c.status);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(r.success) << c.what;
        // rfind with position 0 can match only at the start, so this asks whether the expected
        // text begins with "HTTP POST".
        if (c.error.rfind("HTTP POST", 0) == 0) {
            EXPECT_EQ(r.error, c.error) << c.what;  // the client itself reported no error
        } else {
            test::ExpectError(r.error, c.error, c.what);
        }
        EXPECT_TRUE(r.items.empty() && r.folders.empty()) << c.what;
        EXPECT_EQ(r.folderId, kFolder) << c.what;
        if (c.error.rfind("HTTP POST", 0) == 0) {
            // Equality shows that this line is the whole log: the body of a failed request is not
            // printed.
            EXPECT_EQ(log, "[InventoryFetch] " + c.error + "\n") << c.what;
        } else {
            // The logged line carries the parser's own text under another heading, so the heading
            // of r.error is cut off first. A search is used because the log may hold other lines
            // as well.
            EXPECT_NE(
                log.find("[InventoryFetch] Parse error: " + r.error.substr(c.error.size()) + "\n"),
                std::string::npos)
                << log;
        }
    }
}

TEST_F(InventoryFetchTest, NoServerGivesStatusZeroAndTheClientError) {
    // Starting and then stopping a server gives a well-formed URL on a port that nothing serves
    // any more. Status 0 stands for an exchange that got no HTTP reply.
    test::HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    std::string url = gone.Url("/cap");
    gone.Stop();
    testing::internal::CaptureStdout();
    InventoryFetchResult r = InventoryFetch(url, kAgent, kFolder);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.success);
    test::ExpectError(r.error, "HTTP POST failed (status=0): ");
}

TEST_F(InventoryFetchTest, LogsAtMostTheFirstThousandBytesOfTheReply) {
    // A valid document padded with white space to the exact length.
    auto body = [](size_t size) {
        // The bare document has 46 bytes, so size 999 adds 953 spaces. A size below 46 would make
        // the unsigned subtraction wrap round.
        std::string b = Llsd("<map></map>");
        b.append(size - b.size(), ' ');
        return b;
    };
    struct Case {
        size_t size;
        bool cut;
    };
    // 1000 is the last size printed whole. At 1001 the heading still gives the full 1001 bytes,
    // but only 1000 follow, and then the dots.
    for (const Case c : {Case{999, false}, Case{1000, false}, Case{1001, true}, Case{5000, true}}) {
        std::string text = body(c.size);
        testing::internal::CaptureStdout();
        InventoryFetchResult r = Fetch(text);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.success) << r.error;
        std::string expected = "[InventoryFetch] Raw response (" + std::to_string(c.size) +
                               " bytes):\n" + text.substr(0, 1000) + (c.cut ? "\n..." : "") + "\n";
        EXPECT_EQ(log, expected) << c.size;
    }
}

// The token ends the exchange even while the reply trickles in, and a fresh token fetches again
// with the same request.
TEST_F(InventoryFetchTest, ACancelledTokenEndsAReplyBeingRead) {
    test::ScriptedReply trickle =
        test::CapabilityReply(200, Llsd("<map><key>folders</key><array/></map>"));
    // The body has 72 bytes, so at one byte per half second it would take about 36 seconds to
    // arrive. A fetch that ends within 8 seconds cannot have read it to the end.
    trickle.pieceSize = 1;
    trickle.pieceDelay = std::chrono::milliseconds(500);
    server_.Reply("/cap/fetch", trickle);
    HttpCancelToken token;
    std::thread canceller([&] {
        ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
        // The pause lets the status line arrive before the cancel. That is why the error expected
        // below says status=200 and not status=0.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        token.Cancel();
    });
    testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    InventoryFetchResult r = InventoryFetch(server_.Url("/cap/fetch"), kAgent, kFolder, &token);
    const auto took = std::chrono::steady_clock::now() - started;
    testing::internal::GetCapturedStdout();
    // The thread holds references to the token and the fixture, so it must be joined before either
    // goes away; a std::thread destroyed while joinable ends the program.
    canceller.join();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "HTTP POST failed (status=200): cancelled");
    EXPECT_LT(took, std::chrono::seconds(8));

    server_.Reply("/cap/fetch",
                  test::CapabilityReply(200, Llsd("<map><key>folders</key><array/></map>")));
    HttpCancelToken fresh;
    testing::internal::CaptureStdout();
    r = InventoryFetch(server_.Url("/cap/fetch"), kAgent, kFolder, &fresh);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.success) << r.error;
    const auto requests = server_.RequestsTo("/cap/fetch");
    // The cancelled request is counted too, so the second fetch is requests[1].
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[1].Header("Accept"), "application/llsd+xml");
}

}  // namespace
}  // namespace kt::inv
