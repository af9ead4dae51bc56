/*
 * Keeps a tree of elements in which each parent owns its children, and turns changes to markup,
 * attributes, classes and inline style into dirty flags that style and layout passes consume
 * later. The mutators do not restyle on the spot: they set flags on the element, and the marking
 * functions carry a trace up to the root so that UpdateStyle can find the changed branches from
 * the top. The context is found by walking to the topmost element, so a detached tree gets null
 * there and the calls that need a context are skipped. Subtrees are reported to the context before
 * they are unlinked, while the path to the root still exists. Row-based content is cached in
 * rows_, which has to be dropped whenever the child list changes by another route.
 */
#include "rml/element.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "rml/context.h"
#include "rml/element_document.h"
#include "rml/event_dispatcher.h"
#include "rml/form_controls.h"
#include "rml/markup.h"
#include "rml/render_state.h"
#include "rml/string_utilities.h"

namespace Rml {

// The observer block is shared, so it outlives the element for as long as an ObserverPtr holds it.
Element::Element(const String& tag) : tag_(tag), observer_(std::make_shared<ObserverBlock>()) {
    observer_->pointer = this;
}

Element::~Element() {
    // Cleared before anything else, so that code run by the rest of the destructor already sees
    // the element as gone through its observers.
    observer_->pointer = nullptr;
    // Children go first, so that their listeners detach while their ancestors still exist.
    while (!children_.empty()) children_.pop_back();
    DetachAllListeners();
}

// The list is swapped out before the callbacks run. A listener that calls RemoveEventListener from
// OnDetach then finds an empty list and returns, so the loop's vector is not changed under it and
// OnDetach is not called twice for one entry.
void Element::DetachAllListeners() {
    std::vector<ListenerEntry> listeners;
    listeners.swap(listeners_);
    for (const ListenerEntry& l : listeners) l.listener->OnDetach(this);
}

void Element::SetId(const String& id) { SetAttribute("id", id); }

// The search starts at the element itself, so a document is its own owner document.
ElementDocument* Element::GetOwnerDocument() const {
    for (Element* e = const_cast<Element*>(this); e; e = e->parent_)
        if (ElementDocument* doc = e->AsDocument()) return doc;
    return nullptr;
}

// Only the topmost element is asked, through OwnContext, whose default is null. The walk is
// repeated on each call, so moving a subtree leaves no stored context to correct.
Context* Element::GetContext() const {
    const Element* e = this;
    while (e->parent_) e = e->parent_;
    return e->OwnContext();
}

// An index out of range gives null, which GetFirstChild and GetLastChild rely on for an empty
// element: they pass 0 and -1.
Element* Element::GetChild(int index) const {
    if (index < 0 || index >= GetNumChildren()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

Element* Element::GetNextSibling() const {
    if (!parent_) return nullptr;
    const auto& siblings = parent_->children_;
    // The bound is written as i + 1 < size because size() - 1 would wrap around for an empty list.
    // The last child falls through to null.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == this) return siblings[i + 1].get();
    return nullptr;
}

Element* Element::GetPreviousSibling() const {
    if (!parent_) return nullptr;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 1; i < siblings.size(); ++i)
        if (siblings[i].get() == this) return siblings[i - 1].get();
    return nullptr;
}

Element* Element::AppendChild(ElementPtr element) {
    return InsertBefore(std::move(element), nullptr);
}

// Takes ownership and returns the raw pointer for the caller's convenience. With a null adjacent
// the element goes to the end; an adjacent that is not a child here has the same effect, because
// the search then yields end().
Element* Element::InsertBefore(ElementPtr element, Element* adjacent) {
    if (!element) return nullptr;
    Element* raw = element.get();
    raw->parent_ = this;
    rows_.reset();
    if (!adjacent) {
        children_.push_back(std::move(element));
    } else {
        auto at = std::find_if(children_.begin(), children_.end(),
                               [&](const ElementPtr& c) { return c.get() == adjacent; });
        children_.insert(at, std::move(element));
    }
    // Must come after parent_ is set, since the marking climbs from the new parent. The inserted
    // element needs restyling because inherited values and matching rules depend on where it now
    // stands.
    raw->MarkStyleDirty();
    raw->style_dirty_ = true;
    MarkLayoutDirty();
    return raw;
}

ElementPtr Element::RemoveChild(Element* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [&](const ElementPtr& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    rows_.reset();
    // Told before the child is unlinked, while its parent chain still leads to the root.
    if (Context* context = GetContext()) context->OnElementDetached(child);
    ElementPtr owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    MarkLayoutDirty();
    return owned;
}

// Searches depth first in document order and does not test this element itself. An empty id is
// refused up front because elements without an id hold an empty id_ and would match.
Element* Element::GetElementById(const String& id) {
    if (id.empty()) return nullptr;
    for (const ElementPtr& c : children_) {
        if (c->id_ == id) return c.get();
        if (Element* found = c->GetElementById(id)) return found;
    }
    return nullptr;
}

// Appends to the list without clearing it, so results of several calls can be gathered. Order is
// parent before its descendants; this element is not included.
void Element::GetElementsByTagName(ElementList& elements, const String& tag) {
    for (const ElementPtr& c : children_) {
        if (c->tag_ == tag) elements.push_back(c.get());
        c->GetElementsByTagName(elements, tag);
    }
}

void Element::GetElementsByClassName(ElementList& elements, const String& class_name) {
    for (const ElementPtr& c : children_) {
        if (c->IsClassSet(class_name)) elements.push_back(c.get());
        c->GetElementsByClassName(elements, class_name);
    }
}

// Strict: the walk starts at the parent, so an element is not its own ancestor. Null gives false.
bool Element::IsAncestorOf(const Element* element) const {
    for (const Element* e = element ? element->parent_ : nullptr; e; e = e->parent_)
        if (e == this) return true;
    return false;
}

void Element::SetInnerRML(const String& rml) {
    rows_.reset();
    if (Context* context = GetContext()) {
        for (const ElementPtr& c : children_) context->OnElementDetached(c.get());
    }
    // Each child leaves the list and loses its parent before it is destroyed, so callbacks fired
    // by its destructor do not meet a half-dead entry in children_.
    while (!children_.empty()) {
        ElementPtr child = std::move(children_.back());
        children_.pop_back();
        child->parent_ = nullptr;
    }
    ParseMarkupFragment(rml, this);
    MarkLayoutDirty();
}

void Element::DropChildren(std::vector<ElementPtr>& list, std::size_t first, std::size_t last) {
    if (first >= last) return;
    // All elements in the range are reported before the first is destroyed, so the context hears
    // of each while its siblings in the range still exist.
    if (Context* context = GetContext()) {
        for (std::size_t i = first; i < last; ++i) context->OnElementDetached(list[i].get());
    }
    for (std::size_t i = first; i < last; ++i) {
        list[i]->parent_ = nullptr;
        list[i].reset();
    }
}

// Negative values count as 0, and the count is limited to what follows index. With 5 children,
// index 3 and count 10 give first 3 and last 5; index -2 and count 3 give first 0 and last 3, as
// the count is not shortened by the negative part.
void Element::ReplaceChildrenRML(int index, int count, const String& rml) {
    rows_.reset();
    const std::size_t size = children_.size();
    const std::size_t first = std::min(static_cast<std::size_t>(std::max(index, 0)), size);
    const std::size_t last =
        first + std::min(static_cast<std::size_t>(std::max(count, 0)), size - first);
    // What follows the replaced children waits aside while the markup is appended.
    std::vector<ElementPtr> tail(
        std::make_move_iterator(children_.begin() + static_cast<std::ptrdiff_t>(last)),
        std::make_move_iterator(children_.end()));
    // Cuts off the empty slots left by moving the tail out; the replaced children are still in
    // place for DropChildren.
    children_.resize(last);
    DropChildren(children_, first, last);
    children_.resize(first);
    ParseMarkupFragment(rml, this);
    for (ElementPtr& child : tail) children_.push_back(std::move(child));
    rows_.reset();
    MarkLayoutDirty();
}

// Works in three steps: match new rows to old ones, move or parse elements in the new order, then
// store the new cache. Example: old rows A B C D and new rows A C X D keep A as prefix, D as
// suffix and C by lookup; B is dropped and only X is parsed.
void Element::SetInnerRMLRows(std::vector<String> rows) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::unique_ptr<RowCache> old = std::move(rows_);
    std::size_t built = 0;
    if (old) {
        for (std::size_t n : old->children) built += n;
    }
    // Without a usable cache the element starts from nothing: the children are cleared and the
    // empty cache makes old_count 0, so every row is parsed. The size check guards the start
    // offsets below, which index the child list by the cached counts.
    if (!old || built != children_.size()) {
        SetInnerRML("");
        old = std::make_unique<RowCache>();
    }
    const std::vector<String>& before = old->rows;
    const std::size_t old_count = before.size();
    const std::size_t new_count = rows.size();

    // For each new row, the old row whose elements it keeps (old rows taken in order).
    std::vector<std::size_t> keep(new_count, kNone);
    std::size_t prefix = 0;
    while (prefix < old_count && prefix < new_count && before[prefix] == rows[prefix]) {
        keep[prefix] = prefix;
        ++prefix;
    }
    std::size_t suffix = 0;
    // Both bounds subtract the prefix so that no row is matched from both ends. Old A A and new A
    // give prefix 1 and suffix 0, and the second A is dropped.
    while (suffix < old_count - prefix && suffix < new_count - prefix &&
           before[old_count - 1 - suffix] == rows[new_count - 1 - suffix]) {
        keep[new_count - 1 - suffix] = old_count - 1 - suffix;
        ++suffix;
    }
    const std::size_t old_end = old_count - suffix;
    const std::size_t new_end = new_count - suffix;
    // Between them, each new row takes the next old row equal to it, if one is left: rows that
    // came, went or changed in place (a mark moved from one row to another) are parsed, the rest
    // stay.
    if (prefix < old_end && prefix < new_end) {
        // The keys are views into the old rows, which stay alive in old until the function
        // returns. The index lists are ascending because they are filled in order, as lower_bound
        // requires.
        std::unordered_map<std::string_view, std::vector<std::size_t>> where;
        for (std::size_t i = prefix; i < old_end; ++i) where[before[i]].push_back(i);
        std::size_t next = prefix;
        for (std::size_t j = prefix; j < new_end; ++j) {
            // The next unused old row is tried first, which avoids the lookup for runs of
            // unchanged rows.
            if (next < old_end && before[next] == rows[j]) {
                keep[j] = next++;
                continue;
            }
            auto found = where.find(rows[j]);
            if (found == where.end()) continue;
            // Only old rows at or after next may be taken, so the kept indices rise strictly and
            // the rebuild can make one forward pass. The price is that a row moved up makes the
            // old rows it jumped over unavailable, and they are parsed again if they recur.
            auto at = std::lower_bound(found->second.begin(), found->second.end(), next);
            if (at == found->second.end()) continue;
            keep[j] = *at;
            next = *at + 1;
        }
    }

    // Rebuild the child list in order: kept rows move their elements over, old rows in between
    // are dropped, new rows are parsed in place at the end.
    std::vector<std::size_t> start(old_count + 1, 0);
    // Prefix sums: old row i owns previous[start[i]] up to but not including previous[start[i +
    // 1]]. Rows that built 2, 0 and 3 children give 0, 2, 2, 5.
    for (std::size_t i = 0; i < old_count; ++i) start[i + 1] = start[i] + old->children[i];
    std::vector<ElementPtr> previous;
    previous.swap(children_);
    children_.reserve(previous.size() + new_count);
    auto cache = std::make_unique<RowCache>();
    cache->children.reserve(new_count);
    std::size_t next_old = 0;
    for (std::size_t j = 0; j < new_count; ++j) {
        if (keep[j] == kNone) {
            const std::size_t first = children_.size();
            ParseMarkupFragment(rows[j], this);
            // Counted by the growth of children_, as one row may build no element, one or several.
            cache->children.push_back(children_.size() - first);
            continue;
        }
        const std::size_t row = keep[j];
        // Drops the old rows skipped since the last kept one; the range is empty when the two are
        // adjacent.
        DropChildren(previous, start[next_old], start[row]);
        for (std::size_t c = start[row]; c < start[row + 1]; ++c)
            children_.push_back(std::move(previous[c]));
        cache->children.push_back(old->children[row]);
        next_old = row + 1;
    }
    DropChildren(previous, start[next_old], start[old_count]);
    cache->rows = std::move(rows);
    // Installed last, because InsertBefore on this element resets rows_ and would discard a cache
    // stored before the parsing.
    rows_ = std::move(cache);
    MarkLayoutDirty();
}

void Element::GetInnerRML(String& content) const {
    for (const ElementPtr& c : children_) c->WriteRML(content);
}

String Element::GetInnerRML() const {
    String out;
    GetInnerRML(out);
    return out;
}

void Element::SetInnerText(const String& text) {
    // Clears the children through the markup path, then adds the text node directly, so characters
    // such as < in the text are not read as markup.
    SetInnerRML("");
    AppendChild(std::make_unique<ElementText>(text));
}

String Element::GetInnerText() const {
    String out;
    for (const ElementPtr& c : children_) {
        if (c->IsTextNode())
            out += static_cast<const ElementText&>(*c).GetText();
        else
            out += c->GetInnerText();
    }
    return out;
}

// Attributes come out in name order, since they are kept in a std::map. A listed empty tag is
// closed with /> only while it has no children; otherwise it is written in full so that they are
// not lost.
void Element::WriteRML(String& out) const {
    out += '<';
    out += tag_;
    for (const auto& [name, value] : attributes_) {
        out += ' ';
        out += name;
        out += "=\"";
        out += EscapeRML(value.Get<String>());
        out += '"';
    }
    static const char* const empty_tags[] = {"br", "img", "input", "link", "hr", "meta"};
    for (const char* t : empty_tags) {
        if (tag_ == t && children_.empty()) {
            out += "/>";
            return;
        }
    }
    out += '>';
    GetInnerRML(out);
    out += "</";
    out += tag_;
    out += '>';
}

const Variant* Element::GetAttribute(const String& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

// Stores the value first, then reflects the three special names into their parsed form, and
// notifies last so that OnAttributeChange overrides see the finished state.
void Element::SetAttributeVariant(const String& name, const Variant& value) {
    attributes_[name] = value;
    if (name == "id") {
        id_ = value.Get<String>();
        MarkStyleDirty();
    } else if (name == "class") {
        classes_.clear();
        // Repeated names are kept once, in order of first appearance: "a b a" gives a, b. SetClass
        // erases a single entry, so a duplicate would leave the class set.
        std::unordered_set<String> seen;
        for (const String& c : SplitValues(value.Get<String>()))
            if (seen.insert(c).second) classes_.push_back(c);
        MarkStyleDirty();
        style_dirty_ = true;
    } else if (name == "style") {
        ParseStyleAttribute();
    }
    OnAttributeChange(name);
}

void Element::RemoveAttribute(const String& name) {
    if (attributes_.erase(name) == 0) return;
    if (name == "id") id_.clear();
    if (name == "class") classes_.clear();
    if (name == "style") ParseStyleAttribute();
    OnAttributeChange(name);
}

// Changes of class or id restyle the whole subtree without asking the style sheet; other
// attributes do so only when the sheet says descendants depend on them.
void Element::OnAttributeChange(const String& name) {
    UpdateCheckedDisabledPseudo();
    const ElementDocument* doc = GetOwnerDocument();
    if (name == "class" || name == "id" ||
        (doc && doc->GetStyleSheet().AttributeAffectsDescendants(name)))
        subtree_style_dirty_ = true;
    MarkStyleDirty();
    if (name == "src" || name == "value" || name == "type") MarkLayoutDirty();
}

void Element::UpdateCheckedDisabledPseudo() {
    // Only these two bits are rebuilt from the attributes; hover, active and focus pass through
    // untouched.
    std::uint8_t p = pseudo_ & static_cast<std::uint8_t>(~(kPseudoChecked | kPseudoDisabled));
    if (HasAttribute("checked") && tag_ == "input") p |= kPseudoChecked;
    if (HasAttribute("disabled")) p |= kPseudoDisabled;
    pseudo_ = p;
}

void Element::ParseStyleAttribute() {
    style_attribute_properties_.clear();
    ParseDeclarationBlock(GetAttribute<String>("style", ""), style_attribute_properties_);
    MergeInlineProperties();
}

// Code values are appended after those of the style attribute, so a property in both lists appears
// twice with the code value later. The two sources stay separate so that either can change without
// losing the other.
void Element::MergeInlineProperties() {
    inline_properties_ = style_attribute_properties_;
    inline_properties_.insert(inline_properties_.end(), code_properties_.begin(),
                              code_properties_.end());
    style_dirty_ = true;
    MarkStyleDirty();
}

void Element::SetClass(const String& class_name, bool activate) {
    auto it = std::find(classes_.begin(), classes_.end(), class_name);
    if ((it != classes_.end()) == activate) return;
    if (activate)
        classes_.push_back(class_name);
    else
        classes_.erase(it);
    // Written straight into the map to keep the attribute in step without going through
    // OnAttributeChange, which would force the whole subtree to restyle. Here the sheet is asked
    // about this one class instead.
    attributes_["class"] = GetClassNames();
    style_dirty_ = true;
    const ElementDocument* doc = GetOwnerDocument();
    if (doc && doc->GetStyleSheet().ClassAffectsDescendants(class_name))
        subtree_style_dirty_ = true;
    MarkStyleDirty();
}

bool Element::IsClassSet(const String& class_name) const {
    return std::find(classes_.begin(), classes_.end(), class_name) != classes_.end();
}

void Element::SetClassNames(const String& class_names) { SetAttribute("class", class_names); }

String Element::GetClassNames() const {
    String joined;
    for (const String& c : classes_) joined += (joined.empty() ? "" : " ") + c;
    return joined;
}

// A shorthand can parse into several longhands, and each replaces the entry with the same id or is
// added. A value that does not parse returns false and leaves the element unchanged.
bool Element::SetProperty(const String& name, const String& value) {
    PropertyList parsed;
    if (!ParseDeclaration(name, value, parsed)) return false;
    for (const auto& [id, property] : parsed) {
        auto it = std::find_if(code_properties_.begin(), code_properties_.end(),
                               [&](const auto& p) { return p.first == id; });
        if (it != code_properties_.end())
            it->second = property;
        else
            code_properties_.emplace_back(id, property);
    }
    MergeInlineProperties();
    return true;
}

// Removes only values set through SetProperty; one given by the style attribute for the same
// property shows through again after the merge.
void Element::RemoveProperty(const String& name) {
    PropertyList parsed;
    // Parse a placeholder value to learn which longhands the name covers.
    static const char* const probes[] = {"0",       "auto",       "none",   "black", "block",
                                         "visible", "normal",     "static", "row",   "stretch",
                                         "left",    "flex-start", "serif"};
    for (const char* probe : probes)
        if (ParseDeclaration(name, probe, parsed)) break;
    for (const auto& entry : parsed) {
        code_properties_.erase(
            std::remove_if(code_properties_.begin(), code_properties_.end(),
                           [&](const auto& p) { return p.first == entry.first; }),
            code_properties_.end());
    }
    MergeInlineProperties();
}

void Element::SetPseudoClass(PseudoClass pseudo, bool activate) {
    const std::uint8_t before = pseudo_;
    if (activate)
        pseudo_ |= pseudo;
    else
        pseudo_ &= static_cast<std::uint8_t>(~pseudo);
    // Setting a state that already holds costs nothing, which spares a restyle on repeated calls.
    if (before == pseudo_) return;
    style_dirty_ = true;
    const ElementDocument* doc = GetOwnerDocument();
    if (doc && doc->GetStyleSheet().PseudoAffectsDescendants(pseudo)) subtree_style_dirty_ = true;
    MarkStyleDirty();
}

// With several bits given, all must be set.
bool Element::IsPseudoClassSet(std::uint8_t pseudo) const { return (pseudo_ & pseudo) == pseudo; }

// Pending style changes on the path to the root are applied first, since the answer is read from
// computed values. One update covers the whole context, so the loop stops at the first dirty
// element. The second loop leaves out the topmost element, whose own values are not tested.
bool Element::IsVisible() const {
    for (const Element* e = this; e; e = e->parent_) {
        if (e->StyleDirty()) {
            if (Context* context = GetContext()) context->UpdateLayout();
            break;
        }
    }
    for (const Element* e = this; e && e->parent_; e = e->parent_) {
        if (e->computed_.display == Display::None || e->computed_.visibility == Visibility::Hidden)
            return false;
    }
    return true;
}

// The result is read back from the context, so it is false when focus did not end up on this
// element.
bool Element::Focus() {
    Context* context = GetContext();
    if (!context || !parent_) return false;
    context->OnElementFocused(this);
    return context->GetFocusElement() == this;
}

void Element::Blur() {
    if (Context* context = GetContext()) context->OnElementBlurred(this);
}

void Element::Click() {
    Dictionary parameters;
    if (Context* context = GetContext()) {
        parameters["mouse_x"] = context->MousePosition().x;
        parameters["mouse_y"] = context->MousePosition().y;
    }
    parameters["button"] = 0;
    DispatchEvent("click", parameters);
}

// Duplicates are not filtered: a listener added twice has two entries and needs two removals. The
// pointer is not owned, so the listener has to stay alive until OnDetach.
void Element::AddEventListener(const String& event, EventListener* listener,
                               bool in_capture_phase) {
    if (!listener) return;
    listeners_.push_back({event, listener, in_capture_phase});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener,
                                  bool in_capture_phase) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& l) {
        return l.event == event && l.listener == listener && l.capture == in_capture_phase;
    });
    if (it == listeners_.end()) return;
    // Erased before OnDetach, so the list no longer holds the pointer if the listener deletes
    // itself in that call.
    listeners_.erase(it);
    listener->OnDetach(this);
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
    return EventDispatcher::Dispatch(this, type, parameters, true, EventBubbles(type));
}

