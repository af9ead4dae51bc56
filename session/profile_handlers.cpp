/*
 * Opens and feeds the profile windows and fills the About window from the session state.
 * OpenProfile keeps one window per avatar in openProfiles and wires its callbacks back into this
 * session; a window's request goes out through RequestProfile, and the replies are passed to every
 * open window. PumpProfilePictures walks the same list, while ShowAboutInfo takes a fresh snapshot
 * at each press.
 */
#include "session/profile_handlers.h"

#include <glm/glm.hpp>
#include <memory>

#include "session/chat_handlers.h"
#include "session/name_handlers.h"
#include "session/session_state.h"
#include "ui/about_floater.h"
#include "ui/people_floater.h"
#include "ui/profile_floater.h"

namespace kt::session {

void OpenProfile(SessionState& state, const Uuid& avatar, const std::string& name) {
    if (avatar.IsNull()) return;
    auto& profiles = state.social.openProfiles;
    for (const auto& profile : profiles) {
        // A window that already shows this avatar is opened again with the new name and keeps its
        // position and callbacks.
        if (profile->avatarId == avatar) {
            profile->Open(avatar, name);
            return;
        }
    }
    auto profile = std::make_unique<ui::ProfileFloater>();
    // The callbacks hold this raw pointer, so the session state must stay at its address for as
    // long as the window can call them.
    SessionState* s = &state;
    profile->agentId = state.loginResponse.agentId;
    profile->resolveDisplayName = [s](const Uuid& id, const std::string& fallback) {
        return GetDisplayName(*s, id, fallback);
    };
    if (!state.getTextureUrl.empty()) profile->textureCapUrl = state.getTextureUrl;
    profile->Load(state.uiContext);
    // The fourth window (size 3) is shifted by 72 to (112, 132); the ninth (size 8) is back at
    // (40, 60).
    const int step = 24 * static_cast<int>(profiles.size() % kProfileCascade);
    profile->SetPosition(40 + step, 60 + step);
    profile->requestNames = [s](const std::vector<Uuid>& ids) { RequestAgentNames(*s, ids); };
    profile->onRequestProfile = [s](const Uuid& id) { RequestProfile(*s, id); };
    profile->onOpenIm = [s](const Uuid& id, const std::string& shown) {
        OpenImConversation(*s, id, shown);
    };
    profile->onOfferTeleport = [](const Uuid&) {};
    profile->onAddFriend = [](const Uuid&) {};
    profile->isFriend = [s](const Uuid& id) {
        return s->social.people != nullptr && s->social.people->IsFriend(id);
    };
    // Opened only after the callbacks are set, so whatever the window calls while opening finds
    // them in place.
    profile->Open(avatar, name);
    profiles.push_back(std::move(profile));
}

void RequestProfile(SessionState& state, const Uuid& avatar) {
    state.rootCircuit.SendAvatarPropertiesRequest(avatar);
}

void OnAvatarPropertiesReply(SessionState& state, const msg::AvatarPropertiesReplyMsg& message) {
    for (const auto& profile : state.social.openProfiles) profile->SetProperties(message);
}

void OnAvatarInterestsReply(SessionState& state, const msg::AvatarInterestsReplyMsg& message) {
    for (const auto& profile : state.social.openProfiles) profile->SetInterests(message);
}

void PumpProfilePictures(SessionState& state,
                         const std::function<void(const std::string& name, const uint8_t* rgba,
                                                  int width, int height)>& inject) {
    for (const auto& profile : state.social.openProfiles) profile->PumpPictures(inject);
}

void ShowAboutInfo(SessionState& state) {
    ui::AboutFloater* about = state.social.about;
    if (!about) return;
    const LoginResponse& login = state.loginResponse;
    ui::AboutInfo info;
    info.gridName = state.loginUri;
    info.loginName = login.firstName + " " + login.lastName;
    info.regionName = state.regionName;
    // The upper 32 bits hold the region's x in metres and a grid cell is 256 m, so one shift by 40
    // does both steps: 256000 m gives cell 1000. The y below comes from the lower 32 bits in the
    // same way.
    info.regionX = static_cast<uint32_t>(state.rootRegionHandle >> 40);
    info.regionY = static_cast<uint32_t>(state.rootRegionHandle & 0xFFFFFFFFu) >> 8;
    // Until the own avatar is in the scene, the local position keeps the defaults of AboutInfo.
    if (const SceneObject* self = state.scene.FindAvatar(login.agentId)) {
        // The matrix's fourth column is its translation, the avatar's position.
        const glm::vec3 position(state.scene.GetAvatarWorldMatrix(self->compoundId)[3]);
        info.localX = position.x;
        info.localY = position.y;
        info.localZ = position.z;
    }
    info.simHost = login.simIp;
    info.simPort = login.simPort;
    info.simVersion = state.simulatorVersion;
    about->SetInfo(info);
    about->Toggle();
}

}  // namespace kt::session
