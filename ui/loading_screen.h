#pragma once

#include <string_view>

namespace Rml {
class ElementDocument;
}

namespace kt::ui {

// The loading document ("UI/loading.rml") shown while the region loads. Both do nothing without
// a document or without their element. The status is plain text: markup in it is shown as text.
void SetLoadingStatus(Rml::ElementDocument* doc, std::string_view text);
// The width of `progress-fill`: trunc(clamp(fraction, 0, 1) x 100) followed by "%".
void SetLoadingProgress(Rml::ElementDocument* doc, float fraction);

}  // namespace kt::ui
