#pragma once
// Layout: boxes for every element of a context's documents, recomputed only below elements
// whose style or content changed; hit-testing and scrolling over those boxes.

#include "rml/element.h"

namespace Rml {

// Brings every dirty element's box up to date.
void LayoutContext(Context& context);
// The topmost visible element at `point` in paint order, or null.
Element* HitTest(Context& context, Vector2f point);
// The nearest element at or above `element` that scrolls on the given axis, or null.
Element* FindScrollContainer(Element* element, bool vertical);
// Sets a scroll offset clamped to the scrollable range; returns whether it moved.
bool ScrollTo(Element* element, Vector2f offset);
void ScrollElementIntoView(Element* element, bool align_with_top);

}  // namespace Rml
