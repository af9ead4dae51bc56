/*
 * Works through a Return keydown in a fixed order: the field is read and emptied before the
 * callback runs, and focus is dropped and the key stopped even when there was nothing to send.
 */
#include "ui/quick_chat_listener.h"

#include "rml/element.h"
#include "rml/form_controls.h"
#include "rml/input.h"

namespace kt::ui {

void QuickChatKeyListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "keydown") return;
    const int key = event.GetParameter<int>("key_identifier", 0);
    if (key != Rml::Input::KI_RETURN && key != Rml::Input::KI_NUMPADENTER) return;
    Rml::Element* element = event.GetCurrentElement();
    std::string text;
    // An element that is no form control leaves the text empty, so nothing is sent.
    if (auto* control = dynamic_cast<Rml::ElementFormControl*>(element)) {
        text = control->GetValue();
        control->SetValue("");
    }
    if (!text.empty() && send_) send_(text);
    if (element) element->Blur();
    event.StopPropagation();
}

}  // namespace kt::ui
