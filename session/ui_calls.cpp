#include "session/ui_calls.h"

#include <algorithm>
#include <cstdio>

#include "rml/element_document.h"

namespace kt::session {

void SetLoadingStatus(Rml::ElementDocument* loading, const std::string& rml) {
    if (!loading) return;
    if (Rml::Element* status = loading->GetElementById("loading-status")) status->SetInnerRML(rml);
}

void SetLoadingProgress(Rml::ElementDocument* loading, float fraction) {
    if (!loading) return;
    Rml::Element* fill = loading->GetElementById("progress-fill");
    if (!fill) return;
    // NaN compares false both ways; it counts as no progress.
    float f = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
    char width[32];
    std::snprintf(width, sizeof width, "%.1f%%", f * 100.0f);
    fill->SetProperty("width", width);
}

void ShowDocument(Rml::ElementDocument* document) {
    if (document) document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
}

void HideDocument(Rml::ElementDocument* document) {
    if (document) document->Hide();
}

bool DocumentVisible(const Rml::ElementDocument* document) {
    return document && document->IsVisible();
}

void ShowModalDialog(Rml::ElementDocument* modal, const std::string& titleRml,
                     const std::string& messageRml, bool quitOnly) {
    if (!modal) return;
    if (Rml::Element* title = modal->GetElementById("modal-title")) title->SetInnerRML(titleRml);
    if (Rml::Element* message = modal->GetElementById("modal-message")) {
        message->SetInnerRML(messageRml);
    }
    SetElementClass(modal, "modal-btn-ok", "hidden", quitOnly);
    SetElementClass(modal, "modal-btn-quit", "hidden", !quitOnly);
    ShowDocument(modal);
}

void HideModalDialog(Rml::ElementDocument* modal) { HideDocument(modal); }

void SetElementText(Rml::ElementDocument* document, const std::string& id,
                    const std::string& text) {
    if (!document) return;
    if (Rml::Element* element = document->GetElementById(id)) element->SetInnerText(text);
}

void SetElementClass(Rml::ElementDocument* document, const std::string& id,
                     const std::string& className, bool on) {
    if (!document) return;
    if (Rml::Element* element = document->GetElementById(id)) element->SetClass(className, on);
}

}  // namespace kt::session
