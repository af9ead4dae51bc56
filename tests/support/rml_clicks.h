#pragma once
// Clicks in a document context the way a person does: the pointer moves to a point, the left
// button goes down and up there, and the context decides which element was hit.

#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "rml/core.h"
#include "rml/element_document.h"

namespace kt::test {

// Moves the pointer to (x, y) and presses and releases the left button there.
inline void ClickAt(Rml::Context* context, int x, int y) {
    context->ProcessMouseMove(x, y, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->Update();
}

// The centre of an element's border box, in context pixels.
inline bool ElementCentre(Rml::Element* element, int& x, int& y) {
    if (!element || !element->IsVisible()) return false;
    const float width = element->GetOffsetWidth();
    const float height = element->GetOffsetHeight();
    if (width <= 0.0f || height <= 0.0f) return false;
    x = static_cast<int>(std::floor(element->GetAbsoluteLeft() + width / 2.0f));
    y = static_cast<int>(std::floor(element->GetAbsoluteTop() + height / 2.0f));
    return true;
}

// Clicks the centre of `element`. False (and nothing clicked) when the element is missing, not
// shown, has no size, or another element covers its centre.
inline bool ClickElement(Rml::Context* context, Rml::Element* element) {
    if (!context || !element) return false;
    context->Update();
    int x = 0, y = 0;
    if (!ElementCentre(element, x, y)) return false;
    Rml::Element* hit = context->GetElementAtPoint(
        Rml::Vector2f(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
    if (hit != element && !element->IsAncestorOf(hit)) return false;
    ClickAt(context, x, y);
    return true;
}

// Clicks the element with this id in `document`, as ClickElement does.
inline bool ClickElementById(Rml::Context* context, Rml::ElementDocument* document,
                             const std::string& id) {
    if (!document) return false;
    return ClickElement(context, document->GetElementById(id));
}

// Where a person would click in a document the program shows whole-window: loads `path` into
// `context` (sized as the window), shows it, and notes the centre of each element of `ids` in
// `out`; then hides it again. False when the document or one of the elements cannot be found.
inline bool DocumentCentres(Rml::Context* context, const std::string& path,
                            std::initializer_list<const char*> ids,
                            std::map<std::string, std::pair<int, int>>& out) {
    Rml::ElementDocument* document = context ? context->LoadDocument(path) : nullptr;
    if (!document) return false;
    document->Show();
    context->Update();
    bool all = true;
    for (const char* id : ids) {
        std::pair<int, int>& centre = out[id];
        all = ElementCentre(document->GetElementById(id), centre.first, centre.second) && all;
    }
    document->Hide();
    return all;
}

}  // namespace kt::test
