#include "app/session_setup.h"

#include "services/capabilities.h"
#include "session/session_state.h"

namespace kt::app {

namespace {

// The URL of the first of `names` that is present (an empty URL counts as present), with the
// name that matched; nothing when none is.
struct Found {
    bool found = false;
    std::string name;
    std::string url;
};

Found Lookup(const std::map<std::string, std::string>& caps,
             std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = caps.find(name);
        if (it != caps.end()) return {true, name, it->second};
    }
    return {};
}

}  // namespace

void ApplySeedCapabilities(const std::map<std::string, std::string>& caps,
                           session::SessionState& state, std::ostream& log) {
    log << "Capabilities response contained " << caps.size() << " entr"
        << (caps.size() == 1 ? "y" : "ies") << ":\n";
    for (const auto& [name, url] : caps) log << "  - " << name << " = " << UrlOrigin(url) << "\n";
    const auto ok = [&log](const std::string& label, const std::string& url) {
        log << "Capabilities OK. " << label << "=" << UrlOrigin(url) << "\n";
    };

    const Found texture = Lookup(caps, {"GetTexture"});
    if (texture.found) {
        state.getTextureUrl = texture.url;
        ok("GetTexture", texture.url);
    }
    const Found mesh = Lookup(caps, {"GetMesh", "GetMesh2"});
    if (mesh.found) ok("GetMesh", mesh.url);
    state.assetUrls.SetAssetCapabilityUrls(texture.url, mesh.url);

    session::VoiceUrls voice;
    voice.parcelVoiceInfoRequest = Lookup(caps, {"ParcelVoiceInfoRequest"}).url;
    voice.provisionVoiceAccountRequest = Lookup(caps, {"ProvisionVoiceAccountRequest"}).url;
    voice.voiceSignalingRequest = Lookup(caps, {"VoiceSignalingRequest"}).url;
    state.voiceUrls.SetVoiceCapabilities(voice);

    const Found viewerAsset = Lookup(caps, {"ViewerAsset"});
    if (viewerAsset.found) {
        state.viewerAssetUrl = viewerAsset.url;
        ok("ViewerAsset", viewerAsset.url);
    }
    const Found features = Lookup(caps, {"SimulatorFeatures"});
    if (!features.found || features.url.empty()) {
        log << "[ScriptSyntax] SimulatorFeatures capability not offered.\n";
    }
    const Found materials = Lookup(caps, {"RenderMaterials"});
    if (materials.found) {
        ok("RenderMaterials", materials.url);
    } else {
        log << "[Materials] RenderMaterials capability not offered.\n";
    }
    state.extEnvironmentUrl = Lookup(caps, {"ExtEnvironment"}).url;
    const Found names = Lookup(caps, {"GetDisplayNames"});
    if (names.found) {
        ok("GetDisplayNames", names.url);
    } else {
        log << "GetDisplayNames capability not offered -- legacy names only.\n";
    }
    const Found media = Lookup(caps, {"ObjectMedia"});
    if (media.found) {
        state.objectMediaUrl = media.url;
        ok("ObjectMedia", media.url);
    } else {
        log << "ObjectMedia capability not offered -- MOAP unavailable on this grid.\n";
    }
    const Found inventory = Lookup(
        caps, {"FetchInventoryDescendents2", "WebFetchInventoryDescendents", "FetchInventory2"});
    if (inventory.found) {
        state.fetchInventoryUrl = inventory.url;
        log << "Capabilities OK. FetchInventory=" << inventory.name << " -> "
            << UrlOrigin(inventory.url) << "\n";
    }
    const Found appearance = Lookup(caps, {"UpdateAvatarAppearance"});
    if (appearance.found) {
        state.updateAvatarAppearanceUrl = appearance.url;
        ok("UpdateAvatarAppearance", appearance.url);
    } else {
        log << "No UpdateAvatarAppearance capability -- cannot request a fresh server-side "
               "bake.\n";
    }
    const Found scriptAgent = Lookup(caps, {"UpdateScriptAgent"});
    if (scriptAgent.found) {
        state.updateScriptAgentUrl = scriptAgent.url;
        ok("UpdateScriptAgent", scriptAgent.url);
    }
    const Found scriptTask = Lookup(caps, {"UpdateScriptTask"});
    if (scriptTask.found) {
        state.updateScriptTaskUrl = scriptTask.url;
        ok("UpdateScriptTask", scriptTask.url);
    }
    const Found events = Lookup(caps, {"EventQueueGet"});
    if (events.found) {
        ok("EventQueueGet", events.url);
        state.eventQueue.Start(events.url);
    } else {
        log << "No EventQueueGet capability -- parcel properties and other event-queue-only "
               "pushes will never arrive.\n";
    }
    log.flush();
}

}  // namespace kt::app
