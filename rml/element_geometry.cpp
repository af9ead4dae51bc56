// Geometry getters and scrolling of elements; each brings layout up to date first.

#include <algorithm>

#include "rml/context.h"
#include "rml/element.h"
#include "rml/font_engine.h"
#include "rml/form_controls.h"
#include "rml/scrolling.h"
#include "rml/string_utilities.h"

namespace Rml {
namespace {

// Brings the boxes up to date before they are read; an element without a context keeps the values
// it last had.
void Refresh(const Element* e) {
    if (Context* context = e->GetContext()) context->UpdateLayout();
}

}  // namespace

float Element::GetAbsoluteLeft() {
    Refresh(this);
    return box_.absolute.x;
}
float Element::GetAbsoluteTop() {
    Refresh(this);
    return box_.absolute.y;
}
float Element::GetOffsetWidth() {
    Refresh(this);
    return box_.size.x;
}
float Element::GetOffsetHeight() {
    Refresh(this);
    return box_.size.y;
}
float Element::GetClientLeft() {
    Refresh(this);
    return box_.border[3];
}
float Element::GetClientTop() {
    Refresh(this);
    return box_.border[0];
}
// box_.size includes the borders, and the border array runs top, right, bottom, left. A box 200
// wide with borders of 2 gives 196; padding stays included.
float Element::GetClientWidth() {
    Refresh(this);
    return box_.size.x - box_.border[1] - box_.border[3];
}
float Element::GetClientHeight() {
    Refresh(this);
    return box_.size.y - box_.border[0] - box_.border[2];
}

// Nearest ancestor that is a document or is positioned other than static; null when the walk runs
// out of parents. It reads computed_ as it stands.
Element* Element::GetOffsetParent() {
    for (Element* p = parent_; p; p = p->parent_) {
        if (p->AsDocument() || p->computed_.position != Position::Static) return p;
    }
    return nullptr;
}

// Measured from the inner edge of the offset parent's left border: an element at 130 in a parent
// at 100 with a border of 5 gives 25.
float Element::GetOffsetLeft() {
    Refresh(this);
    Element* p = GetOffsetParent();
    return p ? box_.absolute.x - p->box_.absolute.x - p->box_.border[3] : box_.absolute.x;
}

float Element::GetOffsetTop() {
    Refresh(this);
    Element* p = GetOffsetParent();
    return p ? box_.absolute.y - p->box_.absolute.y - p->box_.border[0] : box_.absolute.y;
}

float Element::GetScrollLeft() {
    Refresh(this);
    return scroll_.x;
}
float Element::GetScrollTop() {
    Refresh(this);
    return scroll_.y;
}

// Refreshed first because the current scroll_.y is passed along to keep the other axis unchanged.
void Element::SetScrollLeft(float scroll_left) {
    Refresh(this);
    ScrollTo(this, Vector2f(scroll_left, scroll_.y));
}

void Element::SetScrollTop(float scroll_top) {
    Refresh(this);
    ScrollTo(this, Vector2f(scroll_.x, scroll_top));
}

float Element::GetScrollWidth() {
    Refresh(this);
    return std::max(box_.scroll_size.x, GetClientWidth());
}
float Element::GetScrollHeight() {
    Refresh(this);
    return std::max(box_.scroll_size.y, GetClientHeight());
}

void Element::ScrollIntoView(bool align_with_top) { ScrollElementIntoView(this, align_with_top); }

// Finds the caret offset nearest to a point in content coordinates. Points above the text use the
// first line and points below it the last; with a line height of 20, y 45 picks index 2 if that
// line exists.
std::size_t FieldLayout::OffsetAt(Vector2f point) const {
    if (lines.empty()) return 0;
    std::size_t index = 0;
    if (line_height > 0.0f && point.y > 0.0f)
        index = std::min(static_cast<std::size_t>(point.y / line_height), lines.size() - 1);
    const Line& line = lines[index];
    float x = 0.0f;
    std::size_t pos = line.begin;
    while (pos < line.end) {
        std::size_t next = pos;
        const char32_t cp = NextCodePoint(shown, next);
        const float advance = font ? font->Advance(cp) : 0.0f;
        // Stops at half a glyph's advance: with advances of 10, x 14 passes the first glyph (14 is
        // not below 5) and halts before the second (14 is below 15).
        if (point.x < x + advance / 2.0f) break;
        x += advance;
        pos = next;
    }
    return pos;
}

// With lines covering 0 to 5 and 5 to 9, offset 5 lands at the start of the second line.
Vector2f FieldLayout::PositionOf(std::size_t offset) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const bool last = i + 1 == lines.size();
        if (offset < line.begin) continue;
        // An offset at a wrap point belongs to the next line; a line feed ends its own line.
        if (offset > line.end || (offset == line.end && !last && lines[i + 1].begin == line.end))
            continue;
        const float x =
            font ? font->MeasureText(shown.substr(line.begin, offset - line.begin)) : 0.0f;
        return {x, line.y};
    }
    return {};
}

void ElementFormControl::PlaceCaretFromPointer(TextEditState& editor, const String& value,
                                               const Event& event, bool extend) {
    Refresh(this);
    const ElementBox& b = Box();
    Vector2f point(event.GetParameter<float>("mouse_x", 0.0f),
                   event.GetParameter<float>("mouse_y", 0.0f));
    // From pointer to content coordinates: take off the element's position and the content origin,
    // then add back what is scrolled away.
    point = point - b.absolute - field_.content_origin + TextScroll();
    const std::size_t shown_offset = field_.OffsetAt(point);
    // Map back from the shown text (a mask for passwords) to the value.
    std::size_t offset = shown_offset;
    // The sizes differ once a masked character takes several bytes, so the mapping counts code
    // points. For the value "é1" (3 bytes, two asterisks), a click after the first asterisk has
    // shown offset 1 and value offset 2.
    if (field_.shown.size() != value.size()) {
        const std::size_t n = CountCodePoints(field_.shown, 0, shown_offset);
        offset = 0;
        for (std::size_t i = 0; i < n && offset < value.size(); ++i)
            offset = NextBoundary(value, offset);
    }
    editor.Selection().caret = std::min(offset, value.size());
    // Keeping the anchor lets a drag or a shift-click extend the selection.
    if (!extend) editor.Selection().anchor = editor.Selection().caret;
    MarkGeometryDirty();
    MarkLayoutDirty();
}

}  // namespace Rml
