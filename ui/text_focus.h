#pragma once
// Windows that open by themselves (script dialogs, permission requests) must not take the
// keyboard from a text field the user is typing in elsewhere: chat being typed would land in the
// new window and Return would answer it.

#include "rml/core.h"

namespace kt::ui {

// The text field that has the keyboard, when it lies outside `window`; else an empty pointer.
Rml::ObserverPtr<Rml::Element> TextFieldFocusedOutside(Rml::ElementDocument* window);

// Gives the keyboard back to `field` when it still exists. True when it did.
bool RestoreTextFieldFocus(const Rml::ObserverPtr<Rml::Element>& field);

}  // namespace kt::ui
