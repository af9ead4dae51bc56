#include "ui/loading_screen.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/markup_text.h"
#include "rml/element_document.h"

namespace kt::ui {

void SetLoadingStatus(Rml::ElementDocument* doc, std::string_view text) {
    if (!doc) return;
    if (Rml::Element* status = doc->GetElementById("loading-status")) {
        status->SetInnerRML(EscapeMarkupText(text));
    }
}

void SetLoadingProgress(Rml::ElementDocument* doc, float fraction) {
    if (!doc) return;
    Rml::Element* fill = doc->GetElementById("progress-fill");
    if (!fill) return;
    // NaN compares false both ways and would survive std::clamp; it counts as nothing done.
    const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    fill->SetProperty("width", std::to_string(static_cast<int>(f * 100.0f)) + "%");
}

}  // namespace kt::ui
