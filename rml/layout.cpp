// Box layout: block and inline formatting, inline-blocks, flex, positioned boxes, text fields
// and images; then screen positions.

#include "rml/layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "rml/element_document.h"
#include "rml/event_dispatcher.h"
#include "rml/font_engine.h"
#include "rml/form_controls.h"
#include "rml/renderer.h"
#include "rml/string_utilities.h"

namespace Rml {
namespace {

// Stands for "no limit" in flex maximums and in the wrap width of unwrapped text areas. It is
// finite, so arithmetic on it stays well defined.
constexpr float kUnbounded = 1.0e6f;

// Relative, absolute and fixed boxes all count: each collects and places the absolute boxes found
// below it.
bool IsPositioned(const ComputedValues& v) { return v.position != Position::Static; }
bool IsOutOfFlow(const ComputedValues& v) {
    return v.position == Position::Absolute || v.position == Position::Fixed;
}
// These tags are laid out as boxes of their own even when displayed inline. Flush asks again, so
// that it does not overwrite the size Layout gave them.
bool IsReplaced(const Element* e) {
    const String& t = e->GetTagName();
    return t == "img" || t == "input" || t == "textarea" || t == "select";
}

// May return null. Callers then measure text as 0 wide and estimate ascent and descent from the
// font size, so layout still completes.
SizedFont* FontFor(const ComputedValues& v) {
    FontEngine* fonts = GetFontEngine();
    return fonts ? fonts->GetFont(v.font_family, v.font_weight, v.font_style, v.font_size)
                 : nullptr;
}

// Drops the cached results as well, so that a subtree shown again is laid out afresh instead of
// matching sizes from before it was hidden.
void HideSubtree(Element* e) {
    e->MutableBox().displayed = false;
    e->MutableBox().cache.valid = false;
    e->ClearLayoutDirty();
    for (const ElementPtr& c : e->Children()) HideSubtree(c.get());
}

// Bounding box that grows with each Add. The empty flag makes the first Add replace the zeros:
// adding 10..20 to a fresh Rect gives x0 = 10, not 0.
struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty = true;
    void Add(float ax0, float ay0, float ax1, float ay1) {
        if (empty) {
            *this = {ax0, ay0, ax1, ay1, false};
            return;
        }
        x0 = std::min(x0, ax0);
        y0 = std::min(y0, ay0);
        x1 = std::max(x1, ax1);
        y1 = std::max(y1, ay1);
    }
};

// A flex container's main and cross axes: picks the x or y part of sizes, edges and lengths,
// so one pass serves rows and columns.
struct FlexAxes {
    bool row;
    float Main(Vector2f v) const { return row ? v.x : v.y; }
    float Cross(Vector2f v) const { return row ? v.y : v.x; }
    // A point or size from its main and cross parts.
    Vector2f Join(float main, float cross) const {
        // Applying it to a main and cross pair yields x and y whichever way the container runs, so
        // LayoutFlex also uses it to turn its results back into a height or an offset.
        return row ? Vector2f(main, cross) : Vector2f(cross, main);
    }
    const Length& MainLength(const Length& width, const Length& height) const {
        return row ? width : height;
    }
    const Length& CrossLength(const Length& width, const Length& height) const {
        return row ? height : width;
    }
    std::array<int, 2> MainEdges() const {
        return row ? std::array<int, 2>{kLeft, kRight} : std::array<int, 2>{kTop, kBottom};
    }
    std::array<int, 2> CrossEdges() const {
        return row ? std::array<int, 2>{kTop, kBottom} : std::array<int, 2>{kLeft, kRight};
    }
};

class Engine;

// Lines of inline content inside one block container.
class InlineFormatter {
public:
    // Feed it items in tree order, then call Flush, which places them and empties the formatter
    // for the next run of inline content. Boxes must be laid out before AddBox, and an inline
    // element's edges filled in before OpenInline, because the item widths are read from them at
    // that moment.
    InlineFormatter(Element* container, float width) : container_(container), width_(width) {}

    void AddText(ElementText* node);
    void AddBox(Element* box);
    void OpenInline(Element* element);
    void CloseInline(Element* element);
    void ForcedBreak(Element* source);
    bool HasContent() const { return !items_.empty(); }
    // Breaks the content into lines from `top`; returns the height used, extends `extent`.
    float Flush(float top, Vector2f content_origin, float& extent);

private:
    // A piece of inline content that is still unplaced. For Open and Close the width is the
    // element's left or right margin, border and padding, so those edges take up room on the line
    // like text does.
    struct Item {
        enum Kind { Word, Space, Box, Open, Close, Break } kind;
        Element* element;
        String text;
        float width = 0.0f;
        bool can_wrap = true;  // a line may end after this item
    };
    Element* container_;
    float width_;
    std::vector<Item> items_;
    // Starts true so that white space at the very beginning of the content is dropped.
    bool last_space_ = true;       // collapses spaces across text nodes
    std::vector<Element*> order_;  // inline elements and text nodes in tree order
};

// One layout run over the whole tree. Layout sizes a box and recurses through LayoutChildren,
// LayoutFlex or LayoutField, and the caller then sets the box's offset. Out-of-flow boxes are put
// aside on the way and placed once their containing box has its final size. Screen positions come
// last, in a separate walk, because they depend on the offsets and scroll positions of the
// ancestors.
class Engine {
public:
    Engine(Element* root, Vector2i dimensions, Renderer& renderer)
        : root_(root), dimensions_(dimensions), renderer_(renderer) {}

    void Run();
    // Lays out `e`; see LayoutCache for the meaning of the arguments.
    void Layout(Element* e, float available, float cb_width, float cb_height, float forced_width,
                float forced_height, bool shrink);

private:
    // What the content used, measured inside the content box: the height and the furthest right
    // edge. Padding and border of the element itself are not included; Layout adds them.
    struct Content {
        float height = 0.0f;
        float extent = 0.0f;
    };
    Content LayoutChildren(Element* e, float content_width, float content_height, Vector2f origin,
                           bool shrink);
    Content LayoutFlex(Element* e, float content_width, float content_height, Vector2f origin);
    Content LayoutField(Element* e, float content_width, Vector2f origin);
    void CollectInline(Element* e, InlineFormatter& formatter, float content_width,
                       float content_height);
    // Text, hidden and out-of-flow children, line breaks and inline elements: everything that
    // joins (or leaves) the inline flow without breaking it. False for block-level children.
    bool FlowInlineChild(Element* c, InlineFormatter& formatter, float content_width,
                         float content_height);
    void LayoutAbsolute(Element* containing, std::vector<Element*>& list);
    void CollectCachedAbsolutes(Element* e, std::vector<Element*>& list);
    void Place(Element* e, Vector2f offset, float cb_width, float cb_height);
    // Fixed boxes wait for the viewport, absolute ones for their nearest positioned ancestor.
    void PushOutOfFlow(Element* e) {
        e->MutableBox().displayed = true;
        if (e->GetComputedValues().position == Position::Fixed)
            fixed_.push_back(e);
        else if (!absolute_stack_.empty())
            absolute_stack_.back()->push_back(e);
    }
    void Positions(Element* e, Vector2f parent_absolute, Vector2f parent_scroll);

