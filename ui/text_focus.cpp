/*
 * Remembers a focused text field through an observer pointer, so that focus can be handed back
 * later even though the element may have been destroyed in between.
 */
#include "ui/text_focus.h"

namespace kt::ui {

Rml::ObserverPtr<Rml::Element> TextFieldFocusedOutside(Rml::ElementDocument* window) {
    if (!window) return {};
    Rml::Context* context = window->GetContext();
    Rml::Element* focused = context ? context->GetFocusElement() : nullptr;
    if (!focused || !Rml::IsTextField(focused)) return {};
    // A field inside the window may keep its focus normally.
    if (focused == window || window->IsAncestorOf(focused)) return {};
    return focused->GetObserverPtr();
}

bool RestoreTextFieldFocus(const Rml::ObserverPtr<Rml::Element>& field) {
    Rml::Element* element = field.get();
    return element && element->Focus();
}

}  // namespace kt::ui
