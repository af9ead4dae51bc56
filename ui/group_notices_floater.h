#pragma once
// The notice list of one group, newest first, with a compose panel to post a new notice. Rows
// open a notice through a callback; a sender link opens the sender's profile instead.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/social_messages.h"
#include "ui/floater.h"

namespace kt::ui {

using msg::GroupNoticeListEntry;

class GroupNoticesFloater : public Floater {
public:
    GroupNoticesFloater();
    ~GroupNoticesFloater() override = default;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    void ShowForGroup(const Uuid& groupId, const std::string& groupName);
    // Ignored unless the list is for the group shown.
    void SetNotices(const Uuid& groupId, const std::vector<GroupNoticeListEntry>& list);
    void Refresh();
    void RenderList();
    void ShowCompose(bool visible);
    // Hands the typed subject and message on (when either is set) and closes the panel. The
    // receiver splits subject and message at the first "|", so a bar in the subject goes out as
    // the broken bar U+00A6.
    void SendNotice();

    const Uuid& GetGroupId() const { return groupId; }
    bool IsComposeVisible() const { return composeVisible; }

    std::function<std::string(const std::string& legacyName)> resolveDisplayNameByName;
    std::function<Uuid(const std::string& legacyName)> resolveAgentIdByName;
    std::function<void(const Uuid& groupId)> onRequestNotices;
    std::function<void(const Uuid& noticeId)> onOpenNotice;
    std::function<void(const Uuid& groupId, const std::string& subject, const std::string& message)>
        onSendNotice;

private:
    Uuid groupId;
    std::string groupName;
    // Guards notices; RenderList copies the list under it and builds markup after.
    std::mutex noticesMutex;
    std::vector<GroupNoticeListEntry> notices;
    bool composeVisible = false;
};

}  // namespace kt::ui