    Element* root_;
    Vector2i dimensions_;
    Renderer& renderer_;
    // Points at local lists in the Layout calls in progress, innermost last, so back() belongs to
    // the nearest positioned ancestor. A list must be popped before the call that owns it returns.
    std::vector<std::vector<Element*>*> absolute_stack_;
    // Filled while the documents are laid out, then placed against the root in Run.
    std::vector<Element*> fixed_;
    bool containing_resized_ = false;
};

// Stores the flow position plus the shift of a relatively positioned box. Left wins over right and
// top over bottom: left 10 with right 5 moves the box 10 to the right. The callers advance by the
// box's size and margins, not by this offset, so the shift does not move its neighbours. An
// unknown (negative) height counts as 0 for percentages.
void Engine::Place(Element* e, Vector2f offset, float cb_width, float cb_height) {
    const ComputedValues& v = e->GetComputedValues();
    if (v.position == Position::Relative) {
        if (!v.left.IsAuto())
            offset.x += v.left.Resolve(cb_width);
        else if (!v.right.IsAuto())
            offset.x -= v.right.Resolve(cb_width);
        if (!v.top.IsAuto())
            offset.y += v.top.Resolve(std::max(cb_height, 0.0f));
        else if (!v.bottom.IsAuto())
            offset.y -= v.bottom.Resolve(std::max(cb_height, 0.0f));
    }
    e->MutableBox().offset = offset;
}

// Sizes the box and its content but leaves its own offset to the caller. Forced sizes are
// border-box sizes, and a negative one means "not forced". A negative cb_height means the
// containing height is not known yet, while `available` is the room for the box including its
// margins.
void Engine::Layout(Element* e, float available, float cb_width, float cb_height,
                    float forced_width, float forced_height, bool shrink) {
    ElementBox& box = e->MutableBox();
    LayoutCache& cache = box.cache;
    box.displayed = true;
    // All six arguments must match exactly, since each can change the result. On a hit the sizes
    // and the offsets of the content below stay as the last run left them.
    if (!e->LayoutDirty() && cache.valid && cache.available == available &&
        cache.cb_width == cb_width && cache.cb_height == cb_height &&
        cache.forced_width == forced_width && cache.forced_height == forced_height &&
        cache.shrink == shrink) {
        if (containing_resized_ && !absolute_stack_.empty())
            CollectCachedAbsolutes(e, *absolute_stack_.back());
        return;
    }
    const ComputedValues& v = e->GetComputedValues();
    // Percentages on all four sides refer to the containing width, top and bottom included, so the
    // edges can be resolved before any height is known.
    for (int i = 0; i < 4; ++i) {
        box.margin[i] = v.margin[i].Resolve(cb_width, 0.0f);
        box.padding[i] = v.padding[i].Resolve(cb_width, 0.0f);
        box.border[i] = v.border_width[i];
    }
    const float extra_w =
        box.border[kLeft] + box.border[kRight] + box.padding[kLeft] + box.padding[kRight];
    const float extra_h =
        box.border[kTop] + box.border[kBottom] + box.padding[kTop] + box.padding[kBottom];
    // The maximum is applied first, so the minimum wins a conflict: a maximum of 100 with a
    // minimum of 150 gives 150. A percentage maximum of an unknown width is ignored, and a
    // percentage minimum is taken of 0. clamp_h follows the same rules for heights.
    auto clamp_w = [&](float w) {
        if (!v.max_width.IsAuto() && !(v.max_width.kind == Length::Percent && cb_width < 0))
            w = std::min(w, v.max_width.Resolve(cb_width));
        return std::max(w, v.min_width.Resolve(std::max(cb_width, 0.0f)));
    };
    auto clamp_h = [&](float h) {
        if (!v.max_height.IsAuto() && !(v.max_height.kind == Length::Percent && cb_height < 0))
            h = std::min(h, v.max_height.Resolve(cb_height));
        return std::max(h, v.min_height.Resolve(std::max(cb_height, 0.0f)));
    };
    // A percentage of an unknown size has nothing to refer to and is treated as auto. For heights
    // this happens when the parent takes its height from its content and passes -1.
    const bool width_auto = v.width.IsAuto() || (v.width.kind == Length::Percent && cb_width < 0);
    const bool height_auto =
        v.height.IsAuto() || (v.height.kind == Length::Percent && cb_height < 0);

    // Images take their texture's size, scaled by whichever of width and height is given.
    Vector2f intrinsic;
    const bool is_image = e->GetTagName() == "img";
    if (is_image) {
        const Vector2i size = renderer_.AcquireImage(e, e->GetAttribute<String>("src", ""));
        intrinsic = {static_cast<float>(size.x), static_cast<float>(size.y)};
    }

    // The first rule that applies decides: forced width, own width, image size, then the room left
    // over. With 300 available, margins of 10 on both sides and 20 of padding and border, an auto
    // width becomes 260.
    float content_w;
    if (forced_width >= 0.0f)
        content_w = forced_width - extra_w;
    else if (!width_auto)
        content_w = v.width.Resolve(cb_width);
    else if (is_image) {
        content_w = intrinsic.x;
        // With only the height given, the width follows the picture's proportions: 200x100 at
        // height 50 becomes 100 wide. The test on intrinsic.y avoids dividing by zero when the
        // image has no size.
        if (!height_auto && intrinsic.y > 0)
            content_w = intrinsic.x * v.height.Resolve(cb_height) / intrinsic.y;
    } else
        content_w = available - box.margin[kLeft] - box.margin[kRight] - extra_w;
    // A forced width skips the limits here; along a row LayoutFlex has already clamped it to the
    // item's minimum and maximum.
    if (forced_width < 0.0f) content_w = clamp_w(content_w);
    content_w = std::max(content_w, 0.0f);

    // Stays -1 while the height must come from the content, and is also what children get as their
    // percentage base. A known height is floored at 0, because a negative one would be read as
    // unknown.
    float definite_h = -1.0f;
    if (forced_height >= 0.0f)
        definite_h = std::max(forced_height - extra_h, 0.0f);
    else if (!height_auto)
        definite_h = std::max(clamp_h(v.height.Resolve(cb_height)), 0.0f);

    const Vector2f origin(box.border[kLeft] + box.padding[kLeft],
                          box.border[kTop] + box.padding[kTop]);
    std::vector<Element*> absolutes;
    // A document collects absolute boxes even when it is not positioned itself, so the boxes
    // inside it do not escape to the root.
    const bool containing = IsPositioned(v) || e->AsDocument();
    const bool saved_resized = containing_resized_;
    if (containing) {
        absolute_stack_.push_back(&absolutes);
        containing_resized_ = !cache.valid;
    }

    Content content;
    if (is_image) {
        content.height =
            height_auto ? (intrinsic.x > 0 ? intrinsic.y * content_w / intrinsic.x : intrinsic.y)
                        : 0.0f;
        content.extent = content_w;
    } else if (IsTextField(e)) {
        content = LayoutField(e, content_w, origin);
    } else {
        // Only an auto width that nobody forced may shrink; a given width stands even when the
        // caller asks for a tight fit.
        const bool shrink_now = shrink && width_auto && forced_width < 0.0f;
        if (shrink_now) {
            // Shrink to the content: lay out at the available width, then at what the content used.
            const Content measured = LayoutChildren(e, content_w, definite_h, origin, true);
            // With 400 available and content reaching 120, the box becomes 120 wide. The limits
            // are applied to the measured width, so a minimum width can keep it wider. It never
            // grows past the available width it was measured at.
            const float fitted = std::max(clamp_w(measured.extent), 0.0f);
            if (fitted < content_w) content_w = fitted;
            // The measuring pass has already put the absolute descendants on this box's list;
            // without clearing, the second pass would list them twice.
            if (containing) absolutes.clear();
        }
        content = v.display == Display::Flex
                      ? LayoutFlex(e, content_w, definite_h, origin)
                      : LayoutChildren(e, content_w, definite_h, origin, false);
    }
    // A definite height was clamped when it was computed or is imposed by the caller, so the
    // limits are applied just to the height that comes from the content.
    float content_h = definite_h >= 0.0f ? definite_h : clamp_h(content.height);
    if (is_image && definite_h < 0.0f && !height_auto) content_h = v.height.Resolve(cb_height);
    if (is_image && height_auto && !width_auto && intrinsic.x > 0)
        content_h = clamp_h(intrinsic.y * content_w / intrinsic.x);
    content_h = std::max(content_h, 0.0f);

    const Vector2f old_size = box.size;
    box.size = {content_w + extra_w, content_h + extra_h};
    const float client_w = box.size.x - box.border[kLeft] - box.border[kRight];
    const float client_h = box.size.y - box.border[kTop] - box.border[kBottom];
    // Never smaller than the padding box. With 100 of client height, 180 of content and 10 of
    // padding above and below, the scroll height is 200 and the box can scroll by 100.
    box.scroll_size = {
        std::max(client_w, content.extent + box.padding[kLeft] + box.padding[kRight]),
        std::max(client_h, content.height + box.padding[kTop] + box.padding[kBottom])};

    if (containing) {
        containing_resized_ = containing_resized_ || !(old_size == box.size);
        absolute_stack_.pop_back();
        // Comes after the size is final, because right, bottom and percentage values refer to it.
        // It also comes after scroll_size is set, so absolute boxes do not enlarge the scroll
        // range.
        LayoutAbsolute(e, absolutes);
        // Siblings laid out next must see the state of the enclosing positioned box again, not of
        // this one.
        containing_resized_ = saved_resized;
    }
    // Keep the scroll position inside the new range.
    const Vector2f max_scroll(box.scroll_size.x - client_w, box.scroll_size.y - client_h);
    Vector2f scroll = e->GetScrollOffset();
    // If the content shrinks to 300 in a client height of 200, a scroll position of 250 is pulled
    // back to 100.
    scroll.x = std::clamp(scroll.x, 0.0f, std::max(max_scroll.x, 0.0f));
    scroll.y = std::clamp(scroll.y, 0.0f, std::max(max_scroll.y, 0.0f));
    e->SetScrollOffsetRaw(scroll);

    // Written after the content is done, with the arguments that the test at the top compares. The
    // last value is the width the content needed, including this box's edges and margins.
    cache = {true,         available,
             cb_width,     cb_height,
             forced_width, forced_height,
             shrink,       content.extent + extra_w + box.margin[kLeft] + box.margin[kRight]};
    e->ClearLayoutDirty();
    e->SetGeometryDirty(true);
}

// Finds the absolute boxes below a cached element without laying it out. The walk stops at
// positioned descendants, since absolute boxes beneath those belong to them, and it does not enter
// an out-of-flow box that it has put on a list.
void Engine::CollectCachedAbsolutes(Element* e, std::vector<Element*>& list) {
    for (const ElementPtr& c : e->Children()) {
        if (!c->Box().displayed || c->IsTextNode()) continue;
        const ComputedValues& v = c->GetComputedValues();
        if (IsOutOfFlow(v)) {
            (v.position == Position::Fixed ? fixed_ : list).push_back(c.get());
            continue;
        }
        if (!IsPositioned(v)) CollectCachedAbsolutes(c.get(), list);
    }
}

// Lays out and places boxes against the padding box of `containing`, whose size must be final. Run
// also uses it for the documents and fixed boxes, with the root as the containing box. A box with
// neither left nor right set goes to the left edge plus its margin, not to where it would have
// stood in the flow; the same holds for top and bottom.
void Engine::LayoutAbsolute(Element* containing, std::vector<Element*>& list) {
    const ElementBox& cbox = containing->Box();
    const float cb_w = cbox.size.x - cbox.border[kLeft] - cbox.border[kRight];
    const float cb_h = cbox.size.y - cbox.border[kTop] - cbox.border[kBottom];
    for (Element* a : list) {
        const ComputedValues& v = a->GetComputedValues();
        const bool has_l = !v.left.IsAuto(), has_r = !v.right.IsAuto();
        const bool has_t = !v.top.IsAuto(), has_b = !v.bottom.IsAuto();
        const float l = v.left.Resolve(cb_w), r = v.right.Resolve(cb_w);
        const float t = v.top.Resolve(cb_h), b = v.bottom.Resolve(cb_h);
        float forced_w = -1.0f, forced_h = -1.0f;
        ElementBox& box = a->MutableBox();
        // Resolved here because box.margin is not filled in until Layout runs, yet the forced
        // sizes have to be known before that. Vertical margins refer to the width too, as in
        // Layout.
        float margin_h = 0.0f, margin_v = 0.0f;
        for (int i : {kLeft, kRight}) margin_h += v.margin[i].Resolve(cb_w);
        for (int i : {kTop, kBottom}) margin_v += v.margin[i].Resolve(cb_w);
        // Two opposite edges with an auto size stretch the box between them: in a width of 400,
        // left 20 and right 30 force 350. The floor at 0 matters, as a negative value would mean
        // "not forced".
        if (v.width.IsAuto() && has_l && has_r) forced_w = std::max(cb_w - l - r - margin_h, 0.0f);
        if (v.height.IsAuto() && has_t && has_b) forced_h = std::max(cb_h - t - b - margin_v, 0.0f);
        const float available = cb_w - (has_l ? l : 0.0f) - (has_r ? r : 0.0f);
        // A document's body fills the context's width like a block; other boxes shrink to fit.
        Layout(a, available, cb_w, cb_h, forced_w, forced_h,
               v.width.IsAuto() && forced_w < 0.0f && !a->AsDocument());
        // Must follow Layout, which sets the margins and size read here. Left wins over right.
        // With only right given, a box 100 wide at right 10 in a width of 400 starts at 290.
        float x = has_l   ? l + box.margin[kLeft]
                  : has_r ? cb_w - r - box.margin[kRight] - box.size.x
                          : box.margin[kLeft];
        float y = has_t   ? t + box.margin[kTop]
                  : has_b ? cb_h - b - box.margin[kBottom] - box.size.y
                          : box.margin[kTop];
        // Positions so far count from the padding box, while offsets count from the border box, so
        // the border is added.
        Vector2f pos(cbox.border[kLeft] + x, cbox.border[kTop] + y);
        // Offsets are kept relative to the parent in the tree, which may sit inside `containing`.
        for (Element* p = a->GetParentNode(); p && p != containing; p = p->GetParentNode())
            pos = pos - p->Box().offset;
        box.offset = pos;
    }
}

// Stacks the children from top to bottom, with `cursor` as the height used so far. Inline children
// gather in the formatter until a block child or the end of the list flushes them into lines. The
// result is valid for one content width, which is why Layout calls this again after shrinking.
Engine::Content Engine::LayoutChildren(Element* e, float content_width, float content_height,
                                       Vector2f origin, bool shrink) {
    Content content;
    InlineFormatter inlines(e, content_width);
    float cursor = 0.0f;
    for (const ElementPtr& owned : e->Children()) {
        Element* c = owned.get();
        if (FlowInlineChild(c, inlines, content_width, content_height)) continue;
        const ComputedValues& v = c->GetComputedValues();
        if (v.display == Display::Inline || v.display == Display::InlineBlock) {
            // The size has to be known before AddBox, which copies the width into the line item.
            Layout(c, content_width, content_width, content_height, -1.0f, -1.0f, v.width.IsAuto());
            inlines.AddBox(c);
            continue;
        }
        // Text before this block must become lines first, so that it sits above the block and the
        // cursor is right.
        if (inlines.HasContent()) cursor += inlines.Flush(cursor, origin, content.extent);
        // In the measuring pass the request to shrink is passed down, so nested blocks report the
        // width of their content instead of filling the available width.
        Layout(c, content_width, content_width, content_height, -1.0f, -1.0f, shrink);
        const ElementBox& b = c->Box();
        float x = b.margin[kLeft];
        // Two auto margins centre a box of given width: 200 in 500 starts at 150. A box wider than
        // its container stays at the left edge.
        if (v.margin[kLeft].IsAuto() && v.margin[kRight].IsAuto() && !v.width.IsAuto())
            x = std::max((content_width - b.size.x) / 2.0f, 0.0f);
        Place(c, origin + Vector2f(x, cursor + b.margin[kTop]), content_width, content_height);
        // Vertical margins add up and do not collapse: 10 below one block and 20 above the next
        // leave 30 between them.
        cursor += b.margin[kTop] + b.size.y + b.margin[kBottom];
        content.extent = std::max(content.extent, x + b.size.x + b.margin[kRight]);
    }
    if (inlines.HasContent()) cursor += inlines.Flush(cursor, origin, content.extent);
    content.height = cursor;
    return content;
}

// An inline element gets no box layout of its own. Its edges are resolved here, its children join
// the same lines between an Open and a Close item, and Flush derives its size from where they
// land. The edges must be set before OpenInline and CloseInline read them.
void Engine::CollectInline(Element* e, InlineFormatter& formatter, float content_width,
                           float content_height) {
    ElementBox& box = e->MutableBox();
    box.displayed = true;
    const ComputedValues& v = e->GetComputedValues();
    for (int i = 0; i < 4; ++i) {
        box.margin[i] = v.margin[i].Resolve(content_width, 0.0f);
        box.padding[i] = v.padding[i].Resolve(content_width, 0.0f);
        box.border[i] = v.border_width[i];
    }
    formatter.OpenInline(e);
    for (const ElementPtr& owned : e->Children()) {
        Element* c = owned.get();
        if (FlowInlineChild(c, formatter, content_width, content_height)) continue;
        // Anything else inside an inline element flows as an inline block.
        Layout(c, content_width, content_width, content_height, -1.0f, -1.0f,
               c->GetComputedValues().width.IsAuto());
        formatter.AddBox(c);
    }
    formatter.CloseInline(e);
    e->ClearLayoutDirty();
    e->SetGeometryDirty(true);
    // Its geometry comes from the lines of the container, so a stored Layout result must not be
    // reused if the element later becomes a block.
    box.cache.valid = false;
}

// The order of the tests matters. Text nodes come first, and hidden elements come before
// out-of-flow ones so that a hidden absolute box is never queued. When false is returned nothing
// has been added, and the caller must lay the child out itself.
bool Engine::FlowInlineChild(Element* c, InlineFormatter& formatter, float content_width,
                             float content_height) {
    if (c->IsTextNode()) {
        formatter.AddText(static_cast<ElementText*>(c));
        return true;
    }
    const ComputedValues& v = c->GetComputedValues();
    if (v.display == Display::None) {
        HideSubtree(c);
        return true;
    }
    if (IsOutOfFlow(v)) {
        PushOutOfFlow(c);
        return true;
    }
    if (c->GetTagName() == "br") {
        c->MutableBox().displayed = true;
        formatter.ForcedBreak(c);
        return true;
    }
    if (v.display == Display::Inline && !IsReplaced(c)) {
        CollectInline(c, formatter, content_width, content_height);
        return true;
    }
    return false;
}

// Places the items on a single line, without wrapping. It finds a base size for each item, shares
// out the free space, lays the items out at the result, settles the cross size and finally
// positions them. Sizes here are border-box sizes, with margins kept apart.
Engine::Content Engine::LayoutFlex(Element* e, float content_width, float content_height,
                                   Vector2f origin) {
    const ComputedValues& cv = e->GetComputedValues();
    // Loose text in a flex container is laid out as ordinary block content.
    for (const ElementPtr& c : e->Children()) {
        // Text that is only white space does not trigger this; the loop below hides it.
        if (c->IsTextNode() && !Trim(static_cast<ElementText*>(c.get())->GetText()).empty())
            return LayoutChildren(e, content_width, content_height, origin, false);
    }
    const FlexAxes axes{cv.flex_direction == FlexDirection::Row ||
                        cv.flex_direction == FlexDirection::RowReverse};
    const bool reverse = cv.flex_direction == FlexDirection::RowReverse ||
                         cv.flex_direction == FlexDirection::ColumnReverse;
    const float gap = axes.row ? cv.column_gap : cv.row_gap;
    const Vector2f content_size(content_width, content_height);
    struct FlexItem {
        Element* e;
        // min and max include padding and border, like base and size, so the four can be compared
        // directly.
        float base = 0, size = 0, margin_main = 0, margin_cross = 0, min = 0, max = kUnbounded;
    };
    std::vector<FlexItem> items;
    for (const ElementPtr& owned : e->Children()) {
        Element* c = owned.get();
        if (c->IsTextNode()) {
            HideSubtree(c);
            continue;
        }
        const ComputedValues& v = c->GetComputedValues();
        if (v.display == Display::None) {
            HideSubtree(c);
            continue;
        }
        if (IsOutOfFlow(v)) {
            PushOutOfFlow(c);
            continue;
        }
        FlexItem item{c};
        float extra_main = 0.0f;
        for (int i : axes.MainEdges()) {
            // The same padding and border that Layout subtracts from a forced size, so the content
            // ends up with exactly the length that the style asked for.
            extra_main += v.padding[i].Resolve(content_width) + v.border_width[i];
            item.margin_main += v.margin[i].Resolve(content_width, 0.0f);
        }
        for (int i : axes.CrossEdges())
            item.margin_cross += v.margin[i].Resolve(content_width, 0.0f);
        const float main_base = axes.Main(content_size);
        const Length& main_len = axes.MainLength(v.width, v.height);
        // flex-basis comes first, then the width or height along the main axis, then the measured
        // content. A percentage is skipped when the main size is unknown, as in a column of auto
        // height.
        if (!v.flex_basis.IsAuto() && !(v.flex_basis.kind == Length::Percent && main_base < 0)) {
            item.base = v.flex_basis.Resolve(main_base) + extra_main;
        } else if (!main_len.IsAuto() && !(main_len.kind == Length::Percent && main_base < 0)) {
            item.base = main_len.Resolve(main_base) + extra_main;
        } else {
            // Measured at its content size: shrunk to fit along a row, full width in a column.
            Layout(c, content_width, content_width, content_height, -1.0f, -1.0f, axes.row);
            item.base = axes.Main(c->Box().size);
        }
        const Length& min_len = axes.MainLength(v.min_width, v.min_height);
        const Length& max_len = axes.MainLength(v.max_width, v.max_height);
        item.min = min_len.Resolve(std::max(main_base, 0.0f)) + extra_main;
        if (!max_len.IsAuto() && !(max_len.kind == Length::Percent && main_base < 0))
            item.max = max_len.Resolve(main_base) + extra_main;
        // Taking the larger of min and max as the upper bound lets the minimum win, and keeps the
        // range valid for std::clamp.
        item.base = std::clamp(item.base, item.min, std::max(item.min, item.max));
        items.push_back(item);
    }
    // The test for no items is needed because size() - 1 would wrap around to a huge number.
    float used = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    for (const FlexItem& it : items) used += it.base + it.margin_main;
    float main_size = axes.Main(content_size);
    // A container of unknown main size takes what its items need, so nothing is left to grow into
    // and nothing has to shrink.
    if (main_size < 0.0f) main_size = used;
    const float free = main_size - used;
    float grow = 0.0f, shrink = 0.0f;
    for (const FlexItem& it : items) {
        grow += it.e->GetComputedValues().flex_grow;
        // Shrinking is weighted by base size, so large items give up more. Bases of 300 and 100
        // with factor 1 in a container of 300 lose 75 and 25, ending at 225 and 75.
        shrink += it.e->GetComputedValues().flex_shrink * it.base;
    }
    for (FlexItem& it : items) {
        const ComputedValues& v = it.e->GetComputedValues();
        it.size = it.base;
        // Free space of 90 with growth factors 1 and 2 adds 30 and 60.
        if (free > 0.0f && grow > 0.0f)
            it.size += free * v.flex_grow / grow;
        else if (free < 0.0f && shrink > 0.0f)
            it.size += free * v.flex_shrink * it.base / shrink;
        // The limits are applied after the split and the difference is not shared out again. The
        // sizes may therefore not add up to main_size, and the total below is taken from the
        // laid-out boxes.
        it.size = std::max(std::clamp(it.size, it.min, std::max(it.min, it.max)), 0.0f);
    }
    // Lays an item out at its main size; with stretching, across the whole line as well. An
    // unstretched item of a column shrinks to its content across.
    auto lay = [&](FlexItem& it, float cross) {
        const ComputedValues& v = it.e->GetComputedValues();
        const bool stretch =
            cv.align_items == AlignItems::Stretch && axes.CrossLength(v.width, v.height).IsAuto();
        // Layout expects a border-box size, so the margins come off first. While the cross size is
        // unknown nothing is forced, and the item takes its natural size.
        const float cross_forced =
            stretch && cross >= 0.0f ? std::max(cross - it.margin_cross, 0.0f) : -1.0f;
        const Vector2f forced = axes.Join(it.size, cross_forced);
        Layout(it.e, content_width, content_width, content_height, forced.x, forced.y,
               !axes.row && cross_forced < 0.0f);
    };
    float cross = axes.Cross(content_size);
    for (FlexItem& it : items) lay(it, cross);
    // Happens for a row of auto height. Items of 40 and 60, laid out at their natural heights,
    // give a cross size of 60; with stretching a second pass then forces the first to 60 as well.
    if (cross < 0.0f) {
        cross = 0.0f;
        for (const FlexItem& it : items)
            cross = std::max(cross, axes.Cross(it.e->Box().size) + it.margin_cross);
        if (cv.align_items == AlignItems::Stretch)
            for (FlexItem& it : items) lay(it, cross);
    }
    float total = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    for (const FlexItem& it : items) total += axes.Main(it.e->Box().size) + it.margin_main;
    // Floored at 0, so overflowing items begin at the start edge instead of being pushed out
    // before it.
    const float left_over = std::max(main_size - total, 0.0f);
    float start = 0.0f, between = gap;
    const auto n = static_cast<float>(items.size());
    // With 60 left over and three items, space-between adds 30 between items; space-around starts
    // at 10 and adds 20; space-evenly starts at 15 and adds 15. These come on top of the gap. The
    // test for n > 1 avoids dividing by zero.
    switch (cv.justify_content) {
        case JustifyContent::FlexStart:
            break;
        case JustifyContent::FlexEnd:
            start = left_over;
            break;
        case JustifyContent::Center:
            start = left_over / 2.0f;
            break;
        case JustifyContent::SpaceBetween:
            if (n > 1) between += left_over / (n - 1);
            break;
        case JustifyContent::SpaceAround:
            start = left_over / (2.0f * n);
            between += left_over / n;
            break;
        case JustifyContent::SpaceEvenly:
            start = left_over / (n + 1);
            between += left_over / (n + 1);
            break;
    }
    float pos = start;
    for (FlexItem& it : items) {
        const ElementBox& b = it.e->Box();
        const float item_main = axes.Main(b.size);
        const float item_cross = axes.Cross(b.size) + it.margin_cross;
        float cross_pos = 0.0f;
        // Other alignments leave the item at the start of the cross axis. An item of 40 in a cross
        // size of 100 is centred at 30.
        if (cv.align_items == AlignItems::FlexEnd) cross_pos = cross - item_cross;
        if (cv.align_items == AlignItems::Center) cross_pos = (cross - item_cross) / 2.0f;
        // Reversed directions mirror the position: in a main size of 300 the first item, 100 long
        // and without margins, goes to 200. `pos` still advances in tree order.
        const float main_pos = reverse ? main_size - pos - item_main - it.margin_main : pos;
        // The positions are those of the margin box, while an offset names the border-box corner,
        // so the left and top margins are added.
        const Vector2f offset =
            axes.Join(main_pos, cross_pos) + Vector2f(b.margin[kLeft], b.margin[kTop]);
        Place(it.e, origin + offset, content_width, content_height);
        pos += item_main + it.margin_main + between;
    }
    Content content;
    content.height = axes.Join(main_size, cross).y;
    content.extent = axes.row ? std::max(total, 0.0f) : cross;
    // Any other alignment may move items away from the start, so the whole main size counts as
    // used.
    if (axes.row && cv.justify_content != JustifyContent::FlexStart)
        content.extent = std::max(content.extent, main_size);
    return content;
}

// Fills the control's FieldLayout for a text input or a text area. The casts rely on Layout having
// checked IsTextField first. scroll_x is not reset, as it carries over from the previous layout
// and is only adjusted to the caret.
Engine::Content Engine::LayoutField(Element* e, float content_width, Vector2f origin) {
    auto* control = static_cast<ElementFormControl*>(e);
    FieldLayout& field = control->Field();
    const ComputedValues& v = e->GetComputedValues();
    const bool multi = e->GetTagName() == "textarea";
    field.shown =
        multi ? control->GetValue() : static_cast<ElementFormControlInput*>(e)->GetDisplayedText();
    field.font = FontFor(v);
    field.line_height = v.line_height;
    // Splits the extra line height evenly above and below the text. With a line height of 24, a
    // font height of 18 and an ascent of 14, the baseline lies 17 below the top of the line.
    field.ascent = field.font
                       ? field.font->Ascent() + (v.line_height - field.font->LineHeight()) / 2.0f
                       : 0.0f;
    field.content_origin = origin;
    field.lines.clear();
    const String& text = field.shown;
    auto width_of = [&](std::size_t b, std::size_t end) {
        return field.font ? field.font->MeasureText(text.substr(b, end - b)) : 0.0f;
    };
    float extent = 0.0f;
    if (!multi) {
        // One line exists even for an empty value, so the field keeps its height.
        field.lines.push_back({0, text.size(), 0.0f});
        extent = width_of(0, text.size());
    } else {
        // Lines end at line feeds and, unless white-space forbids it, wrap at spaces (or anywhere
        // in a word longer than the box).
        const bool wrap = v.white_space != WhiteSpace::Nowrap && v.white_space != WhiteSpace::Pre;
        const float wrap_width = wrap ? content_width : kUnbounded;
        std::size_t line_start = 0;
        while (true) {
            const std::size_t nl = text.find('\n', line_start);
            const std::size_t para_end = nl == String::npos ? text.size() : nl;
            std::size_t b = line_start;
            // The body runs at least once, so an empty paragraph still yields a line: "a\n\nb"
            // gives three, and a trailing line feed gives an empty last line for the caret. The
            // line feed itself belongs to no line's range.
            do {
                std::size_t pos = b, last_break = String::npos;
                float w = 0.0f;
                while (pos < para_end) {
                    std::size_t next = pos;
                    const char32_t cp = NextCodePoint(text, next);
                    const float adv = field.font ? field.font->Advance(cp) : 0.0f;
                    // The test pos > b puts at least one character on each line. Without it, a box
                    // narrower than a character would never get past it.
                    if (w + adv > wrap_width && pos > b) break;
                    w += adv;
                    pos = next;
                    if (cp == ' ') last_break = pos;
                }
                std::size_t end = pos;
                // Goes back to the last space when text remains. With room for eight equal
                // characters, "hello world" stops at 8 and breaks at 6, giving "hello " and
                // "world"; the space stays on the first line.
                if (pos < para_end && last_break != String::npos && last_break > b)
                    end = last_break;
                field.lines.push_back(
                    {b, end, static_cast<float>(field.lines.size()) * field.line_height});
                extent = std::max(extent, width_of(b, end));
                b = end;
            } while (b < para_end);
            if (nl == String::npos) break;
            line_start = nl + 1;
        }
    }
    // A single-line field scrolls sideways to keep the caret visible.
    if (!multi) {
        auto* input = static_cast<ElementFormControlInput*>(e);
        const String value = input->GetValue();
        // The caret counts bytes of the value, but a password shows one '*' per character.
        // Counting code points converts between them: in "éa" a caret at byte 2 is one character
        // in, so byte 1 of the mask.
        const std::size_t caret_cp =
            CountCodePoints(value, 0, std::min(input->GetTextSelection().caret, value.size()));
        std::size_t caret_byte = 0;
        for (std::size_t i = 0; i < caret_cp && caret_byte < text.size(); ++i)
            caret_byte = NextBoundary(text, caret_byte);
        const float caret_x = width_of(0, caret_byte);
        // Scrolls by the least amount that shows the caret. In a width of 100, a caret at 130
        // moves the scroll from 0 to 30; going back to 20 then sets it to 20.
        if (caret_x - field.scroll_x > content_width) field.scroll_x = caret_x - content_width;
        if (caret_x < field.scroll_x) field.scroll_x = caret_x;
        // After text is deleted this pulls the line back into view. The extra 1 leaves room for a
        // caret behind the last character.
        field.scroll_x =
            std::max(0.0f, std::min(field.scroll_x, std::max(extent - content_width, 0.0f) + 1.0f));
    }
    Content content;
    content.height = static_cast<float>(field.lines.size()) * field.line_height;
    // A single-line field moves its text through scroll_x, so it reports just its own width and
    // gets no sideways scroll range as an element.
    content.extent = content_width;
    // Unwrapped lines scroll sideways, with room for the caret after the longest.
    if (multi) content.extent = extent > content_width ? extent + 1.0f : extent;
    return content;
}

// Visits all displayed boxes, including those with a cached layout, since a moved or scrolled
// ancestor shifts them as well. A child at offset 200 in a parent at 50 that is scrolled by 40
// lands at 210.
void Engine::Positions(Element* e, Vector2f parent_absolute, Vector2f parent_scroll) {
    ElementBox& box = e->MutableBox();
    box.absolute = parent_absolute + box.offset - parent_scroll;
    for (const ElementPtr& c : e->Children())
        if (c->Box().displayed) Positions(c.get(), box.absolute, e->GetScrollOffset());
}

void Engine::Run() {
    Element* root = root_;
    const Vector2i dims = dimensions_;
    const auto w = static_cast<float>(dims.x), h = static_cast<float>(dims.y);
    std::vector<Element*> documents;
    absolute_stack_.push_back(&documents);
    containing_resized_ = !root->Box().cache.valid || !(root->Box().size == Vector2f(w, h));
    for (const ElementPtr& doc : root->Children()) {
        if (doc->GetComputedValues().display == Display::None) {
            HideSubtree(doc.get());
            continue;
        }
        documents.push_back(doc.get());
    }
    ElementBox& rbox = root->MutableBox();
    // The root itself is never passed to Layout, so it gets the context's size here, before
    // LayoutAbsolute reads it as the containing box.
    rbox.size = {w, h};
    rbox.displayed = true;
    rbox.cache.valid = true;
    absolute_stack_.pop_back();
    // The documents come first: laying them out fills fixed_, and the fixed boxes need their
    // ancestors' offsets to convert their own. Positions needs all offsets and therefore runs
    // last.
    LayoutAbsolute(root, documents);
    LayoutAbsolute(root, fixed_);
    root->ClearLayoutDirty();
    Positions(root, Vector2f(), Vector2f());
}

// ---- Inline formatting ----

void InlineFormatter::AddText(ElementText* node) {
    // Cuts the text into words, spaces and line breaks according to white-space, measuring each
    // piece once. Lines are not known yet; Flush decides where they end. The node is entered in
    // order_ even if it yields no items, so that Flush still gives it a size and an offset.
    order_.push_back(node);
    const ComputedValues& v = node->GetComputedValues();
    node->MutableBox().displayed = true;
    node->font = FontFor(v);
    node->ClearLayoutDirty();
    node->SetGeometryDirty(true);
    // pre and pre-wrap keep all spaces and line feeds, pre-line keeps just the line feeds, and the
    // other values collapse both.
    const bool keep_spaces =
        v.white_space == WhiteSpace::Pre || v.white_space == WhiteSpace::PreWrap;
    const bool keep_breaks = keep_spaces || v.white_space == WhiteSpace::PreLine;
    const bool wrap = v.white_space != WhiteSpace::Nowrap && v.white_space != WhiteSpace::Pre;
    const String& text = node->GetText();
    SizedFont* font = node->font;
    auto measure = [&](const String& s) { return font ? font->MeasureText(s) : 0.0f; };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' && keep_breaks) {
            items_.push_back({Item::Break, node, "", 0.0f, true});
            // Spaces right after a break would start a line, so collapsible ones are dropped.
            last_space_ = true;
            ++i;
            continue;
        }
        if (IsSpace(c)) {
            std::size_t j = i;
            while (j < text.size() && IsSpace(text[j]) && !(text[j] == '\n' && keep_breaks)) ++j;
            // Kept white space turns each tab into four spaces and any other character into one.
            // last_space_ is cleared so that a following collapsible space is not swallowed.
            if (keep_spaces) {
                String spaces;
                for (std::size_t k = i; k < j; ++k) spaces += text[k] == '\t' ? "    " : " ";
                items_.push_back({Item::Space, node, spaces, measure(spaces), wrap});
                last_space_ = false;
            } else if (!last_space_) {
                // A whole run becomes one space, and none if the content before already ended in
                // one, even in another text node: "a " followed by " b" keeps a single space.
                items_.push_back({Item::Space, node, " ", measure(" "), wrap});
                last_space_ = true;
            }
            i = j;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !IsSpace(text[j])) ++j;
        String word = text.substr(i, j - i);
        const float width = measure(word);
        // No line may end directly after a word, so text that touches across element borders, such
        // as "foo" followed by a bold "bar", stays together.
        items_.push_back({Item::Word, node, std::move(word), width, false});
        last_space_ = false;
        i = j;
    }
}

