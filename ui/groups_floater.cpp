/*
 * Holds the user's groups, the active group and the selected card, and draws them as a list of
 * cards. The setters replace the data under groupsMutex, release it and call RenderList, which
 * copies the data under the same lock and rebuilds the markup from the copy. Clicks come back
 * through ProcessEvent and ActionBtnListener, which change the selection or the active group, run
 * the matching callback and redraw. Text from the search field arrives through SearchListener and
 * narrows the next drawing without touching the stored list.
 */
#include "ui/groups_floater.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/markup_text.h"
#include "core/utf8_text.h"

namespace kt::ui {

GroupsFloater::GroupsFloater() : Floater("floater-groups", "UI/groups.rml") {}

// The listeners are members and so are destroyed before the Floater base; they are detached first
// so that no element is left pointing at them.
GroupsFloater::~GroupsFloater() {
    DetachListener(&searchListener);
    DetachListener(&actionBtnListener);
}

void GroupsFloater::SetGroupsFromLogin(const std::vector<GroupMembership>& list,
                                       const Uuid& activeId, const std::string& activeTitle) {
    std::vector<GroupEntry> entries;
    entries.reserve(list.size());
    // The values are matched to GroupEntry by position. Name and title are both strings, so
    // swapping those fields in the struct would still compile and mix them up.
    for (const GroupMembership& g : list)
        entries.push_back({g.groupId, g.name, g.title, g.insigniaId, g.powers, g.acceptNotices});
    ReplaceFromMembership(std::move(entries), activeId, activeTitle);
}

void GroupsFloater::SetGroupsFromReply(const msg::AvatarGroupsReplyMsg& reply, const Uuid& activeId,
                                       const std::string& activeTitle) {
    std::vector<GroupEntry> entries;
    entries.reserve(reply.groups.size());
    for (const msg::AvatarGroupEntry& g : reply.groups) {
        entries.push_back({g.groupId, g.groupName, g.groupTitle, g.groupInsigniaId, g.groupPowers,
                           g.acceptNotices});
    }
    ReplaceFromMembership(std::move(entries), activeId, activeTitle);
}

// Shared end of the two membership setters. With no activeId and no active group, the title
// "Officer" picks the first entry whose title is exactly "Officer"; if none matches, the active
// group stays null. A group that is already active stays so under a null activeId, even when the
// new list lacks it.
void GroupsFloater::ReplaceFromMembership(std::vector<GroupEntry> entries, const Uuid& activeId,
                                          const std::string& activeTitle) {
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        groups = std::move(entries);
        if (!activeId.IsNull()) {
            activeGroup = activeId;
        } else if (activeGroup.IsNull() && !activeTitle.empty()) {
            // Only the title is known: it names the group the avatar wears.
            for (const GroupEntry& g : groups) {
                if (g.title == activeTitle) {
                    activeGroup = g.id;
                    break;
                }
            }
        }
    }
    // RenderList locks groupsMutex itself and std::mutex is not recursive, so the scope above has
    // to end first.
    RenderList();
}

// These entries carry no title, so until a membership setter runs again the cards lose their title
// line and the search can match on names only.
void GroupsFloater::SetGroups(const std::vector<msg::AgentGroupEntry>& list, const Uuid& activeId) {
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        groups.clear();
        groups.reserve(list.size());
        for (const msg::AgentGroupEntry& g : list)
            groups.push_back(
                {g.groupId, g.name, std::string(), g.insigniaId, g.powers, g.acceptNotices});
        if (!activeId.IsNull()) activeGroup = activeId;
    }
    RenderList();
}

// Takes any id, the null one included, and only redraws. Unlike ActivateSelected it runs no
// callback, so it suits a change decided elsewhere.
void GroupsFloater::SetActiveGroup(const Uuid& groupId) {
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        activeGroup = groupId;
    }
    RenderList();
}

Uuid GroupsFloater::GetActiveGroup() const {
    std::lock_guard<std::mutex> lock(groupsMutex);
    return activeGroup;
}

