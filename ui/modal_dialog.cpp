/*
 * Fills a dialog document handed in by the caller, leaves one of its two buttons visible and shows
 * it, while the listener turns a click on a button into its callback. No state is kept here
 * besides those callbacks, so whether the dialog is up is asked of the document itself.
 */
#include "ui/modal_dialog.h"

#include <string>

#include "core/markup_text.h"
#include "rml/element_document.h"

namespace kt::ui {

void ShowModalDialog(Rml::ElementDocument* doc, std::string_view title, std::string_view message,
                     bool quitOnly) {
    if (!doc) return;
    if (Rml::Element* e = doc->GetElementById("modal-title")) {
        e->SetInnerRML(EscapeMarkupText(title));
    }
    if (Rml::Element* e = doc->GetElementById("modal-message")) {
        e->SetInnerRML(EscapeMarkupText(message));
    }
    if (Rml::Element* ok = doc->GetElementById("modal-btn-ok")) {
        ok->SetProperty("display", quitOnly ? "none" : "inline-block");
    }
    if (Rml::Element* quit = doc->GetElementById("modal-btn-quit")) {
        quit->SetProperty("display", quitOnly ? "inline-block" : "none");
    }
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
}

void HideModalDialog(Rml::ElementDocument* doc) {
    if (doc) doc->Hide();
}

bool IsModalDialogShowing(const Rml::ElementDocument* doc) { return doc && doc->IsVisible(); }

void ModalBtnListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") return;
    Rml::Element* target = event.GetTargetElement();
    if (!target) return;
    if (target->GetId() == "modal-btn-ok") {
        // Nothing here hides the dialog after a click; closing it is left to the callback.
        if (onOk_) onOk_();
    } else if (target->GetId() == "modal-btn-quit") {
        if (onQuit_) onQuit_();
    }
}

}  // namespace kt::ui
