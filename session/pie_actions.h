#pragma once
// The actions of the right-click pie menu: touch, sit, profile, edit and pay, each a small
// callable holding what it acts on, and what closing the menu does to the selection. The main
// loop picks, fills a PieTarget and opens the menu with BuildPieActions.

#include <cstdint>
#include <functional>
#include <string>

#include "core/uuid.h"
#include "msg/circuit.h"
#include "msg/object_requests.h"
#include "session/selection_state.h"
#include "ui/pay_floater.h"
#include "ui/pie_menu.h"

namespace kt::session {

// Transaction types of MoneyTransferRequest.
inline constexpr int32_t kPayAvatarTransaction = 5001;
inline constexpr int32_t kPayObjectTransaction = 5008;
// The owner permission bit that lets the user modify an object.
inline constexpr uint32_t kPermissionModify = 0x4000;
// The update flag of an object that takes money.
inline constexpr uint32_t kObjectFlagTakesMoney = 0x200;

// Opens the object editor for a linkset root (local id, object id). Installed by the session
// wiring, which also hands the editor the root's cached properties.
using OpenEditorFn = std::function<void(uint32_t rootLocalId, const Uuid& rootObjectId)>;

// Touch: ObjectGrab followed by ObjectDeGrab on the touched prim.
struct PieTouchObject {
    msg::Circuit* circuit = nullptr;
    uint32_t localId = 0;
    msg::SurfaceInfo surface;
    void operator()() const;
};

// Sit: AgentRequestSit on the object.
struct PieSitOnObject {
    msg::Circuit* circuit = nullptr;
    Uuid objectId;
    void operator()() const;
};

// Profile: the in-app link dispatcher's profile member with the id and name.
struct ForwardProfileLink {
    Uuid id;
    std::string name;
    void operator()() const;
};

// Edit: a click on a child prim selects its linkset root instead; the root becomes the edited
// object and the editor opens for it.
struct PieSelectObject {
    msg::Circuit* circuit = nullptr;
    SelectionState* selection = nullptr;
    uint32_t rootLocalId = 0;
    Uuid rootObjectId;
    uint32_t clickedLocalId = 0;
    OpenEditorFn openEditor;
    void operator()() const;
};

// Sends the payment of one confirmation: 5001 to an avatar, 5008 to an object.
struct PayAmount {
    msg::Circuit* circuit = nullptr;
    Uuid targetId;
    bool isAvatar = false;
    void operator()(int amount) const;
};

// Pay: opens the pay window for the target; nothing without the window.
struct PieOpenPay {
    msg::Circuit* circuit = nullptr;
    ui::PayFloater* payFloater = nullptr;
    Uuid targetId;
    std::string name;
    bool isAvatar = false;
    void operator()() const;
};

// The pie menu's onHidden: unless an edit started, the selection the right click made is
// released (ObjectDeselect) and the pie target forgotten.
void OnPieMenuClosed(msg::Circuit& circuit, SelectionState& selection);

// What the main loop knows about the picked thing when it opens the menu.
struct PieTarget {
    bool isAvatar = false;
    uint32_t localId = 0;  // the picked prim or avatar
    Uuid objectId;         // its full id
    uint32_t rootLocalId = 0;
    Uuid rootObjectId;
    msg::SurfaceInfo surface;
    // For an avatar its id, for an object its owner; null leaves out the profile action.
    Uuid profileId;
    std::string profileName;  // the avatar's name; empty for objects
    bool rootPropertiesCached = false;
    uint32_t rootOwnerMask = 0;
    uint32_t updateFlags = 0;
    uint32_t parentUpdateFlags = 0;
    std::string payName;  // the avatar's name, the object's cached name or "this object"
};

struct PieActions {
    ui::PieMenu::Action touch, sit, profile, edit, pay;
};

// The five actions for a target; an action the target does not offer is left empty, which the
// menu shows as a disabled button.
PieActions BuildPieActions(const PieTarget& target, msg::Circuit& circuit,
                           SelectionState& selection, ui::PayFloater* payFloater,
                           OpenEditorFn openEditor);

}  // namespace kt::session
