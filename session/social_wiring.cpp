/*
 * Connects the social handlers, which are free functions taking the session state, to the places
 * their input comes from. Simulator messages arrive through the root circuit's callbacks,
 * event-queue events through a map keyed by message name, and user actions through callbacks on
 * the windows and the link dispatcher. The lambdas capture a raw pointer to the one SessionState,
 * so that state has to outlive every place they are stored. Message wiring comes first, window
 * wiring follows once the windows exist, and teardown releases the dispatcher before it destroys
 * windows.
 */
#include "session/social_wiring.h"

#include "msg/session_messages.h"
#include "session/chat_handlers.h"
#include "session/money_handlers.h"
#include "session/name_handlers.h"
#include "session/profile_handlers.h"
#include "session/script_handlers.h"
#include "session/session_state.h"
#include "ui/app_url.h"
#include "ui/chat_floater.h"
#include "ui/edit_floater.h"
#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/groups_floater.h"
#include "ui/people_floater.h"
#include "ui/profile_floater.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_editor_floater.h"
#include "ui/script_permission_floater.h"

namespace kt::session {

// Only stores callbacks and sends nothing. Calling it again overwrites the same members and map
// entries, so no message ends up handled twice.
void WireSocialHandlers(SessionState& state) {
    msg::Circuit& c = state.rootCircuit;
    // The lambdas capture this pointer by value. Capturing the reference parameter by copy would
    // try to copy the whole state, which is not copyable.
    SessionState* s = &state;
    c.onChatFromSimulator = [s](const msg::ChatFromSimulatorMsg& m) { OnChatFromSimulator(*s, m); };
    c.onImprovedInstantMessage = [s](const msg::ImprovedInstantMessageMsg& m) {
        OnImprovedInstantMessage(*s, m);
    };
    c.onUuidNameReply = [s](const msg::UUIDNameReplyMsg& m) { OnUUIDNameReply(*s, m); };
    c.onAvatarPickerReply = [s](const msg::AvatarPickerReplyMsg& m) { OnAvatarPickerReply(*s, m); };
    // Online and offline notices carry the same message type, so one handler serves both and the
    // last argument tells it which arrived: true for online, false for offline.
    c.onOnlineNotification = [s](const msg::AgentNotificationMsg& m) {
        OnAgentNotification(*s, m, true);
    };
    c.onOfflineNotification = [s](const msg::AgentNotificationMsg& m) {
        OnAgentNotification(*s, m, false);
    };
    c.onMoneyBalance = [s](const msg::MoneyBalanceMsg& m) { OnMoneyBalance(*s, m); };
    c.onEconomyData = [s](const msg::EconomyDataMsg& m) { OnEconomyData(*s, m); };
    c.onGrantGodlikePowers = [s](const msg::GrantGodlikePowersMsg& m) {
        OnGrantGodlikePowers(*s, m);
    };
    c.onAvatarPropertiesReply = [s](const msg::AvatarPropertiesReplyMsg& m) {
        OnAvatarPropertiesReply(*s, m);
    };
    c.onAvatarInterestsReply = [s](const msg::AvatarInterestsReplyMsg& m) {
        OnAvatarInterestsReply(*s, m);
    };
    c.onAvatarGroupsReply = [s](const msg::AvatarGroupsReplyMsg& m) { OnAvatarGroupsReply(*s, m); };
    c.onAgentDataUpdate = [s](const msg::AgentDataUpdateMsg& m) { OnAgentDataUpdate(*s, m); };
    c.onGroupNoticesListReply = [s](const msg::GroupNoticesListReplyMsg& m) {
        OnGroupNoticesListReply(*s, m);
    };
    c.onScriptDialog = [s](const msg::ScriptDialogMsg& m) { OnScriptDialog(*s, m); };
    c.onScriptQuestion = [s](const msg::ScriptQuestionMsg& m) { OnScriptQuestion(*s, m); };
    c.onScriptRunningReply = [s](const msg::ScriptRunningReplyMsg& m) {
        OnScriptRunningReply(*s, m);
    };
    c.onReplyTaskInventory = [s](const msg::ReplyTaskInventoryMsg& m) {
        OnReplyTaskInventory(*s, m);
    };
    c.onUpdateCreateInventoryItem = [s](const msg::UpdateCreateInventoryItemMsg& m) {
        OnUpdateCreateInventoryItem(*s, m);
    };
    // These three arrive as LLSD bodies from the event queue, not as decoded circuit messages, so
    // they are registered under their exact event names. A misspelt key would compile and simply
    // never match.
    state.eventHandlers["ChatterBoxSessionStartReply"] = [s](const LlsdValue& body) {
        OnChatterBoxSessionStartReply(*s, body);
    };
    state.eventHandlers["ChatterBoxInvitation"] = [s](const LlsdValue& body) {
        OnChatterBoxInvitation(*s, body);
    };
    state.eventHandlers["ForceCloseChatterBoxSession"] = [s](const LlsdValue& body) {
        OnForceCloseChatterBoxSession(*s, body);
    };
}

// Reads the window pointers as they are at the time of the call. A window that is still null is
// skipped and stays without callbacks until this runs again, so the pointers in the social state
// must be set beforehand.
void InstallSocialWindowCallbacks(SessionState& state) {
    SessionState* s = &state;
    SocialState& social = state.social;
    // Profile and instant-message links, the people window and the pie menu open windows here.
    ui::KgUrlDispatcher& links = ui::KgUrlDispatcher::Instance();
    // The dispatcher is a singleton that can outlive this session, and these three lambdas point
    // into the session. They have to be emptied before the state goes.
    links.onOpenProfile = [s](const Uuid& id, const std::string& name) {
        OpenProfile(*s, id, name);
    };
    links.onOpenIm = [s](const Uuid& id, const std::string& name) {
        OpenImConversation(*s, id, name);
    };
    links.resolveAgentName = [s](const Uuid& id) { return LookupAgentName(*s, id); };
    // Marks this session as the owner of the three callbacks just set. Without the claim,
    // ReleaseLinkDispatcher would return early and leave them pointing at a destroyed session.
    ClaimLinkDispatcher(social);
    if (ui::ChatFloater* chat = social.chat) {
        chat->onSendChat = [s](const std::string& text, msg::ChatType type, int channel) {
            SendNearbyChat(*s, text, type, channel);
        };
        chat->onSendIm = [s](const Uuid& to, const std::string& text) {
            SendInstantMessage(*s, to, text);
        };
        chat->onSendGroupMessage = [s](const Uuid& session, const std::string& text) {
            SendGroupMessage(*s, session, text);
        };
        chat->onLeaveGroupSession = [s](const Uuid& session) { LeaveGroupSession(*s, session); };
        // Asks the display-name worker directly and hands the answer back to the window, with the
        // caller's fallback passed along for an id that has no display name to give.
        chat->resolveDisplayName = [s](const Uuid& id, const std::string& fallback) {
            return s->displayNames.GetDisplayName(id, fallback);
        };
    }
    if (ui::PeopleFloater* people = social.people) {
        people->requestNames = [s](const std::vector<Uuid>& ids) { RequestAgentNames(*s, ids); };
        // Leads to the same function as the dispatcher's instant-message link, so a conversation
        // opens the same way from either place.
        people->onOpenIm = [s](const Uuid& id, const std::string& name) {
            OpenImConversation(*s, id, name);
        };
    }
    if (ui::GroupsFloater* groups = social.groups) {
        groups->onRefresh = [s] { RefreshGroups(*s); };
        groups->onActivateGroup = [s](const Uuid& id) { ActivateGroup(*s, id); };
        groups->onShowNotices = [s](const Uuid& id, const std::string& name) {
            OpenGroupNotices(*s, id, name);
        };
        groups->onOpenGroupChat = [s](const Uuid& id, const std::string& name) {
            StartGroupSession(*s, id, name);
        };
    }
    if (ui::EditFloater* edit = social.edit) {
        // This callback and onClosed carry no object id, so their handlers have only the session
        // state to tell which object is being edited. The other three name the object themselves.
        edit->onRequestContents = [s] { RequestEditedObjectContents(*s); };
        edit->onOpenItem = [s](const inv::InventoryItem& item, const Uuid& object) {
            OpenTaskScript(*s, item, object);
        };
        edit->onNewScript = [s](const Uuid& object) { CreateScriptInObject(*s, object); };
        edit->onNewNotecard = [s](const Uuid& object) { CreateNotecard(*s, object); };
        edit->onClosed = [s] { OnEditFloaterClosed(*s); };
    }
    if (ui::ScriptEditorFloater* editor = social.scriptEditor) {
        editor->onSave = [s](const Uuid& item, const std::string& text, bool mono,
                             const Uuid& object) { SaveScript(*s, item, text, mono, object); };
    }
}

// Must run while the user interface still exists, because the windows are destroyed here. A second
// call finds empty pointers and containers and changes nothing.
void DestroySocialWindows(SessionState& state) {
    SocialState& social = state.social;
    // Comes first so that no link can open a new profile window in the list that is about to be
    // cleared.
    ReleaseLinkDispatcher(social);
    social.openProfiles.clear();
    social.groupNotice.reset();
    social.groupNotices.reset();
    social.scriptDialog.reset();
    social.scriptPermission.reset();
    // With the permission window gone no question is on screen. The flag and the queue waiting
    // behind it are reset together, since a flag left true would claim a question that nobody can
    // answer.
    social.questionShown = false;
    social.queuedQuestions.clear();
}

}  // namespace kt::session