void InlineFormatter::AddBox(Element* box) {
    order_.push_back(box);
    const ElementBox& b = box->Box();
    // The margins are part of the width, so neighbours keep their distance. Unlike a word, a box
    // may be followed by a line break.
    items_.push_back({Item::Box, box, "", b.margin[kLeft] + b.size.x + b.margin[kRight], true});
    last_space_ = false;
}

// Leaves last_space_ alone, so a space before the element and one at its start still collapse into
// one.
void InlineFormatter::OpenInline(Element* element) {
    order_.push_back(element);
    const ElementBox& b = element->Box();
    items_.push_back(
        {Item::Open, element, "", b.margin[kLeft] + b.border[kLeft] + b.padding[kLeft], false});
}

void InlineFormatter::CloseInline(Element* element) {
    const ElementBox& b = element->Box();
    items_.push_back(
        {Item::Close, element, "", b.margin[kRight] + b.border[kRight] + b.padding[kRight], false});
}

void InlineFormatter::ForcedBreak(Element* source) {
    order_.push_back(source);
    items_.push_back({Item::Break, source, "", 0.0f, true});
    last_space_ = true;
}

// Works in three steps: it breaks the items into lines, then sets each line's height and baseline
// while recording a rectangle per element, and finally turns those rectangles into sizes and
// offsets.
float InlineFormatter::Flush(float top, Vector2f content_origin, float& extent) {
    const ComputedValues& cv = container_->GetComputedValues();
    // The container's own font gives each line a minimum height and baseline, whatever is on it.
    // Without a font, 80% and 20% of the font size stand in for ascent and descent.
    SizedFont* strut_font = FontFor(cv);
    const float strut_ascent = strut_font ? strut_font->Ascent() : cv.font_size * 0.8f;
    const float strut_descent = strut_font ? strut_font->Descent() : cv.font_size * 0.2f;

    struct Placed {
        // Points into items_, so items_ must not change until the lines have been placed.
        const Item* item;
        float x;
        String text;  // words may be split
        float width;
    };
    std::vector<std::vector<Placed>> lines(1);
    std::vector<bool> line_has_break(1, false);
    float x = 0.0f;
    bool can_break = false;
    // Spaces and element edges do not count, so a line holding just those is still treated as
    // empty and is not broken again.
    std::size_t line_content = 0;  // words and boxes on the current line
    auto new_line = [&] {
        lines.emplace_back();
        line_has_break.push_back(false);
        x = 0.0f;
        can_break = false;
        line_content = 0;
    };
    auto line_empty = [&] { return line_content == 0; };
    for (const Item& item : items_) {
        const bool wraps = item.element->GetComputedValues().white_space != WhiteSpace::Nowrap &&
                           item.element->GetComputedValues().white_space != WhiteSpace::Pre;
        switch (item.kind) {
            case Item::Break:
                line_has_break.back() = true;
                new_line();
                break;
            case Item::Space:
                if (line_empty() && item.text == " ") break;  // collapsible space at a line start
                lines.back().push_back({&item, x, item.text, item.width});
                x += item.width;
                can_break = item.can_wrap;
                break;
            case Item::Open:
            // can_break stays as it was, so the chance to break after a space survives an element
            // that opens or closes before the next word.
            case Item::Close:
                lines.back().push_back({&item, x, "", item.width});
                x += item.width;
                break;
            case Item::Box:
            case Item::Word: {
                // Without a break opportunity the item stays on the line and overflows. In a width
                // of 100, a word 30 wide at 80 moves down if a space came before it.
                if (x + item.width > width_ && !line_empty() && can_break) new_line();
                if (item.kind == Item::Word && item.width > width_ && line_empty() && wraps) {
                    // A word wider than the line is cut where it overflows.
                    ElementText* node = static_cast<ElementText*>(item.element);
                    String piece;
                    float piece_w = 0.0f;
                    for (std::size_t pos = 0; pos < item.text.size();) {
                        std::size_t next = pos;
                        const char32_t cp = NextCodePoint(item.text, next);
                        const float adv = node->font ? node->font->Advance(cp) : 0.0f;
                        // The test for an empty piece puts at least one character on each line,
                        // however narrow the line is.
                        if (x + piece_w + adv > width_ && !piece.empty()) {
                            lines.back().push_back({&item, x, piece, piece_w});
                            ++line_content;
                            new_line();
                            piece.clear();
                            piece_w = 0.0f;
                        }
                        piece.append(item.text, pos, next - pos);
                        piece_w += adv;
                        pos = next;
                    }
                    lines.back().push_back({&item, x, piece, piece_w});
                    x += piece_w;
                } else {
                    lines.back().push_back({&item, x, item.text, item.width});
                    x += item.width;
                }
                ++line_content;
                can_break = item.kind == Item::Box;
                break;
            }
        }
    }

    std::vector<Rect> rects(order_.size());
    // Maps an element to its place in order_ and rects, so enclosing elements can be found by
    // pointer while lines are placed.
    std::unordered_map<const Element*, std::size_t> index;
    index.reserve(order_.size());
    for (std::size_t k = 0; k < order_.size(); ++k) index.emplace(order_[k], k);
    auto rect_of = [&](Element* e) -> Rect* {
        auto it = index.find(e);
        return it == index.end() ? nullptr : &rects[it->second];
    };
    // Runs are rebuilt on each flush; without this, text laid out a second time would be added to
    // its old runs.
    for (Element* e : order_)
        if (e->IsTextNode()) static_cast<ElementText*>(e)->runs.clear();

    float y = top;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        std::vector<Placed>& line = lines[li];
        // Spaces at the end of a line take no room.
        while (!line.empty() && line.back().item->kind == Item::Space && line.back().text == " ")
            line.pop_back();
        bool has_content = false;
        for (const Placed& p : line)
            has_content |= p.item->kind != Item::Open && p.item->kind != Item::Close;
        const bool forced = line_has_break[li];
        // An empty line takes no height unless a forced break ended it. "a", two breaks and "b"
        // give three lines, while a break at the very end adds none.
        if (!has_content && !forced && line.empty()) continue;
        // The line height left after ascent and descent is halved above and below. The largest
        // result among the container and the texts becomes the shared baseline; boxes enlarge the
        // height but do not move the baseline.
        float ascent = strut_ascent + (cv.line_height - strut_ascent - strut_descent) / 2.0f;
        float height = cv.line_height;
        for (const Placed& p : line) {
            if (p.item->kind == Item::Word || p.item->kind == Item::Space) {
                const ComputedValues& tv = p.item->element->GetComputedValues();
                SizedFont* f = static_cast<ElementText*>(p.item->element)->font;
                const float fa = f ? f->Ascent() : tv.font_size * 0.8f;
                const float fd = f ? f->Descent() : tv.font_size * 0.2f;
                ascent = std::max(ascent, fa + (tv.line_height - fa - fd) / 2.0f);
                height = std::max(height, tv.line_height);
            } else if (p.item->kind == Item::Box) {
                height = std::max(height, p.item->element->Box().size.y +
                                              p.item->element->Box().margin[kTop] +
                                              p.item->element->Box().margin[kBottom]);
            }
        }
        const float line_width = line.empty() ? 0.0f : line.back().x + line.back().width;
        float shift = 0.0f;
        // In a width of 300, a line of 200 shifts by 50 when centred and by 100 when
        // right-aligned. Lines that are too long are not shifted and overflow to the right.
        if (cv.text_align == TextAlign::Center)
            shift = std::max((width_ - line_width) / 2.0f, 0.0f);
        if (cv.text_align == TextAlign::Right) shift = std::max(width_ - line_width, 0.0f);
        // Uses the width before the shift, so centred or right-aligned text can still be shrunk to
        // its real width.
        extent = std::max(extent, line_width);
        std::vector<Element*> open;
        for (const Placed& p : line) {
            const float px = p.x + shift;
            Element* e = p.item->element;
            if (p.item->kind == Item::Open) {
                open.push_back(e);
                if (Rect* r = rect_of(e))
                    r->Add(px + e->Box().margin[kLeft], y, px + p.width, y + height);
                continue;
            }
            if (p.item->kind == Item::Close) {
                if (!open.empty()) open.pop_back();
                if (Rect* r = rect_of(e))
                    r->Add(px, y, px + p.width - e->Box().margin[kRight], y + height);
                continue;
            }
            float x0 = px, y0 = y, x1 = px + p.width, y1 = y + height;
            if (p.item->kind == Item::Box) {
                const ElementBox& b = e->Box();
                x0 = px + b.margin[kLeft];
                y0 = y + b.margin[kTop];
                x1 = x0 + b.size.x;
                y1 = y0 + b.size.y;
                if (Rect* r = rect_of(e)) r->Add(x0, y0, x1, y1);
            } else if (p.item->kind == Item::Word || p.item->kind == Item::Space) {
                auto* node = static_cast<ElementText*>(e);
                if (Rect* r = rect_of(e)) r->Add(x0, y0, x1, y1);
                // Words and spaces that touch on the same baseline are joined into one run. The
                // tolerance of 0.01 absorbs rounding in the summed widths; a new line or another
                // element in between starts a new run.
                if (!node->runs.empty() && node->runs.back().baseline.y == y + ascent &&
                    std::abs(node->runs.back().baseline.x + node->runs.back().width - px) < 0.01f) {
                    node->runs.back().text += p.text;
                    node->runs.back().width += p.width;
                } else {
                    node->runs.push_back({p.text, Vector2f(px, y + ascent), p.width});
                }
            }
            // Every open inline element around the item grows to cover it.
            for (Element* o : open)
                if (Rect* r = rect_of(o)) r->Add(x0, y, x1, y + height);
        }
        y += height;
    }

    // Offsets: each element relative to its parent, which is the container or an inline element
    // handled before it.
    for (std::size_t k = 0; k < order_.size(); ++k) {
        Element* e = order_[k];
        Rect& r = rects[k];
        // Nothing of this element was placed, for instance a text node of collapsed spaces, so it
        // gets an empty rectangle at the top.
        if (r.empty) r = {0, top, 0, top, false};
        Vector2f pos = content_origin + Vector2f(r.x0, r.y0);
        Element* parent = e->GetParentNode();
        Vector2f parent_pos;
        if (parent != container_) {
            // Subtracting the parent's corner makes the offset relative to it: an element at 50 in
            // a parent at 40 gets 10. A direct child of the container keeps content_origin in its
            // offset.
            if (Rect* pr = rect_of(parent)) parent_pos = content_origin + Vector2f(pr->x0, pr->y0);
        }
        if (e->IsTextNode()) {
            e->MutableBox().size = {r.x1 - r.x0, r.y1 - r.y0};
            // Baselines were recorded in the container's content box and are made relative to the
            // text node's corner, matching its offset.
            for (TextRun& run : static_cast<ElementText*>(e)->runs)
                run.baseline = run.baseline - Vector2f(r.x0, r.y0);
        } else if (e->GetComputedValues().display == Display::Inline && !IsReplaced(e)) {
            // An element spread over several lines gets the rectangle around all its parts. Inline
            // blocks and replaced elements are left out, as Layout has sized them.
            e->MutableBox().size = {r.x1 - r.x0, r.y1 - r.y0};
        }
        if (e->GetTagName() == "br") e->MutableBox().size = {};
        e->MutableBox().offset = pos - parent_pos;
        // Applied after the children's rectangles are fixed. Their offsets refer to the unshifted
        // corner, so they move along with the element.
        if (!e->IsTextNode() && e->GetComputedValues().position == Position::Relative) {
            const ComputedValues& v = e->GetComputedValues();
            if (!v.left.IsAuto()) e->MutableBox().offset.x += v.left.Resolve(width_);
            if (!v.top.IsAuto()) e->MutableBox().offset.y += v.top.Resolve(0.0f);
        }
    }
    // Leaves the formatter ready for the next run of inline content in the same container, where
    // leading spaces collapse again.
    items_.clear();
    order_.clear();
    last_space_ = true;
    return y - top;
}

}  // namespace

// The engine lasts for one call. What carries over to the next layout is kept in the elements:
// their boxes, caches and scroll positions.
void LayoutDocuments(Element* root, Vector2i dimensions, Renderer& renderer) {
    Engine engine(root, dimensions, renderer);
    engine.Run();
}

}  // namespace Rml