// Marks the selected group active at once, without waiting for an answer, then reports it. Does
// nothing when no card is selected.
void GroupsFloater::ActivateSelected() {
    if (selectedGroup.IsNull()) return;
    // A local copy, so the id handed to the callback stays the same even if the callback changes
    // the selection.
    const Uuid id = selectedGroup;
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        activeGroup = id;
    }
    std::printf("[GroupsFloater] Activating group: %s\n", id.ToString().c_str());
    if (onActivateGroup) onActivateGroup(id);
    RenderList();
}

// Drops the selection along with the active group, so the redraw also puts the activate button
// back to disabled.
void GroupsFloater::ClearActiveGroup() {
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        activeGroup = Uuid();
    }
    selectedGroup = Uuid();
    std::printf("[GroupsFloater] Deactivating active group (clearing title)\n");
    if (onActivateGroup) onActivateGroup(Uuid());
    RenderList();
}

// Returns a copy, which stays valid once the lock is gone; an id not in the list gives an empty
// name.
std::string GroupsFloater::GroupName(const Uuid& id) const {
    std::lock_guard<std::mutex> lock(groupsMutex);
    for (const GroupEntry& g : groups) {
        if (g.id == id) return g.name;
    }
    return {};
}

// Rebuilds the whole list from a snapshot. Before the document is loaded it returns early; the
// data stays stored and OnLoaded draws it.
void GroupsFloater::RenderList() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* list = document->GetElementById("groups-list");
    if (!list) return;

    std::vector<GroupEntry> sorted;
    Uuid active;
    {
        std::lock_guard<std::mutex> lock(groupsMutex);
        sorted = groups;
        active = activeGroup;
    }
    // The active group comes first, the rest by name. With "Zebra" active, the order is "Zebra",
    // "Beta", "alpha".
    std::sort(sorted.begin(), sorted.end(), [&active](const GroupEntry& a, const GroupEntry& b) {
        const bool aActive = a.id == active;
        const bool bActive = b.id == active;
        if (aActive != bActive) return aActive;
        return a.name < b.name;  // byte order: capitals before lower case
    });

    const std::string filter = ToLowerAscii(searchText);
    std::string activeName = "None";
    std::string markup;
    bool anyCard = false;
    for (const GroupEntry& g : sorted) {
        const bool isActive = !active.IsNull() && g.id == active;
        // Set before the filter is applied, so the status line names the active group even when
        // the search hides its card.
        if (isActive) activeName = g.name;
        // A card stays when either its name or its title contains the text. Typing "OFF" keeps a
        // group called "Builders" whose title is "Officer".
        if (!filter.empty() && ToLowerAscii(g.name).find(filter) == std::string::npos &&
            ToLowerAscii(g.title).find(filter) == std::string::npos)
            continue;
        const bool isSelected = !selectedGroup.IsNull() && g.id == selectedGroup;
        const std::string id = g.id.ToString();
        markup += "<div class=\"group-card";
        if (isActive) markup += " active-group";
        if (isSelected) markup += " selected";
        markup += "\" data-uuid=\"" + id + "\">";
        markup += "<div class=\"group-badge\">&#xf0c0;</div>";
        markup += "<div class=\"group-info\"><div class=\"group-name\">" + EscapeChatHtml(g.name) +
                  "</div>";
        if (!g.title.empty())
            markup += "<div class=\"group-title\">" + EscapeChatHtml(g.title) + "</div>";
        markup += "</div>";
        markup += "<div class=\"group-actions\">";
        // Each button repeats the group id because ProcessEvent reads the action and the id from
        // the same element.
        markup += "<div class=\"btn-action\" data-action=\"chat\" data-uuid=\"" + id +
                  "\" title=\"Group Chat\">&#xf075;</div>";
        markup += "<div class=\"btn-action\" data-action=\"notices\" data-uuid=\"" + id +
                  "\" title=\"Group Notices\">&#xf0f3;</div>";
        if (isActive) {
            markup += "<div class=\"group-active-tag\">Active</div>";
        } else {
            markup += "<div class=\"btn-action\" data-action=\"activate\" data-uuid=\"" + id +
                      "\" title=\"Activate Group\">&#xf00c;</div>";
        }
        markup += "</div></div>";
        anyCard = true;
    }
    // Tells an empty membership from a search that matched nothing, since sorted still holds the
    // unfiltered list.
    if (!anyCard) {
        markup = "<div style=\"color:#64748b;padding:16px;text-align:center;\">";
        markup += sorted.empty() ? "No groups joined" : "No matching groups";
        markup += "</div>";
    }
    list->SetInnerRML(markup);

    // Counts every group, including those the search hides.
    if (Rml::Element* count = document->GetElementById("groups-count"))
        count->SetInnerRML(std::to_string(sorted.size()));
    if (Rml::Element* status = document->GetElementById("groups-status-text"))
        status->SetInnerRML(EscapeChatHtml("Active: " + activeName));
    // Greyed out with nothing selected or when the selection is already active. ActivateSelected
    // itself turns away only the null selection.
    if (Rml::Element* activate = document->GetElementById("btn-activate-group"))
        activate->SetClass("disabled", selectedGroup.IsNull() || selectedGroup == active);
}

void GroupsFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* search = document->GetElementById("groups-search");
    Listen(search, "change", &searchListener);
    Listen(search, "keyup", &searchListener);
    Listen(document->GetElementById("btn-activate-group"), "click", &actionBtnListener);
    Listen(document->GetElementById("btn-none-group"), "click", &actionBtnListener);
    // The list element listens for its cards, so cards replaced by a redraw need no listeners of
    // their own.
    Rml::Element* list = document->GetElementById("groups-list");
    Listen(list, "click");
    Listen(list, "dblclick");
    RenderList();
}

void GroupsFloater::OnShow() {
    if (onRefresh) onRefresh();
    RenderList();
}

// Walks from the clicked element up to the list, so a button inside a card is met before the card.
// An action element with an unknown action is treated like the card and selects its group.
void GroupsFloater::ProcessEvent(Rml::Event& event) {
    const std::string& type = event.GetType();
    if (type != "click" && type != "dblclick") {
        Floater::ProcessEvent(event);
        return;
    }
    for (Rml::Element* e = event.GetTargetElement(); e; e = e->GetParentNode()) {
        if (e->GetId() == "groups-list") break;
        if (e->HasAttribute("data-action")) {
            const std::string action = e->GetAttribute<std::string>("data-action", "");
            const std::string idText = e->GetAttribute<std::string>("data-uuid", "");
            if (!idText.empty()) {
                const Uuid id = Uuid::FromString(idText);
                if (action == "activate") {
                    // ActivateSelected works on selectedGroup, so the button's group has to be
                    // selected first.
                    selectedGroup = id;
                    ActivateSelected();
                    event.StopPropagation();
                    return;
                }
                if (action == "notices" || action == "chat") {
                    // GroupName has released the lock by the time the callback runs; the name is
                    // empty if the group has left the list.
                    const std::string name = GroupName(id);
                    auto& callback = action == "notices" ? onShowNotices : onOpenGroupChat;
                    if (callback) callback(id, name);
                    event.StopPropagation();
                    return;
                }
            }
        }
        const std::string idText = e->GetAttribute<std::string>("data-uuid", "");
        if (!idText.empty()) {
            selectedGroup = Uuid::FromString(idText);
            if (type == "dblclick")
                ActivateSelected();
            else
                RenderList();
            // The redraw has replaced the cards, so the walk must end here and not go on from e.
            event.StopPropagation();
            return;
        }
    }
    Floater::ProcessEvent(event);
}

void GroupsFloater::SearchListener::ProcessEvent(Rml::Event& event) {
    if (!floater) return;
    // The current element is the one the listener was attached to, here the search field; anything
    // that is not a form control is ignored.
    auto* control = dynamic_cast<Rml::ElementFormControl*>(event.GetCurrentElement());
    if (!control) return;
    floater->searchText = control->GetValue();
    floater->RenderList();
}

void GroupsFloater::ActionBtnListener::ProcessEvent(Rml::Event& event) {
    if (!floater) return;
    // One listener serves both buttons. The current element gives the button's own id even when
    // the click landed on something inside it.
    Rml::Element* current = event.GetCurrentElement();
    const std::string id = current ? current->GetId() : std::string();
    if (id == "btn-activate-group")
        floater->ActivateSelected();
    else if (id == "btn-none-group")
        floater->ClearActiveGroup();
    event.StopPropagation();
}

}  // namespace kt::ui
