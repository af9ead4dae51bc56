// Scrolling boxes: the nearest box that scrolls, clamped scroll offsets that move the boxes below,
// scrolling an element into view and the vertical scrollbar's geometry.

#include "rml/scrolling.h"

#include <algorithm>
#include <vector>

#include "rml/context.h"
#include "rml/event_dispatcher.h"
#include "rml/form_controls.h"

namespace Rml {
namespace {

// Hidden and visible overflow both give false here, so such boxes are passed over by the searches
// below.
bool Scrolls(const ComputedValues& v, bool vertical) {
    const Overflow o = vertical ? v.overflow_y : v.overflow_x;
    return o == Overflow::Auto || o == Overflow::Scroll;
}

}  // namespace

// Starts at the element itself, so a box can be its own container. Content must exceed the client
// size by more than half a pixel: 100.4 in a client height of 100 doesn't count. Returns null when
// nothing up the chain qualifies.
Element* FindScrollContainer(Element* element, bool vertical) {
    for (Element* e = element; e; e = e->GetParentNode()) {
        if (!e->Box().displayed) continue;
        const ElementBox& b = e->Box();
        const float client = vertical ? b.size.y - b.border[kTop] - b.border[kBottom]
                                      : b.size.x - b.border[kLeft] - b.border[kRight];
        const float full = vertical ? b.scroll_size.y : b.scroll_size.x;
        if (Scrolls(e->GetComputedValues(), vertical) && full > client + 0.5f) return e;
    }
    return nullptr;
}

// Returns true only if the clamped offset differs from the current one. With 300 of content in a
// client height of 100, a request for 250 becomes 200.
bool ScrollTo(Element* element, Vector2f offset) {
    const ElementBox& b = element->Box();
    const float client_w = b.size.x - b.border[kLeft] - b.border[kRight];
    const float client_h = b.size.y - b.border[kTop] - b.border[kBottom];
    // The inner max keeps the upper bound at zero or above when content is smaller than the box,
    // as std::clamp needs ordered bounds.
    offset.x = std::clamp(offset.x, 0.0f, std::max(b.scroll_size.x - client_w, 0.0f));
    offset.y = std::clamp(offset.y, 0.0f, std::max(b.scroll_size.y - client_h, 0.0f));
    if (offset == element->GetScrollOffset()) return false;
    const Vector2f delta = offset - element->GetScrollOffset();
    element->SetScrollOffsetRaw(offset);
    // Move every descendant's screen position by the scroll change.
    std::vector<Element*> stack;
    // The walk starts at the children because the scrolled box itself stays put.
    for (const ElementPtr& c : element->Children()) stack.push_back(c.get());
    while (!stack.empty()) {
        Element* e = stack.back();
        stack.pop_back();
        e->MutableBox().absolute = e->Box().absolute - delta;
        for (const ElementPtr& c : e->Children()) stack.push_back(c.get());
    }
    element->MarkGeometryDirty();
    if (Context* context = element->GetContext()) context->RequestRedraw();
    // Sent last, so handlers see the new offset and the moved boxes.
    EventDispatcher::Dispatch(element, "scroll", {}, false, false);
    return true;
}

bool VerticalScrollbar(const Element* element, ScrollbarGeometry& bar) {
    constexpr float kWidth = 6.0f, kMinThumb = 8.0f;
    const ElementBox& b = element->Box();
    if (!b.displayed || !Scrolls(element->GetComputedValues(), true) || IsTextField(element))
        return false;
    const float client_h = b.size.y - b.border[kTop] - b.border[kBottom];
    // These limits keep the thumb shorter than the track and the divisor for thumb_y0 above zero.
    if (client_h <= kMinThumb || b.scroll_size.y <= client_h + 0.5f) return false;
    // A client height of 100 over 400 of content gives a thumb of 25; over 2000 it would be 5 and
    // is raised to 8.
    const float thumb_h = std::max(client_h * client_h / b.scroll_size.y, kMinThumb);
    // Bar coordinates are relative to the element's own corner, not the screen.
    bar.x1 = b.size.x - b.border[kRight];
    bar.x0 = bar.x1 - kWidth;
    bar.track_y0 = b.border[kTop];
    bar.track_y1 = bar.track_y0 + client_h;
    bar.thumb_y0 = bar.track_y0 + element->GetScrollOffset().y / (b.scroll_size.y - client_h) *
                                      (client_h - thumb_h);
    bar.thumb_y1 = bar.thumb_y0 + thumb_h;
    return true;
}

// Inverts the thumb_y0 formula of VerticalScrollbar. The result isn't clamped here; ScrollTo does
// that.
float ScrollForThumb(const Element* element, const ScrollbarGeometry& bar, float thumb_y0) {
    const ElementBox& b = element->Box();
    const float client_h = bar.track_y1 - bar.track_y0;
    const float travel = client_h - (bar.thumb_y1 - bar.thumb_y0);
    if (travel <= 0.0f) return element->GetScrollOffset().y;
    return (thumb_y0 - bar.track_y0) / travel * (b.scroll_size.y - client_h);
}

void ScrollElementIntoView(Element* element, bool align_with_top) {
    Context* context = element->GetContext();
    if (!context) return;
    context->UpdateLayout();
    // Goes from inner to outer. Each ScrollTo shifts the element's absolute position, so its box
    // is read afresh for the next ancestor.
    for (Element* p = element->GetParentNode(); p; p = p->GetParentNode()) {
        if (!Scrolls(p->GetComputedValues(), true)) continue;
        const ElementBox& pb = p->Box();
        const float client_top = pb.absolute.y + pb.border[kTop];
        const float client_h = pb.size.y - pb.border[kTop] - pb.border[kBottom];
        const ElementBox& eb = element->Box();
        // Adding the offset converts a screen position to a content position: absolute 20, client
        // top 50 and offset 100 give 70.
        const float top = eb.absolute.y - client_top + p->GetScrollOffset().y;
        const float bottom = top + eb.size.y;
        float target = p->GetScrollOffset().y;
        // An element already fully in view leaves the target unchanged unless top alignment is
        // asked for.
        if (align_with_top || top < target)
            target = top;
        else if (bottom > target + client_h)
            target = bottom - client_h;
        ScrollTo(p, Vector2f(p->GetScrollOffset().x, target));
    }
}

}  // namespace Rml
