#pragma once
// A node of a document tree: tag, attributes, classes, inline style, children, listeners, and
// the style and layout the library computes for it.

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "rml/event.h"
#include "rml/observer_ptr.h"
#include "rml/style.h"
#include "rml/types.h"
#include "rml/variant.h"

namespace Rml {

class Element;
using ElementPtr = std::unique_ptr<Element>;
using ElementAttributes = std::map<String, Variant>;

// The constraints an element was last laid out under, so an unchanged element with unchanged
// constraints keeps its box without being laid out again.
struct LayoutCache {
    bool valid = false;
    float available = 0, cb_width = 0, cb_height = 0, forced_width = -1, forced_height = -1;
    bool shrink = false;
    float extent = 0;  // widest content line or child, for shrink-to-fit
};

// Indices of the four edges in ElementBox's margin, border and padding arrays.
constexpr int kTop = 0, kRight = 1, kBottom = 2, kLeft = 3;

// What layout found for an element; positions are in context pixels.
struct ElementBox {
    Vector2f offset;    // border-box corner relative to the parent's border-box corner, unscrolled
    Vector2f absolute;  // border-box corner on screen, after every scroll offset
    Vector2f size;      // border box
    std::array<float, 4> margin{}, border{}, padding{};  // top, right, bottom, left
    Vector2f scroll_size;  // content extent from the padding-box corner (at least the client size)
    bool displayed = false;  // false for display: none and what lies below it
    LayoutCache cache;
};

class SizedFont;

// Text of a text node placed on lines; positions are baselines relative to the node's box.
struct TextRun {
    String text;
    Vector2f baseline;
    float width = 0.0f;
};

struct RenderState;  // drawing caches, owned by the renderer

class Element {
public:
    explicit Element(const String& tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Identity and tree.
    const String& GetTagName() const { return tag_; }
    const String& GetId() const { return id_; }
    void SetId(const String& id);
    Element* GetParentNode() const { return parent_; }
    // The document this element belongs to; null for the context's root and detached elements.
    ElementDocument* GetOwnerDocument() const;
    Context* GetContext() const;
    int GetNumChildren() const { return static_cast<int>(children_.size()); }
    Element* GetChild(int index) const;
    Element* GetFirstChild() const { return GetChild(0); }
    Element* GetLastChild() const { return GetChild(GetNumChildren() - 1); }
    Element* GetNextSibling() const;
    Element* GetPreviousSibling() const;
    bool HasChildNodes() const { return !children_.empty(); }
    Element* AppendChild(ElementPtr element);
    Element* InsertBefore(ElementPtr element, Element* adjacent);
    // Detaches a child and hands it back; null when `child` is not a child of this element.
    ElementPtr RemoveChild(Element* child);
    Element* GetElementById(const String& id);
    void GetElementsByTagName(ElementList& elements, const String& tag);
    void GetElementsByClassName(ElementList& elements, const String& class_name);
    bool IsAncestorOf(const Element* element) const;

    // Markup.
    void SetInnerRML(const String& rml);
    void GetInnerRML(String& content) const;
    String GetInnerRML() const;
    // Replaces `count` children from `index` on by what `rml` builds, parsed as SetInnerRML
    // parses; the children before and after keep their elements. Both are clamped to the
    // children there are, so an index at the end appends.
    void ReplaceChildrenRML(int index, int count, const String& rml);
    // Sets the children to what the rows build, each row one complete markup fragment parsed on
    // its own, in order. A row equal to one the previous call set keeps its elements where the
    // two lists line up (the rows kept at the start and end, rows at the same place, a row found
    // again further on); only the other rows are parsed. Any other change of this element's
    // children forgets the previous rows. A change made inside a kept row by other means stays:
    // rows are meant for lists whose elements only this call builds.
    void SetInnerRMLRows(std::vector<String> rows);
    // Replaces the children by one text node showing `text` as it is (no markup).
    void SetInnerText(const String& text);
    // The text of every descendant text node, in order.
    String GetInnerText() const;

    // Attributes. "id", "class" and "style" are reflected into the element's state.
    template <typename T>
    void SetAttribute(const String& name, const T& value) {
        SetAttributeVariant(name, Variant(value));
    }
    template <typename T>
    T GetAttribute(const String& name, const T& default_value) const {
        auto it = attributes_.find(name);
        return it == attributes_.end() ? default_value : it->second.Get<T>(default_value);
    }
    const Variant* GetAttribute(const String& name) const;
    bool HasAttribute(const String& name) const { return attributes_.count(name) != 0; }
    void RemoveAttribute(const String& name);
    const ElementAttributes& GetAttributes() const { return attributes_; }

    // Classes.
    void SetClass(const String& class_name, bool activate);
    bool IsClassSet(const String& class_name) const;
    void SetClassNames(const String& class_names);
    String GetClassNames() const;
    const std::vector<String>& GetClassList() const { return classes_; }

    // Inline style set from code; takes precedence over every style sheet.
    bool SetProperty(const String& name, const String& value);
    void RemoveProperty(const String& name);
    const ComputedValues& GetComputedValues() const { return computed_; }

    // Pseudo-classes (hover, active, focus are set by the context; checked and disabled follow
    // the attributes of form controls).
    void SetPseudoClass(PseudoClass pseudo, bool activate);
    bool IsPseudoClassSet(std::uint8_t pseudo) const;

    // Whether the element and all its ancestors are displayed and visible.
    bool IsVisible() const;

    // Focus and interaction.
    bool Focus();
    void Blur();
    void Click();
    void ScrollIntoView(bool align_with_top = true);

    // Events.
    void AddEventListener(const String& event, EventListener* listener,
                          bool in_capture_phase = false);
    void RemoveEventListener(const String& event, EventListener* listener,
                             bool in_capture_phase = false);
    // Returns false when a listener stopped the event.
    bool DispatchEvent(const String& type, const Dictionary& parameters);
    ObserverPtr<Element> GetObserverPtr() const { return ObserverPtr<Element>(observer_); }

    // Geometry (brought up to date on every call).
    float GetAbsoluteLeft();
    float GetAbsoluteTop();
    float GetOffsetLeft();
    float GetOffsetTop();
    float GetOffsetWidth();
    float GetOffsetHeight();
    float GetClientLeft();
    float GetClientTop();
    float GetClientWidth();
    float GetClientHeight();
    Element* GetOffsetParent();
    float GetScrollLeft();
    float GetScrollTop();
    void SetScrollLeft(float scroll_left);
    void SetScrollTop(float scroll_top);
    float GetScrollWidth();
    float GetScrollHeight();
    Vector2f GetScrollOffset() const { return scroll_; }

    // Library internals below; callers outside the library have no use for them.
    virtual void ProcessDefaultAction(Event& event);
    virtual bool IsFocusable() const;
    // Called after the markup builder has added this element's children.
    virtual void OnChildrenParsed() {}
    // Serialises to markup.
    virtual void WriteRML(String& out) const;

    const ElementBox& Box() const { return box_; }
    ElementBox& MutableBox() { return box_; }
    void MarkStyleDirty();
    void MarkLayoutDirty();
    void MarkGeometryDirty();
    bool StyleDirty() const { return style_dirty_ || child_style_dirty_; }
    // Recomputes dirty styles below this element; returns how many elements were recomputed.
    int UpdateStyle(const ComputedValues* parent, bool force);
    const PropertyList& InlineProperties() const { return inline_properties_; }
    std::uint8_t PseudoClasses() const { return pseudo_; }
    void SetScrollOffsetRaw(Vector2f offset) { scroll_ = offset; }
    RenderState* GetRenderState() const { return render_state_.get(); }
    void SetRenderState(std::unique_ptr<RenderState> state);
    bool LayoutDirty() const { return layout_dirty_; }
    void ClearLayoutDirty() { layout_dirty_ = false; }
    bool GeometryDirty() const { return geometry_dirty_; }
    void SetGeometryDirty(bool dirty) { geometry_dirty_ = dirty; }
    const std::vector<ElementPtr>& Children() const { return children_; }
    // Called when an attribute changes; form controls watch theirs.
    virtual void OnAttributeChange(const String& name);
    // The text of an element shown by the renderer (text nodes, masked passwords).
    virtual bool IsTextNode() const { return false; }
    virtual ElementDocument* AsDocument() { return nullptr; }
    // The context a tree's topmost element belongs to (the root element and documents know it).
    virtual Context* OwnContext() const { return nullptr; }

protected:
    void SetAttributeVariant(const String& name, const Variant& value);
    void SetTagName(const String& tag) { tag_ = tag; }
    // Sets an attribute without reflecting it or notifying anybody.
    void SetAttributeQuiet(const String& name, const Variant& value) { attributes_[name] = value; }

private:
    friend class EventDispatcher;
    friend class ElementDocument;
    struct ListenerEntry {
        String event;
        EventListener* listener;
        bool capture;
    };
    void DetachAllListeners();
    // Detaches and destroys the children in [first, last) of `list` (this element's children),
    // leaving their slots empty.
    void DropChildren(std::vector<ElementPtr>& list, std::size_t first, std::size_t last);
    // The rows the last SetInnerRMLRows set, with how many children each built.
    struct RowCache {
        std::vector<String> rows;
        std::vector<std::size_t> children;
    };
    void ParseStyleAttribute();
    // Rebuilds inline_properties_ from the style attribute and SetProperty values, and restyles.
    void MergeInlineProperties();
    void UpdateCheckedDisabledPseudo();

    String tag_;
    String id_;
    Element* parent_ = nullptr;
    std::vector<ElementPtr> children_;
    ElementAttributes attributes_;
    std::vector<String> classes_;
    PropertyList style_attribute_properties_;
    PropertyList code_properties_;
    PropertyList inline_properties_;  // style attribute, then SetProperty values over it
    ComputedValues computed_;
    std::uint8_t pseudo_ = 0;
    bool style_dirty_ = true;
    bool child_style_dirty_ = false;
    bool subtree_style_dirty_ = false;
    bool layout_dirty_ = true;
    bool geometry_dirty_ = true;
    std::vector<ListenerEntry> listeners_;
    std::shared_ptr<ObserverBlock> observer_;
    ElementBox box_;
    Vector2f scroll_;
    std::unique_ptr<RenderState> render_state_;
    std::unique_ptr<RowCache> rows_;
};

// A node holding text; its tag is "#text".
class ElementText : public Element {
public:
    explicit ElementText(const String& text);
    const String& GetText() const { return text_; }
    void SetText(const String& text);
    void WriteRML(String& out) const override;
    bool IsTextNode() const override { return true; }

    std::vector<TextRun> runs;  // filled by layout
    SizedFont* font = nullptr;

private:
    String text_;
};

// Makes the element class that stands for `tag` (form controls for input, textarea, select).
ElementPtr CreateElement(const String& tag);
// Escapes &, <, >, and " for markup.
String EscapeRML(const String& text);

}  // namespace Rml
