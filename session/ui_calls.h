#pragma once

// The few document operations the session handlers make on the loading screen, the modal
// dialog and the heads-up display. Every function does nothing without a document or element.
// Texts called "rml" are inner RML: grid text must be escaped (Rml::EscapeRML) by the caller.

#include <string>

namespace Rml {
class ElementDocument;
}

namespace kt::session {

void SetLoadingStatus(Rml::ElementDocument* loading, const std::string& rml);
void SetLoadingProgress(Rml::ElementDocument* loading, float fraction);
void ShowDocument(Rml::ElementDocument* document);
void HideDocument(Rml::ElementDocument* document);
bool DocumentVisible(const Rml::ElementDocument* document);

// Fills `modal-title` and `modal-message`, shows `modal-btn-quit` (quit-only) or `modal-btn-ok`
// and hides the other, then shows the document.
void ShowModalDialog(Rml::ElementDocument* modal, const std::string& titleRml,
                     const std::string& messageRml, bool quitOnly);
void HideModalDialog(Rml::ElementDocument* modal);

// Element helpers of the heads-up display.
void SetElementText(Rml::ElementDocument* document, const std::string& id,
                    const std::string& text);  // plain text, never parsed
void SetElementClass(Rml::ElementDocument* document, const std::string& id,
                     const std::string& className, bool on);

}  // namespace kt::session
