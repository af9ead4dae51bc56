/*
 * Turns the host's input into element events and keeps the loaded documents, their styles and
 * their layout current. Move, press and wheel calls repeat the hit test through UpdateHover before
 * they dispatch; key and text calls go to the focused element, or to the root when nothing has
 * focus. Layout is lazy: changes mark elements dirty, and UpdateLayout does the work when a frame,
 * a hit test or a scroll needs it. Hover, focus, press and the open select are observer pointers,
 * since a listener may remove elements during a dispatch. Closed documents leave the tree in
 * RemoveClosedDocuments, which Update runs first.
 */
#include "rml/context.h"

#include <algorithm>
#include <cstdlib>

#include "rml/core.h"
#include "rml/event_dispatcher.h"
#include "rml/form_controls.h"
#include "rml/layout.h"
#include "rml/markup.h"
#include "rml/renderer.h"
#include "rml/scrolling.h"
#include "rml/system_interface.h"

namespace Rml {
namespace {

// The context's root: every document is one of its children.
class RootElement : public Element {
public:
    explicit RootElement(Context* context) : Element("#root"), context_(context) {}
    Context* OwnContext() const override { return context_; }

private:
    Context* context_;
};

// The gap must be strictly shorter than this: clicks exactly 0.5 seconds apart stay two single
// clicks.
constexpr double kDoubleClickSeconds = 0.5;
// How far (in pixels, either way) a second click may land from the first and still pair with it.
constexpr int kDoubleClickDistance = 3;
// Three lines of text per wheel notch.
constexpr float kWheelLines = 3.0f;

// The topmost visible element at `point` in paint order, or null.
Element* HitTest(Renderer& renderer, Vector2f point) {
    // Items painted later cover earlier ones, so the walk goes backwards and the first match is
    // the topmost.
    const auto& list = renderer.PaintList();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        Element* e = it->element;
        // Text belongs to its parent, and a document's body lets the pointer through to what lies
        // below: only its content covers the screen.
        if (e->IsTextNode() || e->AsDocument()) continue;
        // Left and top edges belong to the box, right and bottom edges do not. A box at x = 10
        // with width 20 takes x = 10 but not x = 30, so two boxes that touch never both claim the
        // shared edge.
        const ElementBox& b = e->Box();
        if (point.x < b.absolute.x || point.y < b.absolute.y ||
            point.x >= b.absolute.x + b.size.x || point.y >= b.absolute.y + b.size.y)
            continue;
        // A clipped item answers only inside its clip rectangle, so content scrolled out of view
        // cannot take the pointer.
        if (it->clipped && (point.x < static_cast<float>(it->clip.Left()) ||
                            point.y < static_cast<float>(it->clip.Top()) ||
                            point.x >= static_cast<float>(it->clip.Right()) ||
                            point.y >= static_cast<float>(it->clip.Bottom())))
            continue;
        return e;
    }
    return nullptr;
}

}  // namespace

Context::Context(const String& name, Vector2i dimensions, RenderInterface* render_interface)
    : name_(name),
      dimensions_(dimensions),
      render_interface_(render_interface),
      root_(std::make_unique<RootElement>(this)),
      renderer_(std::make_unique<Renderer>(this)) {}

// The resets are explicit because members are destroyed in reverse order of declaration: renderer_
// is declared after root_ and would otherwise go first. The observer pointers are still alive
// while the tree is torn down here.
Context::~Context() {
    // Documents release their geometry before the renderer lets go of its textures.
    root_.reset();
    renderer_.reset();
}

void Context::SetDimensions(Vector2i dimensions) {
    // Setting the same size again costs nothing; a new size only marks layout dirty, and the next
    // UpdateLayout does the work.
    if (dimensions == dimensions_) return;
    dimensions_ = dimensions;
    for (const ElementPtr& doc : root_->Children()) doc->MarkLayoutDirty();
    // UpdateLayout tests the root's flag alone, so the root is marked even when it has no
    // documents.
    root_->MarkLayoutDirty();
}

