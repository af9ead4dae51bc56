/*
 * Passes the region's capability URLs to the parts of the session that use them, starts the asset
 * workers, and joins the shell's listeners, settings and voice controls to the session.
 * StartAssetWorkers reads URLs that ApplySeedCapabilities stores, so it has to come after it. Wire
 * fills slots with callbacks that hold the wiring object and the session by pointer or reference,
 * so both must outlive whatever may still call those slots.
 */
#include "app/session_setup.h"

#include "app/graphics.h"
#include "media/parcel_audio_player.h"
#include "rml/element_document.h"
#include "services/capabilities.h"
#include "session/handler_wiring.h"
#include "session/materials.h"
#include "session/region_handlers.h"
#include "session/script_handlers.h"
#include "session/window_wiring.h"
#include "session/session_state.h"
#include "session/voice_session.h"
#include "ui/ui_manager.h"

namespace kt::app {

namespace {

// The URL of the first of `names` that is present (an empty URL counts as present), with the
// name that matched; nothing when none is.
struct Found {
    // Tells an absent name from one present with an empty URL, since url is empty in both cases.
    bool found = false;
    std::string name;
    std::string url;
};

// The order of the names is the order of preference, whatever the map's order: given GetMesh and
// GetMesh2 with both present, GetMesh wins.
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
    // Called even when neither is offered; Lookup then gives empty URLs. The log label above stays
    // GetMesh when GetMesh2 was the match.
    state.assetUrls.SetAssetCapabilityUrls(texture.url, mesh.url);

    // An absent voice name becomes an empty URL, and the three are handed over together in one
    // call.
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
    // A name present with an empty URL counts as not offered here, unlike in the checks on found
    // alone, because the load needs an address to fetch from. A missing LSLSyntax is passed on as
    // an empty URL.
    if (!features.found || features.url.empty()) {
        log << "[ScriptSyntax] SimulatorFeatures capability not offered.\n";
    } else {
        session::StartScriptSyntaxTask(state, features.url, Lookup(caps, {"LSLSyntax"}).url,
                                       (state.appDataDir / "cache").string());
    }
    const Found materials = Lookup(caps, {"RenderMaterials"});
    if (materials.found) {
        ok("RenderMaterials", materials.url);
        // Set before the fetch, which is given the materials object and no URL of its own.
        state.materials->SetUrl(materials.url);
        session::FetchRenderMaterialsAsync(state.materials, state.tasks, 0.0, true);
    } else {
        log << "[Materials] RenderMaterials capability not offered.\n";
    }
    // Without the capability the default sky.
    session::FetchEnvironmentAsync(state, Lookup(caps, {"ExtEnvironment"}).url);
    const Found names = Lookup(caps, {"GetDisplayNames"});
    if (names.found) {
        ok("GetDisplayNames", names.url);
        state.displayNames.Start(names.url);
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
    // Any of the three names will do, tried in this order, so the log line tells which one
    // matched.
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
        // Started as the last step, when the URLs above are already in the state.
        state.eventQueue.Start(events.url);
    } else {
        log << "No EventQueueGet capability -- parcel properties and other event-queue-only "
               "pushes will never arrive.\n";
    }
    log.flush();
}

void StartAssetWorkers(session::SessionState& state) {
    // The URLs are handed over at the start only: a call while the workers run passes nothing on,
    // even if the state's URLs have changed since.
    if (state.assetWorkers.Running()) return;
    state.assetWorkers.Start(state.assetCacheDir, state.assetUrls, state.viewerAssetUrl);
}

// The key listener's callback reads quickChat_ at each call instead of copying it, because it is
// empty until Wire fills it. It captures this, so the object must stay at one address.
SessionWiring::SessionWiring(LoopState& loop)
    : hudListeners(loop),
      settingsApplier(loop),
      loop_(loop),
      quickChatKey_([this](const std::string& text) {
          if (quickChat_) quickChat_(text);
      }) {}

void SessionWiring::Wire(session::SessionState& state, const SessionShell& shell) {
    session::WireRootCircuit(state);

    if (Graphics* g = loop_.graphics) {
        state.vulkan = &g->ctx;
        state.renderer = &g->renderer;
        state.terrainPipeline = &g->terrain;
        state.swapchain = &g->swapchain;
    }
    // A loader already in place is kept, so a caller can supply its own before Wire. The lambda
    // holds the raw ui pointer, which must stay valid for as long as documents are loaded.
    if (!state.loadDocument && loop_.ui) {
        ui::UiManager* ui = loop_.ui;
        state.loadDocument = [ui](const std::string& path) { return ui->LoadDocument(path); };
    }
    state.uiContext = shell.uiContext;
    state.loginUri = shell.loginUri;

    state.windows.listPlaybackDevices = shell.listPlaybackDevices;
    state.windows.listCaptureDevices = shell.listCaptureDevices;
    // The music player's volume follows the settings (the applier sets it once they are loaded
    // and on every change); the main loop closes the media surface and owns the texture sets.
    state.parcelAudio = shell.parcelAudio;

    // The heads-up display's listeners get the session's callbacks and are attached when the
    // first arrival loads the display; the settings window's changes go to the applier.
    ConnectShellToSession(state, hudListeners, settingsApplier);
    quickChat_ = session::MakeHudCallbacks(state).quickChat;
    WireVoice(state, shell);
    // Wraps the slot's present callback: attach copies it before the assignment replaces it, and
    // it runs first. Setting the slot again after this line would lose the quick chat key and the
    // button update, and a second Wire would wrap the wrapper and add the key listener twice.
    state.windows.attachHudListeners =
        [this, &state, attach = state.windows.attachHudListeners](Rml::ElementDocument* hud) {
            if (attach) attach(hud);
            // A display that is null or has no such field goes without the quick chat key; the
            // voice buttons are still updated.
            if (Rml::Element* field = hud ? hud->GetElementById("quick-chat-input") : nullptr) {
                field->AddEventListener("keydown", &quickChatKey_);
            }
            session::UpdateVoiceButtons(state);  // enables the talk and lock buttons
        };
}

void SessionWiring::WireVoice(session::SessionState& state, const SessionShell& shell) {
    // The voice session waits for the region's voice capabilities and the parcel's channel;
    // the main loop pumps it each frame.
    session::StartVoice(state, {session::VoiceStunServer(shell.loginUri), shell.voiceIceAddresses,
                                [this] { settingsApplier.SaveCurrentSettings(); }});
    hudListeners.voiceSpeak.callback = [&state](const std::string& type) {
        session::OnVoiceSpeakButton(state, type);
    };
    hudListeners.voiceLock.callback = [&state](Rml::Event&) { session::ToggleVoiceLock(state); };
    settingsApplier.setSpeakerVolume = [&state](float v) {
        session::SetVoiceSpeakerVolume(state, v);
    };
    settingsApplier.setMicMuted = [&state](bool muted) { session::SetVoiceMicMuted(state, muted); };
    settingsApplier.reconnectVoice = [&state] { session::ReconnectVoice(state); };
    settingsApplier.voiceChannelKnown = true;  // ReconnectVoice checks for a channel itself
    // The level is written only when a speaker is found; on false the caller's value is untouched.
    loop_.speaking = [&state](const Uuid& agentId, SpeakingLevel& out) {
        session::VoiceSpeaker speaker;
        if (!session::VoiceSpeakingOf(state, agentId, speaker)) return false;
        out.level = speaker.level;
        out.speaking = speaker.voiceActive;
        return true;
    };
}

}  // namespace kt::app
