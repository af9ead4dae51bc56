/*
 * Keeps the two-way link between agents and their names, and tells the user when friends come and
 * go. Replies by id fill agentNameCache, while avatar picker replies fill agentIdByName, which is
 * used under its mutex. A legacy name without a known id triggers a picker request; once the reply
 * has stored the id, the notice windows refresh and can find the display name. RefreshNamedWindows
 * does the same kind of redraw when display names change.
 */
#include "session/name_handlers.h"

#include <iostream>

#include "core/log_text.h"
#include "session/chat_handlers.h"
#include "session/session_state.h"
#include "ui/chat_floater.h"
#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/people_floater.h"
#include "ui/profile_floater.h"

namespace kt::session {

void OnUUIDNameReply(SessionState& state, const msg::UUIDNameReplyMsg& message) {
    SocialState& social = state.social;
    for (const msg::AgentNameEntry& entry : message.names) {
        std::string name = entry.firstName;
        // "Ann" with "Resident" is cached as "Ann", and "Ann" with "Lee" as "Ann Lee". Keys of
        // agentIdByName keep "Resident", so the two forms are not interchangeable.
        if (!entry.lastName.empty() && entry.lastName != "Resident") name += " " + entry.lastName;
        social.agentNameCache.Set(entry.id, std::move(name));
    }
    if (social.people) social.people->UpdateNames(message);
    for (const auto& profile : social.openProfiles) profile->UpdateNames(message);
}

std::string LookupAgentName(SessionState& state, const Uuid& id) {
    const std::string* name = state.social.agentNameCache.Find(id);
    return name ? *name : std::string();
}

void RequestAgentNames(SessionState& state, const std::vector<Uuid>& ids) {
    state.rootCircuit.SendUuidNameRequest(ids);
}

std::string GetDisplayName(SessionState& state, const Uuid& id, const std::string& fallback) {
    return state.displayNames.GetDisplayName(id, fallback);
}

// Never waits for an answer: an unknown name is returned as it is, and the caller sees the display
// name on a later call.
std::string GetDisplayNameByLegacyName(SessionState& state, const std::string& name) {
    if (name.empty()) return name;
    SocialState& social = state.social;
    Uuid id;
    // The decision is made under the lock but acted on after it, so neither the display-name
    // look-up nor the send runs with the mutex held.
    bool ask = false;
    {
        std::lock_guard<std::mutex> lock(social.agentIdByNameMutex);
        if (const Uuid* known = social.agentIdByName.Find(name)) {
            id = *known;
        } else if (social.pickerRequestedNames.size() < kMaxNameEntries) {
            // A full set asks nothing more: the names asked so far stay asked.
            ask = social.pickerRequestedNames.insert(name).second;
        }
    }
    if (!id.IsNull()) return state.displayNames.GetDisplayName(id, name);
    if (ask) state.rootCircuit.SendAvatarPickerRequest(name);
    return name;
}

// Returns a copy, since the cache entry may change once the lock is released; a null id means the
// name is unknown.
Uuid FindAgentIdByName(SessionState& state, const std::string& name) {
    std::lock_guard<std::mutex> lock(state.social.agentIdByNameMutex);
    const Uuid* id = state.social.agentIdByName.Find(name);
    return id ? *id : Uuid{};
}

void OnAvatarPickerReply(SessionState& state, const msg::AvatarPickerReplyMsg& message) {
    if (message.results.empty()) return;
    // Only the first result is used, and an empty reply changes nothing.
    const msg::AgentNameEntry& first = message.results.front();
    std::string name = first.firstName;
    // Group notices name senders with the last name always, "Resident" included.
    if (!first.lastName.empty()) name += " " + first.lastName;
    {
        // The lock must end with this block: GetDisplayNameByLegacyName takes the same mutex,
        // which is not recursive, and would deadlock.
        std::lock_guard<std::mutex> lock(state.social.agentIdByNameMutex);
        state.social.agentIdByName.Set(name, first.id);
    }
    (void)GetDisplayNameByLegacyName(state, name);
    // The refresh comes after the id is stored, so that senders looked up during the redraw can be
    // found.
    if (state.social.groupNotice) state.social.groupNotice->RefreshSender();
    if (state.social.groupNotices) state.social.groupNotices->Refresh();
}

void OnAgentNotification(SessionState& state, const msg::AgentNotificationMsg& message,
                         bool online) {
    SocialState& social = state.social;
    ui::PeopleFloater* people = social.people;
    if (!people) return;
    for (const Uuid& id : message.agentIds) {
        people->SetFriendOnline(id, online);
        // The first report for an id only sets its state; a notice needs an earlier, different
        // one. Online, online, offline gives a single notice, for the last. The old value is
        // compared before Set replaces it.
        const bool* before = social.presenceStates.Find(id);
        const bool changed = before && *before != online;
        social.presenceStates.Set(id, online);
        if (!changed || !people->IsFriend(id)) continue;
        const std::string name = people->GetFriendName(id);
        if (name.empty()) continue;
        const std::string notice = name + (online ? " has come online" : " has logged off");
        std::cout << "[Presence] " << SanitizeLogText(notice) << "\n";
        AddSystemChatLine(state, notice);
        PushChatOverlayLine(state, {"", notice, 0, 1, social.Now()});
    }
}

void RequestOnlineNotifications(SessionState& state) {
    ui::PeopleFloater* people = state.social.people;
    if (!people) return;
    people->Toggle();
    // Tested after the toggle, so closing the window sends no request.
    if (!people->IsVisible()) return;
    std::vector<Uuid> ids;
    for (const auto& buddy : state.loginResponse.buddyList) ids.push_back(buddy.buddyId);
    state.rootCircuit.SendRequestOnlineNotification(ids);
}

bool RefreshNamedWindows(SessionState& state) {
    // With no new names this returns at once, which keeps the call cheap for a main loop that
    // makes it repeatedly.
    if (!state.displayNames.TakeNamesChanged()) return false;
    SocialState& social = state.social;
    if (social.groupNotice) social.groupNotice->RefreshSender();
    if (social.groupNotices) social.groupNotices->Refresh();
    if (social.chat) social.chat->Refresh();
    for (const auto& profile : social.openProfiles) profile->OnShow();
    return true;
}

}  // namespace kt::session