ElementDocument* Context::LoadDocument(const String& document_path) {
    String content;
    if (!ReadFileOrLog(document_path, "document file", content)) return nullptr;
    return LoadDocumentFromMemory(content, document_path);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& rml, const String& source_url) {
    // The document is owned here until AppendChild takes it over, so a failed parse destroys the
    // half-built document on return and the tree never sees it. The raw pointer stays usable after
    // the move.
    auto owned = std::make_unique<ElementDocument>(this);
    ElementDocument* doc = owned.get();
    doc->SetSourceURL(source_url);
    // Set before the markup is parsed, so a loaded document starts hidden; one made by
    // CreateDocument does not get this property.
    doc->SetProperty("visibility", "hidden");
    DocumentHead head;
    if (!ParseDocumentMarkup(rml, source_url, doc, head)) {
        Log::Message(Log::LT_ERROR, "Failed to load document '" + source_url + "'");
        return nullptr;
    }
    auto sheet = std::make_shared<StyleSheet>();
    // The default rules go in first and the document's own sheets follow in the order of the head.
    // In CSS a later rule wins over an equally specific earlier one, so changing this order would
    // let defaults override authors.
    sheet->Append(DefaultStyleSheet());
    SystemInterface fallback;
    SystemInterface* system = GetSystemInterface() ? GetSystemInterface() : &fallback;
    for (const DocumentHead::Sheet& entry : head.sheets) {
        if (!entry.is_link) {
            sheet->Parse(entry.text, source_url);
            continue;
        }
        String path;
        // A link is resolved against the document's URL, while the sheet it names is parsed with
        // its own path as the source.
        system->JoinPath(path, source_url, entry.text);
        String content;
        // A sheet that cannot be read is left out and the document still loads.
        if (ReadFileOrLog(path, "style sheet", content)) sheet->Parse(content, path);
    }
    doc->SetTitle(head.title);
    doc->SetStyleSheet(std::move(sheet));
    root_->AppendChild(std::move(owned));
    // Sent last, so listeners find the document in the tree with its title and style sheet set.
    EventDispatcher::Dispatch(doc, "load", {}, false, false);
    return doc;
}

ElementDocument* Context::CreateDocument() {
    auto owned = std::make_unique<ElementDocument>(this);
    ElementDocument* doc = owned.get();
    root_->AppendChild(std::move(owned));
    return doc;
}

void Context::UnloadDocument(ElementDocument* document) {
    // The parent test ignores null and documents that are not in this context. Close only starts
    // the removal: the document leaves the tree in RemoveClosedDocuments at the next Update.
    if (document && document->GetParentNode() == root_.get()) document->Close();
}

void Context::UnloadAllDocuments() {
    for (const ElementPtr& doc : root_->Children())
        if (ElementDocument* d = doc->AsDocument()) d->Close();
    // Unlike UnloadDocument, this does not wait for the next Update.
    RemoveClosedDocuments();
}

int Context::GetNumDocuments() const { return root_->GetNumChildren(); }

ElementDocument* Context::GetDocument(int index) const {
    Element* e = root_->GetChild(index);
    return e ? e->AsDocument() : nullptr;
}

ElementDocument* Context::GetDocument(const String& id) const {
    for (const ElementPtr& doc : root_->Children())
        if (doc->GetId() == id) return doc->AsDocument();
    return nullptr;
}

void Context::RemoveClosedDocuments() {
    // The search starts afresh after each removal, because the removal and the unload listeners
    // can both change the list of children. Within one pass the last match is kept: with closing
    // documents at 0 and 2, number 2 goes first, then number 0.
    for (;;) {
        ElementDocument* closing = nullptr;
        for (const ElementPtr& doc : root_->Children()) {
            ElementDocument* d = doc->AsDocument();
            if (d && d->IsClosing()) closing = d;
        }
        if (!closing) return;
        EventDispatcher::Dispatch(closing, "unload", {}, false, false);
        // Holds the removed document until the end of this iteration, where it is destroyed, after
        // its unload event has run.
        ElementPtr gone = root_->RemoveChild(closing);
    }
}

