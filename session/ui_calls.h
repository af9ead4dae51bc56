#pragma once

// Small document operations of the session handlers on the heads-up display and the loading
// screen. Each does nothing without a document or element. The loading status, progress and
// the modal dialog are ui/'s (ui/loading_screen.h, ui/modal_dialog.h).

#include <string>

namespace Rml {
class ElementDocument;
}

namespace kt::session {

void ShowDocument(Rml::ElementDocument* document);
void HideDocument(Rml::ElementDocument* document);

// Plain text: never parsed as markup.
void SetElementText(Rml::ElementDocument* document, const std::string& id, const std::string& text);
void SetElementClass(Rml::ElementDocument* document, const std::string& id,
                     const std::string& className, bool on);

}  // namespace kt::session
