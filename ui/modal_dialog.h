#pragma once

#include <functional>
#include <string_view>

#include "rml/event.h"

namespace Rml {
class ElementDocument;
}

namespace kt::ui {

// The session's one modal dialog ("UI/modal.rml"): a title, a message and the buttons
// `modal-btn-ok` and `modal-btn-quit`. Shows the document with both texts (plain text: markup
// in them is shown as text) and only the Quit button when `quitOnly` is set, else only OK. A
// newer call replaces the texts of a dialog still showing. Nothing without a document.
void ShowModalDialog(Rml::ElementDocument* doc, std::string_view title, std::string_view message,
                     bool quitOnly);
void HideModalDialog(Rml::ElementDocument* doc);
// Shown and not hidden since.
bool IsModalDialogShowing(const Rml::ElementDocument* doc);

// Listens to "click" on both buttons: `modal-btn-ok` calls `onOk`, `modal-btn-quit` calls
// `onQuit`; an empty function is skipped.
class ModalBtnListener : public Rml::EventListener {
public:
    ModalBtnListener(std::function<void()> onOk, std::function<void()> onQuit)
        : onOk_(std::move(onOk)), onQuit_(std::move(onQuit)) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    std::function<void()> onOk_;
    std::function<void()> onQuit_;
};

}  // namespace kt::ui
