#pragma once
// Scrolling over laid-out boxes: finding the box that scrolls, moving its content, bringing an
// element into view and the vertical scrollbar a scrolling box shows.

#include "rml/element.h"

namespace Rml {

// The nearest element at or above `element` that scrolls on the given axis, or null.
Element* FindScrollContainer(Element* element, bool vertical);
// Sets a scroll offset clamped to the scrollable range; returns whether it moved.
bool ScrollTo(Element* element, Vector2f offset);
void ScrollElementIntoView(Element* element, bool align_with_top);

// The vertical scrollbar of a box, in coordinates of its border box: a track along the right
// edge inside the border, and the thumb that shows which part of the content is in view.
struct ScrollbarGeometry {
    float x0 = 0, x1 = 0;              // the track's left and right edge
    float track_y0 = 0, track_y1 = 0;  // the client area's top and bottom
    float thumb_y0 = 0, thumb_y1 = 0;
};
// False when the element shows no scrollbar: it does not scroll up and down, everything fits, or
// it is a text field (which scrolls to its caret instead).
bool VerticalScrollbar(const Element* element, ScrollbarGeometry& bar);
// The scroll offset that puts the thumb's top at `thumb_y0` (border-box coordinates).
float ScrollForThumb(const Element* element, const ScrollbarGeometry& bar, float thumb_y0);

}  // namespace Rml
