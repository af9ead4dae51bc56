#include "services/capabilities.h"

#include <gtest/gtest.h>

#include <string>

#include "grid/test_grid.h"

namespace kt {
namespace {

using test::TestGrid;

class CapabilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(grid.Start()); }
    TestGrid grid;
};

TEST_F(CapabilitiesTest, SendsExactBodyAndKeepsEveryReturnedName) {
    testing::internal::CaptureStdout();
    CapabilitiesResult result = RequestCapabilities(grid.SeedCapabilityUrl());
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");

    std::vector<std::string> bodies = grid.SeedBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(
        bodies[0],
        "<llsd><array><string>GetTexture</string><string>GetMesh</string><string>GetMesh2</string>"
        "<string>ViewerAsset</string><string>EventQueueGet</string>"
        "<string>FetchInventoryDescendents2</string><string>FetchInventory2</string>"
        "<string>WebFetchInventoryDescendents</string><string>FetchLibDescendents2</string>"
        "<string>FetchLib2</string><string>UpdateAgentInformation</string>"
        "<string>UpdateAvatarAppearance</string><string>UpdateScriptAgent</string>"
        "<string>UpdateScriptTask</string><string>NewFileAgentInventory</string>"
        "<string>CopyInventoryFromNotecard</string><string>ObjectMedia</string>"
        "<string>ObjectMediaNavigate</string><string>SimulatorFeatures</string><string>LSLSyntax</"
        "string>"
        "<string>GetDisplayNames</string><string>RenderMaterials</string><string>ExtEnvironment</"
        "string>"
        "<string>ParcelVoiceInfoRequest</string><string>ProvisionVoiceAccountRequest</string>"
        "<string>VoiceSignalingRequest</string></array></llsd>");
    test::RecordedRequest request = grid.Server().RequestsTo("/cap/seed")[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), "application/llsd+xml");
    EXPECT_EQ(WantedCapabilityNames().size(), 26u);

    EXPECT_EQ(result.capabilities.size(), 10u);
    EXPECT_EQ(result.capabilities["EventQueueGet"], grid.EventQueueUrl());
    EXPECT_EQ(result.capabilities["ExtEnvironment"], grid.Url("/cap/environment"));
    EXPECT_EQ(result.capabilities["GetTexture"], grid.Url("/cap/texture"));
    EXPECT_EQ(result.capabilities["GetMesh"], grid.Url("/cap/mesh"));
    EXPECT_EQ(result.capabilities["ViewerAsset"], grid.Url("/cap/asset"));
    EXPECT_EQ(result.capabilities["UpdateAvatarAppearance"], grid.Url("/cap/appearance"));
    EXPECT_EQ(result.capabilities["ZzUnaskedFeature"], grid.Url("/cap/unasked"));

    // Only the size of the reply is logged, never a capability URL.
    EXPECT_NE(log.find("[Capabilities] raw response ("), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes):\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("/cap/"), std::string::npos) << log;
}

TEST_F(CapabilitiesTest, FailuresGiveTheirTexts) {
    grid.SetSeedStatus(404);
    testing::internal::CaptureStdout();
    CapabilitiesResult notFound = RequestCapabilities(grid.SeedCapabilityUrl());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(notFound.ok);
    EXPECT_EQ(notFound.error, "Capabilities request returned HTTP 404");
    EXPECT_TRUE(notFound.capabilities.empty());

    test::ScriptedReply array;
    array.body = "<llsd><array><string>x</string></array></llsd>";
    grid.Server().Reply("/cap/array", array);
    CapabilitiesResult notMap = RequestCapabilities(grid.Url("/cap/array"));
    EXPECT_FALSE(notMap.ok);
    EXPECT_EQ(notMap.error,
              "Failed to parse LLSD response: <llsd> does not contain a top-level <map>");

    test::ScriptedReply html;
    html.body = "<html>oops</html>";
    grid.Server().Reply("/cap/html", html);
    EXPECT_EQ(RequestCapabilities(grid.Url("/cap/html")).error,
              "Failed to parse LLSD response: root element is not <llsd>");

    std::string url = grid.SeedCapabilityUrl();
    grid.Stop();
    CapabilitiesResult down = RequestCapabilities(url);
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.error.rfind("HTTP request failed: ", 0), 0u) << down.error;
}

TEST(UrlOriginTest, KeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:9000/cap/0f1e2d3c-aaaa-bbbb-cccc-000011112222", "http://127.0.0.1:9000"},
        {"https://region.invalid/cap/abc?token=secret#frag", "https://region.invalid"},
        {"HTTPS://user:pass@host:443/x", "https://host:443"},
        {"http://user@name:p@ss@host:8080?q", "http://host:8080"},
        {"http://[::1]:8080/cap", "http://[::1]:8080"},
        {"http://host:/path", "http://host"},
        {"http://host", "http://host"},
        {"http://host#x@evil", "http://host"},
        {"", "(unparsable URL)"},
        {"no scheme here", "(unparsable URL)"},
        {"/cap/relative", "(unparsable URL)"},
        {"mailto:someone@host", "(unparsable URL)"},
        {"http:///path", "(unparsable URL)"},
        {"http://host:12ab/x", "(unparsable URL)"},
        {"http://[::1/x", "(unparsable URL)"},
        {"1http://host/", "(unparsable URL)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
    }
}

TEST(UrlAuthorityTest, HostAndPortOfASeedUrl) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"http://sim.example.invalid:12043/cap/seed", "sim.example.invalid", 12043},
        {"https://127.0.0.1:9000", "127.0.0.1", 9000},
        {"127.0.0.1:9001/cap", "127.0.0.1", 9001},  // no scheme: from the start
        {"http://host/cap", "host", 0},
        {"http://host:0/cap", "host", 0},
        {"http://host:65535/", "host", 65535},
        {"http://host:65536/", "host", 0},
        {"http://host:99999999999999999999/", "host", 0},
        {"http://host:-1/", "host", 0},
        {"http://host:12ab/", "host", 0},
        {"http://host:/", "host", 0},
        {"http://user:pw@host:8080/", "host", 8080},
        {"http://evil@[::1]:7000/x", "::1", 7000},
        {"http://[::1/x", "", 0},
        {"http://host:8080?x=1:2", "host", 8080},
        {"http://host#:9", "host", 0},
        {"", "", 0},
        {"http:///path", "", 0},
    };
    for (const Case& c : cases) {
        UrlAuthority a = ParseUrlAuthority(c.url);
        EXPECT_EQ(a.host, c.host) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
    }
}

}  // namespace
}  // namespace kt
