/*
 * Turns a picked object or avatar into the pie menu's callables and releases the selection when
 * the menu closes. BuildPieActions copies ids and names into the callables but keeps the circuit,
 * selection and pay window as plain pointers, so these must outlive the actions. PieSelectObject
 * and OnPieMenuClosed share SelectionState: the edit stores the root in editLocalId, and the close
 * releases nothing while that is nonzero.
 */
#include "session/pie_actions.h"

#include <utility>

#include "ui/app_url.h"

namespace kt::session {

void PieTouchObject::operator()() const {
    if (circuit) circuit->SendObjectGrab(localId, surface);
}

void PieSitOnObject::operator()() const {
    if (circuit) circuit->SendAgentRequestSit(objectId);
}

void ForwardProfileLink::operator()() const {
    // Looked up at the click, not when the menu is built, so a handler installed in between is the
    // one used.
    const auto& open = ui::KgUrlDispatcher::Instance().onOpenProfile;
    if (open) open(id, name);
}

void PieSelectObject::operator()() const {
    if (!circuit || !selection) return;
    // With child 12 clicked in a linkset rooted at 10, 12 is deselected, 10 selected, and both
    // selection ids become 10.
    if (rootLocalId != clickedLocalId) {
        circuit->SendObjectDeselect(clickedLocalId);
        circuit->SendObjectSelect(rootLocalId);
        selection->selectedLocalId = rootLocalId;
        selection->pieTargetLocalId = rootLocalId;
    }
    selection->editLocalId = rootLocalId;
    selection->editObjectId = rootObjectId;
    if (openEditor) openEditor(rootLocalId, rootObjectId);
}

void PayAmount::operator()(int amount) const {
    if (!circuit) return;
    circuit->SendMoneyTransferRequest(targetId, amount,
                                      isAvatar ? kPayAvatarTransaction : kPayObjectTransaction, "");
}

void PieOpenPay::operator()() const {
    if (!payFloater) return;
    payFloater->Open(name, PayAmount{circuit, targetId, isAvatar});
}

void OnPieMenuClosed(msg::Circuit& circuit, SelectionState& selection) {
    // The object being edited stays selected until the editor closes.
    if (selection.editLocalId != 0) return;
    // Zero means nothing is selected, so a second close sends no further ObjectDeselect.
    if (selection.selectedLocalId != 0) {
        circuit.SendObjectDeselect(selection.selectedLocalId);
        selection.selectedLocalId = 0;
    }
    selection.pieTargetLocalId = 0;
}

PieActions BuildPieActions(const PieTarget& target, msg::Circuit& circuit,
                           SelectionState& selection, ui::PayFloater* payFloater,
                           OpenEditorFn openEditor) {
    PieActions actions;
    actions.touch = PieTouchObject{&circuit, target.localId, target.surface};
    if (!target.isAvatar) actions.sit = PieSitOnObject{&circuit, target.objectId};
    if (!target.profileId.IsNull())
        actions.profile = ForwardProfileLink{target.profileId, target.profileName};
    // Until the root's properties are cached its mask is unknown, and edit is offered rather than
    // withheld.
    const bool mayModify =
        !target.rootPropertiesCached || (target.rootOwnerMask & kPermissionModify) != 0;
    if (!target.isAvatar && target.localId != 0 && mayModify) {
        actions.edit = PieSelectObject{&circuit,           &selection,
                                       target.rootLocalId, target.rootObjectId,
                                       target.localId,     std::move(openEditor)};
    }
    // Either flag is enough: a child with 0 under a parent with 0x200 still gets the pay action.
    const bool takesMoney =
        ((target.updateFlags | target.parentUpdateFlags) & kObjectFlagTakesMoney) != 0;
    if (target.isAvatar || takesMoney) {
        actions.pay =
            PieOpenPay{&circuit, payFloater, target.objectId, target.payName, target.isAvatar};
    }
    return actions;
}

}  // namespace kt::session
