/*
 * Copies what the simulator reports about money, god level and groups into the session state, and
 * shows it in the HUD and the floaters that exist. Windows and HUD elements are optional, so each
 * use is tested first and state is stored even when nothing can display it. Requests travel the
 * other way on the root circuit, and their answers come back through the On... handlers. The
 * group-notices window is built once and reaches the circuit through callbacks, while
 * OnGroupNoticesListReply hands it the list that arrives.
 */
#include "session/money_handlers.h"

#include <iostream>

#include "core/log_text.h"
#include "rml/element_document.h"
#include "session/chat_handlers.h"
#include "session/name_handlers.h"
#include "session/session_state.h"
#include "ui/chat_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/groups_floater.h"
#include "ui/pay_floater.h"
#include "ui/profile_floater.h"

namespace kt::session {

namespace {

// Shared by the menu label and the toggle so that they agree: at 199 the label offers a request
// and the toggle sends true, at 200 it offers leaving and the toggle sends false.
constexpr uint8_t kAdminGodLevel = 200;

// Null when the HUD document is not loaded or has no element with this id, so callers test the
// result.
Rml::Element* HudElement(SessionState& state, const char* id) {
    return state.hudDocument ? state.hudDocument->GetElementById(id) : nullptr;
}

}  // namespace

// The known flag records that a balance has arrived, which a balance of 0 could not show by
// itself.
void OnMoneyBalance(SessionState& state, const msg::MoneyBalanceMsg& message) {
    state.moneyBalance = message.balance;
    state.moneyBalanceKnown = true;
    if (state.social.pay) state.social.pay->SetBalance(message.balance);
    if (Rml::Element* balance = HudElement(state, "money-balance")) {
        // The text is a fixed prefix and a number, so it has no markup characters that SetInnerRML
        // would parse.
        balance->SetInnerRML("K$ " + std::to_string(message.balance));
        balance->SetProperty("visibility", "visible");
    }
    // A message with a description also gets a chat line; a bare balance is only logged.
    if (!message.description.empty()) {
        std::cout << "[Money] " << SanitizeLogText(message.description) << "\n";
        AddSystemChatLine(state, message.description);
    } else {
        std::cout << "[Money] balance K$" << message.balance << "\n";
    }
}

void OnEconomyData(SessionState& state, const msg::EconomyDataMsg& message) {
    (void)state;
    std::cout << "[Economy] upload K$" << message.priceUpload << " groupCreate K$"
              << message.priceGroupCreate << "\n";
}

void OnGrantGodlikePowers(SessionState& state, const msg::GrantGodlikePowersMsg& message) {
    state.godLevel = message.godLevel;
    // Without the cast an 8-bit level would be printed as a character.
    std::cout << "[Admin] God level = " << static_cast<int>(message.godLevel) << "\n";
    const bool admin = message.godLevel >= kAdminGodLevel;
    if (Rml::Element* indicator = HudElement(state, "god-indicator"))
        indicator->SetClass("hidden", !admin);
    if (Rml::Element* item = HudElement(state, "menu-request-admin"))
        item->SetInnerRML(admin ? "Leave Admin Status" : "Request Admin Status");
}

// The stored level does not change here but in OnGrantGodlikePowers, so a second click before the
// answer sends the same request again.
void ToggleAdminStatus(SessionState& state) {
    state.rootCircuit.SendRequestGodlikePowers(state.godLevel < kAdminGodLevel);
}

// Every open profile gets the reply, whichever avatar it is about, but the groups window takes
// only the agent's own. The title comes from the agent's scene object, where OnAgentDataUpdate put
// it, and is empty while that object is absent. The window's active group is passed back to it
// unchanged.
void OnAvatarGroupsReply(SessionState& state, const msg::AvatarGroupsReplyMsg& message) {
    for (const auto& profile : state.social.openProfiles) profile->SetGroups(message);
    ui::GroupsFloater* groups = state.social.groups;
    if (message.avatarId != state.loginResponse.agentId || !groups) return;
    std::string title;
    if (SceneObject* self = state.scene.FindAvatar(state.loginResponse.agentId))
        title = self->title;
    groups->SetGroupsFromReply(message, groups->GetActiveGroup(), title);
}

// The title is kept on the agent's scene object, so it is dropped if that object does not exist
// yet.
void OnAgentDataUpdate(SessionState& state, const msg::AgentDataUpdateMsg& message) {
    if (message.agentId != state.loginResponse.agentId) return;
    if (SceneObject* self = state.scene.FindAvatar(state.loginResponse.agentId))
        self->title = message.groupTitle;
    if (state.social.groups) state.social.groups->SetActiveGroup(message.activeGroupId);
}

// Asks for the agent's own profile; the simulator's answer includes the AvatarGroupsReply that
// fills the groups window.
void RefreshGroups(SessionState& state) {
    state.rootCircuit.SendAvatarPropertiesRequest(state.loginResponse.agentId);
}

// The window switches at once without waiting for the simulator; a later AgentDataUpdate sets the
// group again from the simulator's value.
void ActivateGroup(SessionState& state, const Uuid& group) {
    state.rootCircuit.SendActivateGroup(group);
    if (state.social.groups) state.social.groups->SetActiveGroup(group);
}

void OpenGroupNotices(SessionState& state, const Uuid& group, const std::string& name) {
    SocialState& social = state.social;
    if (!social.groupNotices) {
        social.groupNotices = std::make_unique<ui::GroupNoticesFloater>();
        // The callbacks hold the session state by reference, so the state must outlive the window.
        // They are assigned once, before the first ShowForGroup, and serve every group shown later
        // because the ids come in as arguments.
        ui::GroupNoticesFloater& window = *social.groupNotices;
        window.Load(state.uiContext);
        window.Hide();
        window.resolveDisplayNameByName = [&state](const std::string& legacy) {
            return GetDisplayNameByLegacyName(state, legacy);
        };
        window.resolveAgentIdByName = [&state](const std::string& legacy) {
            return FindAgentIdByName(state, legacy);
        };
        window.onRequestNotices = [&state](const Uuid& id) { RequestGroupNotices(state, id); };
        window.onOpenNotice = [&state](const Uuid& id) { OpenGroupNotice(state, id); };
        window.onSendNotice = [&state](const Uuid& id, const std::string& subject,
                                       const std::string& text) {
            SendGroupNotice(state, id, subject, text);
        };
    }
    social.groupNotices->ShowForGroup(group, name);
}

void RequestGroupNotices(SessionState& state, const Uuid& group) {
    state.rootCircuit.SendGroupNoticesListRequest(group);
}

void OpenGroupNotice(SessionState& state, const Uuid& notice) {
    state.rootCircuit.SendGroupNoticeRequest(notice);
}

void SendGroupNotice(SessionState& state, const Uuid& group, const std::string& subject,
                     const std::string& message) {
    state.rootCircuit.SendImGroupNotice(group, FullSenderName(state), subject, message);
}

// A list that arrives before the window was first opened is dropped.
void OnGroupNoticesListReply(SessionState& state, const msg::GroupNoticesListReplyMsg& message) {
    if (state.social.groupNotices)
        state.social.groupNotices->SetNotices(message.groupId, message.notices);
}

}  // namespace kt::session
