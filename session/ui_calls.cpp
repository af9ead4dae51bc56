/*
 * Forwards show, hide, text and class changes to an RmlUi document, finding elements by id on each
 * call so that no element pointer is kept between calls.
 */
#include "session/ui_calls.h"

#include "rml/element_document.h"

namespace kt::session {

void ShowDocument(Rml::ElementDocument* document) {
    // Without the modal flag, other documents can still take focus.
    if (document) document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
}

void HideDocument(Rml::ElementDocument* document) {
    if (document) document->Hide();
}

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
