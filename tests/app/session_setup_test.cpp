#include "app/session_setup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "session/session_state.h"

namespace kt::app {
namespace {

std::string Apply(const std::map<std::string, std::string>& caps, session::SessionState& state) {
    std::ostringstream log;
    ApplySeedCapabilities(caps, state, log);
    return log.str();
}

const std::string kHost = "http://127.0.0.1:8123";

TEST(SeedCapabilitiesTest, EveryCapabilityIsLoggedByItsOriginAndHandedOn) {
    session::SessionState state;
    const std::map<std::string, std::string> caps = {
        {"GetTexture", kHost + "/cap/aaaa-texture"},
        {"GetMesh2", kHost + "/cap/bbbb-mesh?x=1"},
        {"ViewerAsset", kHost + "/cap/asset"},
        {"UpdateScriptTask", kHost + "/cap/st"},
        {"WebFetchInventoryDescendents", kHost + "/cap/inv"},
        {"ExtEnvironment", kHost + "/cap/env"},
        {"VoiceSignalingRequest", kHost + "/cap/voice"},
    };
    const std::string log = Apply(caps, state);
    EXPECT_EQ(log,
              "Capabilities response contained 7 entries:\n"
              "  - ExtEnvironment = " +
                  kHost +
                  "\n"
                  "  - GetMesh2 = " +
                  kHost +
                  "\n"
                  "  - GetTexture = " +
                  kHost +
                  "\n"
                  "  - UpdateScriptTask = " +
                  kHost +
                  "\n"
                  "  - ViewerAsset = " +
                  kHost +
                  "\n"
                  "  - VoiceSignalingRequest = " +
                  kHost +
                  "\n"
                  "  - WebFetchInventoryDescendents = " +
                  kHost +
                  "\n"
                  "Capabilities OK. GetTexture=" +
                  kHost +
                  "\n"
                  "Capabilities OK. GetMesh=" +
                  kHost +
                  "\n"
                  "Capabilities OK. ViewerAsset=" +
                  kHost +
                  "\n"
                  "[ScriptSyntax] SimulatorFeatures capability not offered.\n"
                  "[Materials] RenderMaterials capability not offered.\n"
                  "GetDisplayNames capability not offered -- legacy names only.\n"
                  "ObjectMedia capability not offered -- MOAP unavailable on this grid.\n"
                  "Capabilities OK. FetchInventory=WebFetchInventoryDescendents -> " +
                  kHost +
                  "\n"
                  "No UpdateAvatarAppearance capability -- cannot request a fresh server-side "
                  "bake.\n"
                  "Capabilities OK. UpdateScriptTask=" +
                  kHost +
                  "\n"
                  "No EventQueueGet capability -- parcel properties and other event-queue-only "
                  "pushes will never arrive.\n");
    EXPECT_EQ(log.find("/cap/"), std::string::npos);
    EXPECT_EQ(state.assetUrls.GetTextureCapabilityUrl(), kHost + "/cap/aaaa-texture");
    EXPECT_EQ(state.assetUrls.GetMeshCapabilityUrl(), kHost + "/cap/bbbb-mesh?x=1");
    EXPECT_EQ(state.viewerAssetUrl, kHost + "/cap/asset");
    EXPECT_EQ(state.fetchInventoryUrl, kHost + "/cap/inv");
    EXPECT_EQ(state.updateScriptTaskUrl, kHost + "/cap/st");
    EXPECT_EQ(state.extEnvironmentUrl, kHost + "/cap/env");
    EXPECT_EQ(state.voiceUrls.Get().voiceSignalingRequest, kHost + "/cap/voice");
    EXPECT_EQ(state.voiceUrls.Get().parcelVoiceInfoRequest, "");
}

TEST(SeedCapabilitiesTest, LookUpEdgeCases) {
    const struct {
        const char* what;
        std::map<std::string, std::string> caps;
        const char* expectedLine;
        bool present;
    } cases[] = {
        {"one entry is singular",
         {{"GetTexture", kHost + "/t"}},
         "Capabilities response contained 1 entry:\n",
         true},
        {"empty reply", {}, "Capabilities response contained 0 entries:\n", true},
        {"GetMesh wins over GetMesh2",
         {{"GetMesh", "http://a:1/m"}, {"GetMesh2", "http://b:2/m"}},
         "Capabilities OK. GetMesh=http://a:1\n",
         true},
        {"FetchInventoryDescendents2 wins",
         {{"FetchInventory2", "http://c:3/x"}, {"FetchInventoryDescendents2", "http://d:4/y"}},
         "Capabilities OK. FetchInventory=FetchInventoryDescendents2 -> http://d:4\n",
         true},
        {"empty SimulatorFeatures counts as missing",
         {{"SimulatorFeatures", ""}},
         "[ScriptSyntax] SimulatorFeatures capability not offered.\n",
         true},
        {"offered SimulatorFeatures",
         {{"SimulatorFeatures", "http://127.0.0.1:1/f"}},
         "[ScriptSyntax] SimulatorFeatures capability not offered.\n",
         false},
        {"present with an empty URL still counts",
         {{"GetDisplayNames", ""}},
         "Capabilities OK. GetDisplayNames=(unparsable URL)\n",
         true},
    };
    for (const auto& c : cases) {
        session::SessionState state;
        const std::string log = Apply(c.caps, state);
        EXPECT_EQ(log.find(c.expectedLine) != std::string::npos, c.present) << c.what << "\n"
                                                                            << log;
    }
}

}  // namespace
}  // namespace kt::app
