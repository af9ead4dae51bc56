#pragma once
// The groups window: one card per group the user belongs to, with chat, notices and activate
// actions, a search field, an "activate" button for the selected card, a "none" button and a
// status line naming the active group. It sends nothing itself: every action is a callback.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/region_messages.h"
#include "msg/social_messages.h"
#include "services/login.h"
#include "ui/floater.h"

namespace kt::ui {

struct GroupEntry {
    Uuid id;
    std::string name;
    std::string title;  // the user's title in the group; may be empty
    Uuid insigniaId;
    uint64_t powers = 0;
    bool acceptNotices = false;
};

class GroupsFloater : public Floater {
public:
    GroupsFloater();
    ~GroupsFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    // Replace the list. A non-null active id becomes the active group; without one, and with no
    // active group yet, the first group whose title equals `activeTitle` byte for byte does.
    void SetGroupsFromLogin(const std::vector<GroupMembership>& groups, const Uuid& activeId,
                            const std::string& activeTitle);
    void SetGroupsFromReply(const msg::AvatarGroupsReplyMsg& reply, const Uuid& activeId,
                            const std::string& activeTitle);
    // Replaces the list (titles empty); a null id keeps the active group.
    void SetGroups(const std::vector<msg::AgentGroupEntry>& groups, const Uuid& activeId);
    void SetActiveGroup(const Uuid& groupId);
    Uuid GetActiveGroup() const;
    Uuid GetSelectedGroup() const { return selectedGroup; }
    void ActivateSelected();
    void RenderList();

    std::function<void()> onRefresh;
    // The null id stands for no active group.
    std::function<void(const Uuid& groupId)> onActivateGroup;
    std::function<void(const Uuid& groupId, const std::string& name)> onShowNotices;
    std::function<void(const Uuid& groupId, const std::string& name)> onOpenGroupChat;

private:
    class SearchListener : public Rml::EventListener {
    public:
        explicit SearchListener(GroupsFloater* owner) : floater(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        GroupsFloater* floater;
    };
    class ActionBtnListener : public Rml::EventListener {
    public:
        explicit ActionBtnListener(GroupsFloater* owner) : floater(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        GroupsFloater* floater;
    };

    void ReplaceFromMembership(std::vector<GroupEntry> entries, const Uuid& activeId,
                               const std::string& activeTitle);
    std::string GroupName(const Uuid& id) const;
    void ClearActiveGroup();

    // Guards groups and activeGroup; never held while markup is built or a callback runs.
    mutable std::mutex groupsMutex;
    std::vector<GroupEntry> groups;
    Uuid activeGroup;
    Uuid selectedGroup;
    std::string searchText;
    SearchListener searchListener{this};
    ActionBtnListener actionBtnListener{this};
};

}  // namespace kt::ui