void Element::ProcessDefaultAction(Event&) {}

bool Element::IsFocusable() const { return HasAttribute("tabindex"); }

// The climb stops at the first ancestor already flagged, because whoever flagged it also flagged
// those above. Clearing child_style_dirty_ on an ancestor while a branch below is still dirty
// would break this and hide the branch from UpdateStyle.
void Element::MarkStyleDirty() {
    style_dirty_ = true;
    for (Element* p = parent_; p && !p->child_style_dirty_; p = p->parent_)
        p->child_style_dirty_ = true;
}

void Element::MarkLayoutDirty() {
    geometry_dirty_ = true;
    // Stops early on the same principle as style marking, but the redraw request below is made
    // even when the flags were already set.
    for (Element* e = this; e && !e->layout_dirty_; e = e->parent_) e->layout_dirty_ = true;
    // The root counts too: a document leaving it must leave the paint list as well.
    if (Context* context = GetContext()) context->RequestRedraw();
}

void Element::MarkGeometryDirty() { geometry_dirty_ = true; }

// Defined here because the header only declares RenderState, and destroying the previous state
// needs the complete type.
void Element::SetRenderState(std::unique_ptr<RenderState> state) {
    render_state_ = std::move(state);
}

// Works from the top down, as children compute against their parent's finished values. Changed
// values or a dirty subtree turn into force for the children, and force passes on to every level
// below. Otherwise only children under a flagged parent are visited, and clean ones return 0.
int Element::UpdateStyle(const ComputedValues* parent, bool force) {
    int count = 0;
    bool force_children = force;
    if (force || style_dirty_) {
        ComputedValues before = computed_;
        std::vector<const StyleRule*> rules;
        // Elements outside a document, such as the context's root or a detached tree, are styled
        // by the default sheet alone.
        if (const ElementDocument* doc = GetOwnerDocument())
            doc->GetStyleSheet().CandidateRules(*this, rules);
        else
            DefaultStyleSheet().CandidateRules(*this, rules);
        // Ascending precedence: lower specificity first, and source order decides between equals.
        std::stable_sort(rules.begin(), rules.end(), [](const StyleRule* a, const StyleRule* b) {
            return a->selector.specificity != b->selector.specificity
                       ? a->selector.specificity < b->selector.specificity
                       : a->order < b->order;
        });
        ComputeValues(rules, inline_properties_, parent, computed_);
        ++count;
        // Layout is disturbed only when the outcome differs, so a class change that alters no
        // value costs a recomputation but no new layout.
        if (!(before == computed_)) {
            force_children = true;
            MarkLayoutDirty();
        }
        if (subtree_style_dirty_) force_children = true;
        style_dirty_ = false;
        subtree_style_dirty_ = false;
    }
    if (force_children || child_style_dirty_) {
        for (const ElementPtr& c : children_) count += c->UpdateStyle(&computed_, force_children);
    }
    child_style_dirty_ = false;
    return count;
}

ElementText::ElementText(const String& text) : Element("#text"), text_(text) {}

// Text does not affect style matching here, so only layout is marked; equal text is ignored.
void ElementText::SetText(const String& text) {
    if (text == text_) return;
    text_ = text;
    MarkLayoutDirty();
}

void ElementText::WriteRML(String& out) const { out += EscapeRML(text_); }

// Works character by character and does not recognise existing entities, so escaping twice shows:
// < becomes &lt; and then &amp;lt;.
String EscapeRML(const String& text) {
    String out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Tags are compared exactly, case included; any other name gives a plain Element.
ElementPtr CreateElement(const String& tag) {
    if (tag == "input") return std::make_unique<ElementFormControlInput>(tag);
    if (tag == "textarea") return std::make_unique<ElementFormControlTextArea>(tag);
    if (tag == "select") return std::make_unique<ElementFormControlSelect>(tag);
    return std::make_unique<Element>(tag);
}

}  // namespace Rml