bool Context::Update() {
    // Closed documents go first, so no style or layout work is spent on them. The focus check
    // below needs the fresh styles that UpdateLayout gives.
    RemoveClosedDocuments();
    UpdateLayout();
    // A focused element that is no longer shown gives focus up, so keys stop going to it.
    if (Element* focused = focus_.get(); focused && !focused->IsVisible()) focused->Blur();
    // Documents may have appeared, vanished or moved under a pointer that stood still.
    UpdateHover();
    return true;
}

void Context::UpdateLayout() {
    // Styles come before layout, because layout reads computed values. The layout pass is skipped
    // and not counted when the root is clean, so calling this repeatedly is cheap.
    style_recomputations_ += root_->UpdateStyle(nullptr, false);
    if (root_->LayoutDirty()) {
        LayoutDocuments(root_.get(), dimensions_, *renderer_);
        ++layout_passes_;
    }
}

bool Context::Render() {
    UpdateLayout();
    renderer_->Render();
    return true;
}

double Context::Now() const {
    if (SystemInterface* system = GetSystemInterface()) return system->GetElapsedTime();
    SystemInterface fallback;
    return fallback.GetElapsedTime();
}

Element* Context::GetHoverElement() const { return hover_.get(); }
Element* Context::GetFocusElement() const { return focus_.get(); }

Element* Context::GetElementAtPoint(Vector2f point) {
    // The hit test reads boxes and the paint list, so both must match the current layout first.
    UpdateLayout();
    Element* hit = HitTest(*renderer_, point);
    return hit ? hit : root_.get();
}

void Context::SetChainPseudo(Element* element, PseudoClass pseudo, bool on, Element* stop) {
    // The stop element itself is left untouched; with a null stop the walk goes on through the
    // root.
    for (Element* e = element; e && e != stop; e = e->GetParentNode())
        e->SetPseudoClass(pseudo, on);
}

// The nearest element that both chains share.
static Element* CommonAncestor(Element* a, Element* b) {
    // An element counts as its own ancestor here: for a button and the panel around it, the answer
    // is the panel, whichever way the pointer moves.
    for (Element* x = a; x; x = x->GetParentNode())
        if (x == b || x->IsAncestorOf(b)) return x;
    return nullptr;
}

void Context::UpdateHover() {
    Element* old_hover = hover_.get();
    Element* new_hover =
        mouse_inside_
            ? GetElementAtPoint({static_cast<float>(mouse_.x), static_cast<float>(mouse_.y)})
            : nullptr;
    // Pointer moves within one element end here, so mouseover and mouseout are sent only when the
    // hovered element changes.
    if (old_hover == new_hover) return;
    Element* common = old_hover && new_hover ? CommonAncestor(old_hover, new_hover) : nullptr;
    // Clearing stops below the shared ancestor, so the elements common to both chains never lose
    // the hover state. Moving from one list item to its neighbour, only the first item's side is
    // cleared and the list stays hovered.
    SetChainPseudo(old_hover, kPseudoHover, false, common);
    hover_ = new_hover ? new_hover->GetObserverPtr() : ObserverPtr<Element>();
    SetChainPseudo(new_hover, kPseudoHover, true, nullptr);
    const Dictionary params = MouseParameters(-1, modifiers_);
    // Both events go out after the states have changed. The new element is read back from hover_
    // afterwards, since a mouseout listener may have removed it.
    if (old_hover) EventDispatcher::Dispatch(old_hover, "mouseout", params, true, true);
    if (Element* h = hover_.get()) EventDispatcher::Dispatch(h, "mouseover", params, true, true);
}

Dictionary Context::MouseParameters(int button, int modifiers) const {
    Dictionary p;
    p["mouse_x"] = mouse_.x;
    p["mouse_y"] = mouse_.y;
    // A negative button means that no button is involved, and the key is then absent rather than
    // -1.
    if (button >= 0) p["button"] = button;
    p["ctrl_key"] = (modifiers & Input::KM_CTRL) ? 1 : 0;
    p["shift_key"] = (modifiers & Input::KM_SHIFT) ? 1 : 0;
    p["alt_key"] = (modifiers & Input::KM_ALT) ? 1 : 0;
    p["meta_key"] = (modifiers & Input::KM_META) ? 1 : 0;
    return p;
}

