#pragma once

// The session's long-lived windows, one of each, created by the first arrival. (The script
// dialog, the permission request and the group notice windows belong to their message
// handlers, which create them on first use.) They live until shutdown, which destroys them
// before the user interface's context goes.

#include <memory>

namespace kt::ui {
class AboutFloater;
class ChatFloater;
class EditFloater;
class GroupsFloater;
class InventoryFloater;
class PayFloater;
class PeopleFloater;
class PieMenu;
class ScriptEditorFloater;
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

    std::unique_ptr<ui::InventoryFloater> inventory;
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
};

}  // namespace kt::session
