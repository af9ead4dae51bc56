/*
 * Moves the session to a new region's URLs in two halves: a task fetches the capabilities into a
 * shared slot, and the main thread later spreads them over the state. The plain URL strings in the
 * state keep their old value when a capability is missing, whereas voice and sky are passed an
 * empty one.
 */
#include "session/seed_capabilities.h"

#include <iostream>
#include <map>

#include "services/capabilities.h"
#include "session/region_handlers.h"
#include "session/session_state.h"

namespace kt::session {

namespace {

// A capability that is missing and one with an empty URL look the same to callers: both give an
// empty string.
std::string Offered(const std::map<std::string, std::string>& caps, const char* name) {
    auto it = caps.find(name);
    return it == caps.end() ? std::string() : it->second;
}

// The order of names is the order of preference: with GetMesh2 and GetMesh, the second is used if
// the first is missing or empty.
std::string FirstOffered(const std::map<std::string, std::string>& caps,
                         std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string url = Offered(caps, name);
        if (!url.empty()) return url;
    }
    return {};
}

}  // namespace

void RequestSeedCapabilitiesAsync(SessionState& state, const std::string& seedUrl,
                                  const std::string& logPrefix) {
    // The old region's queue stops before the request goes out and runs again when
    // ApplySeedCapabilities finds an EventQueueGet URL.
    state.eventQueue.Stop();
    auto slot = state.seedResult;
    // Taken before posting and handed back with the outcome, so the slot can tell an answer to an
    // older request from the newest one.
    uint64_t generation = slot->Begin();
    std::string url = seedUrl;
    std::string prefix = logPrefix;
    bool posted = state.tasks.Post([slot, generation, url, prefix](const TaskContext& ctx) {
        CapabilitiesResult result = RequestCapabilities(url);
        if (ctx.Cancelled()) return;
        SeedOutcome outcome;
        outcome.logPrefix = prefix;
        outcome.ok = result.ok;
        outcome.error = result.error;
        outcome.capabilities = std::move(result.capabilities);
        slot->Offer(generation, std::move(outcome));
    });
    if (!posted) std::cout << logPrefix << "seed request not started: task queue full\n";
}

void ApplySeedCapabilities(SessionState& state, SeedOutcome& outcome) {
    const auto& caps = outcome.capabilities;
    // There is no return here: the remaining steps also run after a failure, so an empty map still
    // replaces the voice URLs and restores the default sky.
    if (!outcome.ok) {
        std::cout << outcome.logPrefix << "seed capabilities failed: " << outcome.error << "\n";
    }
    std::string eventQueueUrl = Offered(caps, "EventQueueGet");
    if (!eventQueueUrl.empty()) state.eventQueue.Start(eventQueueUrl);

    std::string getTexture = Offered(caps, "GetTexture");
    std::string getMesh = FirstOffered(caps, {"GetMesh2", "GetMesh"});
    state.assetUrls.UpdateOffered(getTexture, getMesh);
    // The animation worker fetches through the new region's asset service too.
    state.assetUrls.SetViewerAssetUrl(Offered(caps, "ViewerAsset"));
    if (outcome.logPrefix == "[Teleport] ") {
        std::cout << "[Teleport] asset caps updated: GetTexture="
                  << (getTexture.empty() ? "(unchanged)" : UrlOrigin(getTexture))
                  << " GetMesh=" << (getMesh.empty() ? "(unchanged)" : UrlOrigin(getMesh)) << "\n";
    }
    // The region's own URLs for the one-shot requests, where the new region offers them.
    struct Refresh {
        const char* name;
        std::string* url;
    };
    for (const Refresh& r : {Refresh{"GetTexture", &state.getTextureUrl},
                             Refresh{"ViewerAsset", &state.viewerAssetUrl},
                             Refresh{"UpdateAvatarAppearance", &state.updateAvatarAppearanceUrl},
                             Refresh{"UpdateScriptAgent", &state.updateScriptAgentUrl},
                             Refresh{"UpdateScriptTask", &state.updateScriptTaskUrl},
                             Refresh{"ObjectMedia", &state.objectMediaUrl}}) {
        std::string url = Offered(caps, r.name);
        if (!url.empty()) *r.url = url;
    }
    VoiceUrls voice;
    voice.parcelVoiceInfoRequest = Offered(caps, "ParcelVoiceInfoRequest");
    voice.provisionVoiceAccountRequest = Offered(caps, "ProvisionVoiceAccountRequest");
    voice.voiceSignalingRequest = Offered(caps, "VoiceSignalingRequest");
    state.voiceUrls.SetVoiceCapabilities(voice);

    std::string inventory = FirstOffered(
        caps, {"FetchInventoryDescendents2", "WebFetchInventoryDescendents", "FetchInventory2"});
    if (!inventory.empty()) {
        state.fetchInventoryUrl = inventory;
        // The inventory window's hook may be unset; the URL is stored in the state either way.
        if (state.windows.inventorySetFetchCapability) {
            state.windows.inventorySetFetchCapability(inventory, state.loginResponse.agentId);
        }
    }
    FetchEnvironmentAsync(state, Offered(caps, "ExtEnvironment"));
}

}  // namespace kt::session