static bool OverInterface(const Element* hover, const Element* root) {
    // Hovering the root means that no document content is under the pointer, so the callers return
    // true and leave the event to the host.
    return hover && hover != root;
}

bool Context::ProcessMouseMove(int x, int y, int key_modifier_state) {
    mouse_ = {x, y};
    mouse_inside_ = true;
    modifiers_ = key_modifier_state;
    // The thumb drag scrolls before UpdateHover runs, so hover is tested against the content at
    // its new position.
    if (Element* scrolled = thumb_drag_.get()) {
        UpdateLayout();
        ScrollbarGeometry bar;
        if (VerticalScrollbar(scrolled, bar)) {
            // The wanted top of the thumb, relative to the box. With the box at y = 100, the thumb
            // grabbed 5 pixels below its top and the pointer at 180, it is 180 - 100 - 5 = 75.
            // Subtracting the grab keeps the thumb from jumping to the pointer.
            const float thumb_y0 = static_cast<float>(y) - scrolled->Box().absolute.y - thumb_grab_;
            ScrollTo(scrolled, Vector2f(scrolled->GetScrollOffset().x,
                                        ScrollForThumb(scrolled, bar, thumb_y0)));
        }
    }
    UpdateHover();
    const Dictionary params = MouseParameters(-1, key_modifier_state);
    // The pressed element gets drag wherever the pointer goes, even outside its box. A scrollbar
    // press returns before active_ is set, so dragging a thumb sends no drag event.
    if (Element* active = active_.get())
        EventDispatcher::Dispatch(active, "drag", params, true, true);
    if (Element* h = hover_.get()) EventDispatcher::Dispatch(h, "mousemove", params, true, true);
    return !OverInterface(hover_.get(), root_.get());
}

void Context::FocusFromPress(Element* pressed) {
    // Focus goes to the nearest focusable element, starting with the pressed one. Pressing inside
    // the element that already has focus changes nothing, and a press with no focusable element in
    // its chain clears focus.
    Element* focusable = pressed;
    while (focusable && !focusable->IsFocusable()) focusable = focusable->GetParentNode();
    if (focusable) {
        if (focusable != focus_.get()) focusable->Focus();
    } else if (Element* focused = focus_.get()) {
        focused->Blur();
    }
}

bool Context::PressScrollbar(Element* under) {
    const Vector2f point(static_cast<float>(mouse_.x), static_cast<float>(mouse_.y));
    for (Element* e = under; e; e = e->GetParentNode()) {
        ScrollbarGeometry bar;
        if (!VerticalScrollbar(e, bar)) continue;
        // The bar's geometry is relative to its box, so the point is moved into the same space. A
        // press off this bar goes on to the ancestors, whose own bars may be hit.
        const Vector2f local = point - e->Box().absolute;
        if (local.x < bar.x0 || local.x >= bar.x1 || local.y < bar.track_y0 ||
            local.y >= bar.track_y1)
            continue;
        if (local.y >= bar.thumb_y0 && local.y < bar.thumb_y1) {
            thumb_drag_ = e->GetObserverPtr();
            thumb_grab_ = local.y - bar.thumb_y0;
        } else {
            // The track pages towards the press, one client height at a time.
            const float page = bar.track_y1 - bar.track_y0;
            // With a track from 0 to 200 and the thumb at 50 to 90, a press at 150 scrolls by +200
            // and a press at 20 by -200.
            const float step = local.y < bar.thumb_y0 ? -page : page;
            ScrollTo(e, e->GetScrollOffset() + Vector2f(0.0f, step));
        }
        return true;
    }
    return false;
}

