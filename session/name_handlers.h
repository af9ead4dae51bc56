#pragma once

// Agents' names and friends' presence: legacy names from UUIDNameReply, ids by legacy name from
// AvatarPickerReply, display names through the session's DisplayNameWorker, and online and
// offline notices for friends. Main thread only, except the look-ups by legacy name, which take
// agentIdByNameMutex.

#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/social_messages.h"

namespace kt::session {

struct SessionState;

void OnUUIDNameReply(SessionState& state, const msg::UUIDNameReplyMsg& message);
void OnAvatarPickerReply(SessionState& state, const msg::AvatarPickerReplyMsg& message);
void OnAgentNotification(SessionState& state, const msg::AgentNotificationMsg& message,
                         bool online);
// The People button: toggles the people window and, when it is shown, asks for the friends'
// online states.
void RequestOnlineNotifications(SessionState& state);
void RequestAgentNames(SessionState& state, const std::vector<Uuid>& ids);
// The legacy name held for the id, or empty.
std::string LookupAgentName(SessionState& state, const Uuid& id);
std::string GetDisplayName(SessionState& state, const Uuid& id, const std::string& fallback);
// The display label for a legacy name whose id is known; otherwise the name, and the id is asked
// for once (AvatarPickerRequest).
std::string GetDisplayNameByLegacyName(SessionState& state, const std::string& name);
Uuid FindAgentIdByName(SessionState& state, const std::string& name);

// The main loop's name step: when the display-name worker stored names since the last call,
// redraws the windows that show names. True when it did.
bool RefreshNamedWindows(SessionState& state);

}  // namespace kt::session
