#pragma once

// Profile windows and the About button: one profile window per avatar, opened from links, the
// people window and the pie menu, fed with every profile reply; and the session facts the About
// window shows. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "core/uuid.h"
#include "msg/social_messages.h"

namespace kt::session {

struct SessionState;

// Profile windows cascade from (40, 60) by 24 pixels and start over after this many.
inline constexpr size_t kProfileCascade = 8;

// Shows the avatar's profile: the window that already shows it, or a new one. A null id does
// nothing.
void OpenProfile(SessionState& state, const Uuid& avatar, const std::string& name);
// A profile window's request: AvatarPropertiesRequest for the avatar.
void RequestProfile(SessionState& state, const Uuid& avatar);
// Handed to every open profile window; each keeps what belongs to the avatar it shows.
void OnAvatarPropertiesReply(SessionState& state, const msg::AvatarPropertiesReplyMsg& message);
void OnAvatarInterestsReply(SessionState& state, const msg::AvatarInterestsReplyMsg& message);
// The main loop's picture step: hands each profile window's decoded pictures to `inject`.
void PumpProfilePictures(SessionState& state,
                         const std::function<void(const std::string& name, const uint8_t* rgba,
                                                  int width, int height)>& inject);

// The About button: fills the About window with the session's facts at this moment and shows or
// hides it. Nothing without the window.
void ShowAboutInfo(SessionState& state);

}  // namespace kt::session