bool Context::ProcessMouseButtonDown(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    // Layout may have changed since the last move, so the press looks up what lies under the
    // pointer now.
    UpdateHover();
    Element* target = hover_.get();
    if (!target) target = root_.get();
    // A press outside the open select closes it; a press on the select or on anything inside it
    // leaves it open.
    if (Element* select = open_select_.get()) {
        if (select != target && !select->IsAncestorOf(target)) SetOpenSelect(nullptr);
    }
    // A press on a scrollbar belongs to the scrollbar: the content below it sees nothing.
    if (button_index == 0 && PressScrollbar(target)) return false;
    if (button_index == 0) {
        // Releases the old chain first, in case an earlier press never got its button up.
        if (Element* old = active_.get()) SetChainPseudo(old, kPseudoActive, false, nullptr);
        active_ = target->GetObserverPtr();
        SetChainPseudo(target, kPseudoActive, true, nullptr);
        FocusFromPress(target);
    }
    if (Element* t = target->GetObserverPtr().get())
        EventDispatcher::Dispatch(t, "mousedown", MouseParameters(button_index, key_modifier_state),
                                  true, true);
    return !OverInterface(hover_.get(), root_.get());
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Element* target = hover_.get();
    if (!target) target = root_.get();
    // The mouseup listeners may destroy the target; the observer then reads null and no click is
    // sent.
    ObserverPtr<Element> target_ptr = target->GetObserverPtr();
    const Dictionary params = MouseParameters(button_index, key_modifier_state);
    EventDispatcher::Dispatch(target, "mouseup", params, true, true);
    if (button_index == 0) {
        thumb_drag_.reset();
        // A click needs press and release on the same element. After a scrollbar press active_ is
        // empty, so its release makes no click.
        Element* pressed = active_.get();
        if (pressed) SetChainPseudo(pressed, kPseudoActive, false, nullptr);
        active_.reset();
        Element* t = target_ptr.get();
        if (t && t == pressed) {
            // The pair is judged by time and place, not by element: a first click may well
            // replace the element it landed on, and the second then lands on its successor.
            const double now = Now();
            // Clicks at 1.0 and 1.3 seconds, 2 pixels apart, pair up: 0.3 is below 0.5 and 2 is
            // within 3. The distance is checked on each axis separately.
            const bool is_double =
                now - last_click_time_ < kDoubleClickSeconds &&
                std::abs(mouse_.x - last_click_position_.x) <= kDoubleClickDistance &&
                std::abs(mouse_.y - last_click_position_.y) <= kDoubleClickDistance;
            ObserverPtr<Element> keep = t->GetObserverPtr();
            EventDispatcher::Dispatch(t, "click", params, true, true);
            if (is_double) {
                // Forgets the pair, so a third quick click starts a new one instead of making a
                // second dblclick: at time 5.0 the gap would be 15 seconds.
                last_click_time_ = -10.0;
                // When the click's listeners replaced the element, its successor is found
                // under the pointer.
                if (!keep.get()) UpdateHover();
                if (Element* now_under = keep.get() ? keep.get() : hover_.get())
                    EventDispatcher::Dispatch(now_under, "dblclick", params, true, true);
            } else {
                last_click_time_ = now;
                last_click_position_ = mouse_;
            }
        }
    }
    return !OverInterface(hover_.get(), root_.get());
}

bool Context::ProcessMouseWheel(float wheel_delta, int key_modifier_state) {
    return ProcessMouseWheel(Vector2f(0.0f, wheel_delta), key_modifier_state);
}

