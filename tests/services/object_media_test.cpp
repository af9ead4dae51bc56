/*
 * Checks the request that asks for an object's media and the reading of the reply, using a local
 * HTTP server. Fetch scripts one reply, posts the request for a fixed object and returns the
 * parsed result, which the tests compare field by field. The request body is also checked on its
 * own, and the fetch tests then compare what the server received with that same builder.
 */
#include "services/object_media.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/services/capability_test_replies.h"
#include "grid/http_test_server.h"

namespace kt {
namespace {

const Uuid kObject = Uuid::FromString("12345678-9abc-def0-1234-56789abcdef0");

class ObjectMediaTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    // Setting the reply on each call replaces the one before, so a loop can go through many
    // replies on one server.
    ObjectMediaResult Fetch(const std::string& body, int status = 200) {
        server_.Reply("/media", test::CapabilityReply(status, body));
        return FetchObjectMedia(server_.Url("/media"), kObject);
    }
    test::HttpTestServer server_;
};

TEST(ObjectMediaRequestTest, BodyNamesTheObject) {
    EXPECT_EQ(
        BuildObjectMediaRequest(kObject),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map><key>verb</key><string>GET</string>"
        "<key>object_id</key><uuid>12345678-9abc-def0-1234-56789abcdef0</uuid></map></llsd>");
    // A null id is written out in full as zeros; the element is neither left empty nor dropped.
    EXPECT_EQ(
        BuildObjectMediaRequest(Uuid{}),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><llsd><map><key>verb</key><string>GET</string>"
        "<key>object_id</key><uuid>00000000-0000-0000-0000-000000000000</uuid></map></llsd>");
}

TEST_F(ObjectMediaTest, OneEntryPerFaceWithAUrl) {
    // The position in the array is the face number. Of the five elements, index 1 has a home URL
    // and index 4 has both URLs, so faces 1 and 4 remain. The undefined value, the map with two
    // empty URLs and the string give no entry but still take up a number.
    ObjectMediaResult r = Fetch(
        "<llsd><map><key>object_media_version</key><string>x</string><key>object_media_data</"
        "key><array>"
        "<undef/>"
        "<map><key>home_url</key><string>http://home.example/</string></map>"
        "<map><key>current_url</key><string></string><key>home_url</key><string></string></map>"
        "<string>not a map</string>"
        "<map><key>current_url</key><string>http://now.example/</string><key>home_url</key>"
        "<string>http://home.example/</string><key>auto_play</key><boolean>1</boolean>"
        "<key>width_pixels</key><integer>1024</integer><key>height_pixels</key><real>512.9</real></"
        "map>"
        "</array></map></llsd>");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.objectId, kObject);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].face, 1);
    EXPECT_EQ(r.entries[0].currentUrl, "");
    EXPECT_EQ(r.entries[0].homeUrl, "http://home.example/");
    // Comparing addresses shows that the function returns a reference to the member itself and not
    // a copy, so the reference must not outlive the entry.
    EXPECT_EQ(&r.entries[0].CurrentOrHomeUrl(), &r.entries[0].homeUrl);
    EXPECT_FALSE(r.entries[0].autoPlay);
    EXPECT_EQ(r.entries[0].widthPixels, 0);
    EXPECT_EQ(r.entries[1].face, 4);
    EXPECT_EQ(r.entries[1].CurrentOrHomeUrl(), "http://now.example/");
    EXPECT_TRUE(r.entries[1].autoPlay);
    EXPECT_EQ(r.entries[1].widthPixels, 1024);
    // The height was sent as the real number 512.9, and its fraction is dropped without rounding
    // up.
    EXPECT_EQ(r.entries[1].heightPixels, 512);

    auto requests = server_.RequestsTo("/media");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/llsd+xml");
    EXPECT_EQ(requests[0].body, BuildObjectMediaRequest(kObject));
}

TEST_F(ObjectMediaTest, FailuresGiveTheirTexts) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // An empty map and a reply whose data is a map instead of an array end in the same error, so
    // the array itself is required.
    const Case cases[] = {
        {500, "<llsd><map/></llsd>", "HTTP status 500"},
        {404, "", "HTTP status 404"},
        {200, "not xml at all", "LLSD parse failed: "},
        {200, "<llsd><map><key>object_media_data</key><map/></map></llsd>",
         "response carried no object_media_data array"},
        {200, "<llsd><map/></llsd>", "response carried no object_media_data array"},
    };
    for (const auto& c : cases) {
        ObjectMediaResult r = Fetch(c.body, c.status);
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_TRUE(r.entries.empty());
        EXPECT_EQ(r.objectId, kObject);
        test::ExpectError(r.error, c.error);
    }
    ObjectMediaResult none = FetchObjectMedia("", kObject);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "ObjectMedia capability not available");
    EXPECT_EQ(none.objectId, kObject);

    test::HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    // The address is taken before the server stops, so the fetch meets a closed port and fails
    // without any HTTP status.
    std::string url = gone.Url("/media");
    gone.Stop();
    ObjectMediaResult failed = FetchObjectMedia(url, kObject);
    test::ExpectError(failed.error, "HTTP request failed: ");
}

TEST_F(ObjectMediaTest, NullObjectIsStillAsked) {
    server_.Reply(
        "/media",
        test::CapabilityReply(200, "<llsd><map><key>object_media_data</key><array/></map></llsd>"));
    // Unlike an empty URL, a null object id does not stop the call: one request goes out, and an
    // empty array in the reply counts as success.
    ObjectMediaResult r = FetchObjectMedia(server_.Url("/media"), Uuid{});
    EXPECT_TRUE(r.ok) << r.error;
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests()[0].body, BuildObjectMediaRequest(Uuid{}));
}

}  // namespace
}  // namespace kt
