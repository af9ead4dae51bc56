/*
 * Gives the window set its constructor, destructor and teardown in one place that includes the
 * full window types, which a unique_ptr needs to delete what it holds.
 */
#include "session/session_windows.h"

#include "ui/about_floater.h"
#include "ui/chat_floater.h"
#include "ui/edit_floater.h"
#include "ui/groups_floater.h"
#include "ui/inventory_floater.h"
#include "ui/pay_floater.h"
#include "ui/people_floater.h"
#include "ui/pie_menu.h"
#include "ui/script_editor_floater.h"
#include "ui/settings_floater.h"
#include "ui/world_map_floater.h"

namespace kt::session {

SessionFloaters::SessionFloaters() = default;

SessionFloaters::~SessionFloaters() { Reset(); }

// Runs again from the destructor after an explicit call, harmlessly, because the pointers are null
// by then.
void SessionFloaters::Reset() {
    settings.reset();
    pay.reset();
    about.reset();
    groups.reset();
    people.reset();
    chat.reset();
    worldMap.reset();
    pieMenu.reset();
    edit.reset();
    scriptEditor.reset();
    inventory.reset();
}

}  // namespace kt::session