bool Context::ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    UpdateHover();
    Element* target = hover_.get();
    // Over bare background the wheel is left to the host. Over an element it counts as consumed,
    // even when nothing scrolls.
    if (!target || target == root_.get()) return true;
    Dictionary params = MouseParameters(-1, key_modifier_state);
    params["wheel_delta_x"] = wheel_delta.x;
    params["wheel_delta_y"] = wheel_delta.y;
    ObserverPtr<Element> keep = target->GetObserverPtr();
    const bool propagated = EventDispatcher::Dispatch(target, "mousescroll", params, true, true);
    // A listener that stops the event also prevents the scrolling, and one that removed the target
    // leaves nothing to scroll from.
    if (propagated && keep.get()) {
        UpdateLayout();
        for (Element* e = keep.get(); e && (wheel_delta.y != 0.0f || wheel_delta.x != 0.0f);) {
            // The vertical delta decides which kind of container is sought; a horizontal one is
            // looked for only when there is no vertical delta.
            Element* container = FindScrollContainer(e, wheel_delta.y != 0.0f);
            if (!container) break;
            // The step follows the container's own text: a line height of 20 gives 60 pixels per
            // notch, so a delta of 2 asks for 120.
            const float step = container->GetComputedValues().line_height * kWheelLines;
            const Vector2f before = container->GetScrollOffset();
            if (ScrollTo(container, before + Vector2f(wheel_delta.x * step, wheel_delta.y * step)))
                break;
            // When ScrollTo reports no movement, as at the end of a list, the search goes on from
            // the container's parent, so the wheel passes to the outer container.
            e = container->GetParentNode();
        }
    }
    return false;
}

bool Context::ProcessMouseLeave() {
    mouse_inside_ = false;
    UpdateHover();
    return true;
}

bool Context::KeyEvent(const char* type, Input::KeyIdentifier key, int modifiers) {
    modifiers_ = modifiers;
    Element* target = focus_.get();
    if (!target) target = root_.get();
    Dictionary params;
    params["key_identifier"] = static_cast<int>(key);
    params["ctrl_key"] = (modifiers & Input::KM_CTRL) ? 1 : 0;
    params["shift_key"] = (modifiers & Input::KM_SHIFT) ? 1 : 0;
    params["alt_key"] = (modifiers & Input::KM_ALT) ? 1 : 0;
    params["meta_key"] = (modifiers & Input::KM_META) ? 1 : 0;
    params["modifiers"] = modifiers;
    return EventDispatcher::Dispatch(target, type, params, true, true);
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state) {
    // The target is taken before the event: a listener may move focus.
    Element* target = focus_.get();
    const bool propagated = KeyEvent("keydown", key, key_modifier_state);
    if (key != Input::KI_TAB || !propagated ||
        (key_modifier_state & (Input::KM_CTRL | Input::KM_ALT | Input::KM_META)) != 0)
        return propagated;
    // Only a Tab that no listener stopped gets here. Below, target is compared with focus_ before
    // it is read, so if a listener moved focus or removed the element, the old pointer is not
    // dereferenced.
    const bool backwards = (key_modifier_state & Input::KM_SHIFT) != 0;
    // A text area one can write in keeps Tab as a character; Shift+Tab still leaves it.
    if (!backwards && target && target == focus_.get() && target->GetTagName() == "textarea" &&
        !static_cast<ElementFormControlTextArea*>(target)->IsReadOnly())
        return propagated;
    // A successful move consumes the key; with no focus or no tab stop it stays with the host.
    return !MoveTabFocus(!backwards);
}

namespace {

bool IsTabStop(Element* e) {
    const String& tag = e->GetTagName();
    const bool control =
        tag == "textarea" || tag == "select" || tag == "button" ||
        (tag == "input" && static_cast<ElementFormControlInput*>(e)->GetType() != "hidden");
    // An invisible control is no stop itself, but CollectTabStops still looks at its children.
    return control && !e->HasAttribute("disabled") && e->IsVisible();
}

// The tab stops below `e` in document order; `before` counts those that precede `focused`.
void CollectTabStops(Element* e, Element* focused, std::vector<Element*>& stops,
                     std::size_t& before, bool& focused_is_stop) {
    for (const ElementPtr& owned : e->Children()) {
        Element* c = owned.get();
        if (c->IsTextNode() || c->GetComputedValues().display == Display::None) continue;
        // Recorded before the element is pushed, so for a focused stop this is its own index, and
        // for another element it is the index of the next stop after it.
        if (c == focused) before = stops.size();
        if (IsTabStop(c)) {
            if (c == focused) focused_is_stop = true;
            stops.push_back(c);
        }
        CollectTabStops(c, focused, stops, before, focused_is_stop);
    }
}

}  // namespace

