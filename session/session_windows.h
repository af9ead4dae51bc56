#pragma once

// The session's long-lived windows, one of each. The first arrival creates most of them; the
// script dialog, the permission request and the group notice windows are created by their
// message handlers on first use. They live until shutdown, which destroys them before the user
// interface's context goes.

#include <memory>

namespace kt::ui {
class AboutFloater;
class ChatFloater;
class EditFloater;
class GroupNoticeFloater;
class GroupNoticesFloater;
class GroupsFloater;
class PayFloater;
class PeopleFloater;
class PieMenu;
class ScriptDialogFloater;
class ScriptEditorFloater;
class ScriptPermissionFloater;
class SettingsFloater;
class WorldMapFloater;
}  // namespace kt::ui

namespace kt::session {

struct SessionFloaters {
    SessionFloaters();
    ~SessionFloaters();
    SessionFloaters(const SessionFloaters&) = delete;
    SessionFloaters& operator=(const SessionFloaters&) = delete;

    // Destroys every window, the last created first.
    void Reset();

    std::unique_ptr<ui::ScriptEditorFloater> scriptEditor;
    std::unique_ptr<ui::EditFloater> edit;
    std::unique_ptr<ui::PieMenu> pieMenu;
    std::unique_ptr<ui::WorldMapFloater> worldMap;
    std::unique_ptr<ui::ChatFloater> chat;
    std::unique_ptr<ui::PeopleFloater> people;
    std::unique_ptr<ui::GroupsFloater> groups;
    std::unique_ptr<ui::AboutFloater> about;
    std::unique_ptr<ui::PayFloater> pay;
    std::unique_ptr<ui::SettingsFloater> settings;
    // Created on first use by their handlers.
    std::unique_ptr<ui::ScriptDialogFloater> scriptDialog;
    std::unique_ptr<ui::ScriptPermissionFloater> scriptPermission;
    std::unique_ptr<ui::GroupNoticesFloater> groupNotices;
    std::unique_ptr<ui::GroupNoticeFloater> groupNotice;
};

}  // namespace kt::session
