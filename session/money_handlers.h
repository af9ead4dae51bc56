#pragma once

// Money, economy and administrator messages, and the groups and group-notice windows' exchanges
// with the simulator. Main thread only.

#include <string>

#include "core/uuid.h"
#include "msg/session_messages.h"
#include "msg/social_messages.h"

namespace kt::session {

struct SessionState;

void OnMoneyBalance(SessionState& state, const msg::MoneyBalanceMsg& message);
void OnEconomyData(SessionState& state, const msg::EconomyDataMsg& message);
void OnGrantGodlikePowers(SessionState& state, const msg::GrantGodlikePowersMsg& message);
// The menu item "menu-request-admin": asks for the powers below level 200, gives them up above.
void ToggleAdminStatus(SessionState& state);

void OnAvatarGroupsReply(SessionState& state, const msg::AvatarGroupsReplyMsg& message);
void OnAgentDataUpdate(SessionState& state, const msg::AgentDataUpdateMsg& message);
void RefreshGroups(SessionState& state);
void ActivateGroup(SessionState& state, const Uuid& group);
// Opens the group-notices window (created on first use) for the group.
void OpenGroupNotices(SessionState& state, const Uuid& group, const std::string& name);
void RequestGroupNotices(SessionState& state, const Uuid& group);
void OpenGroupNotice(SessionState& state, const Uuid& notice);
void SendGroupNotice(SessionState& state, const Uuid& group, const std::string& subject,
                     const std::string& message);
void OnGroupNoticesListReply(SessionState& state, const msg::GroupNoticesListReplyMsg& message);

}  // namespace kt::session