bool Context::MoveTabFocus(bool forward) {
    Element* focused = focus_.get();
    ElementDocument* document = focused ? focused->GetOwnerDocument() : nullptr;
    // Without a focused element there is no document to search, so Tab does nothing.
    if (!document) return false;
    UpdateLayout();
    std::vector<Element*> stops;
    std::size_t before = 0;
    bool focused_is_stop = false;
    CollectTabStops(document, focused, stops, before, focused_is_stop);
    if (stops.empty()) return false;
    const std::size_t n = stops.size();
    // With three stops and focus on index 2, forward gives (2 + 1) % 3 = 0 and backward (2 + 3 -
    // 1) % 3 = 1. If focus sits on a non-stop, stops[before] is already the next one, so nothing
    // is added. Adding n keeps the unsigned value from wrapping below zero.
    const std::size_t next =
        forward ? (before + (focused_is_stop ? 1 : 0)) % n : (before + n - 1) % n;
    stops[next]->Focus();
    return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state) {
    return KeyEvent("keyup", key, key_modifier_state);
}

bool Context::ProcessTextInput(const String& text) {
    Element* target = focus_.get();
    if (!target) target = root_.get();
    Dictionary params;
    params["text"] = text;
    return EventDispatcher::Dispatch(target, "textinput", params, true, true);
}

void Context::OnElementFocused(Element* element) {
    if (!element || element == focus_.get()) return;
    if (Element* old = focus_.get()) {
        old->SetPseudoClass(kPseudoFocus, false);
        // Cleared before the event, so blur listeners see no focused element and a nested blur of
        // the old one returns at once.
        focus_.reset();
        EventDispatcher::Dispatch(old, "blur", {}, false, false);
    }
    // An element outside any context cannot take focus; the old one has lost it by then, so
    // nothing is focused.
    if (!element->GetContext()) return;
    focus_ = element->GetObserverPtr();
    element->SetPseudoClass(kPseudoFocus, true);
    EventDispatcher::Dispatch(element, "focus", {}, false, false);
}

void Context::OnElementBlurred(Element* element) {
    if (!element || element != focus_.get()) return;
    element->SetPseudoClass(kPseudoFocus, false);
    focus_.reset();
    EventDispatcher::Dispatch(element, "blur", {}, false, false);
}

void Context::OnElementDetached(Element* element) {
    // The detached element takes its whole subtree along, so states held by descendants are
    // dropped too.
    auto inside = [&](Element* e) { return e && (e == element || element->IsAncestorOf(e)); };
    if (inside(focus_.get())) focus_.reset();
    if (inside(active_.get())) active_.reset();
    if (inside(open_select_.get())) open_select_.reset();
    if (Element* h = hover_.get(); inside(h)) {
        // Hover moves up to the parent without mouseout or mouseover events; the next UpdateHover
        // finds what is really under the pointer.
        SetChainPseudo(element->GetParentNode(), kPseudoHover, true, nullptr);
        hover_ = element->GetParentNode() ? element->GetParentNode()->GetObserverPtr()
                                          : ObserverPtr<Element>();
    }
}

void Context::RequestRedraw() {
    redraw_needed_ = true;
    // HitTest reads the same paint list, so dropping it refreshes pointer lookups as well as
    // drawing. The pointer is null once the destructor has reset the renderer.
    if (renderer_) renderer_->InvalidatePaintList();
}

void Context::SetOpenSelect(Element* select) {
    Element* old = open_select_.get();
    if (old == select) return;
    // The new state is stored before the old select is closed, so a call back from SetOpen already
    // sees it. At most one select is open per context; null just closes the current one.
    open_select_ = select ? select->GetObserverPtr() : ObserverPtr<Element>();
    if (old) static_cast<ElementFormControlSelect*>(old)->SetOpen(false);
    RequestRedraw();
}

}  // namespace Rml
