#pragma once
// A context holds documents under one root element, takes the host's input, keeps hover,
// active and focus states, and brings style, layout and drawing up to date.

#include <memory>
#include <vector>

#include "rml/element_document.h"
#include "rml/input.h"
#include "rml/render_interface.h"

namespace Rml {

class Renderer;

class Context {
public:
    Context(const String& name, Vector2i dimensions, RenderInterface* render_interface);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const String& GetName() const { return name_; }
    void SetDimensions(Vector2i dimensions);
    Vector2i GetDimensions() const { return dimensions_; }

    // Loads a document from a file; null (and a logged error) when it cannot be read or parsed.
    ElementDocument* LoadDocument(const String& document_path);
    ElementDocument* LoadDocumentFromMemory(const String& rml,
                                            const String& source_url = "[from memory]");
    ElementDocument* CreateDocument();
    void UnloadDocument(ElementDocument* document);
    void UnloadAllDocuments();
    int GetNumDocuments() const;
    ElementDocument* GetDocument(int index) const;
    ElementDocument* GetDocument(const String& id) const;

    // Brings styles and layout up to date and removes closed documents.
    bool Update();
    // Draws every visible document through the render interface.
    bool Render();

    // Input. Each returns true when the interface left the event unconsumed.
    bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
    bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
    bool ProcessTextInput(const String& text);
    bool ProcessMouseMove(int x, int y, int key_modifier_state);
    bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
    bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
    bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
    bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
    bool ProcessMouseLeave();

    // The element under the pointer; the root element where no document covers it.
    Element* GetHoverElement() const;
    Element* GetFocusElement() const;
    Element* GetRootElement() const { return root_.get(); }
    // The topmost element at a point, or the root element.
    Element* GetElementAtPoint(Vector2f point);

    RenderInterface* GetRenderInterface() const { return render_interface_; }
    Renderer& GetRenderer() { return *renderer_; }
    // Style recomputations since the context was made (for measurements).
    long long StyleRecomputations() const { return style_recomputations_; }
    long long LayoutPasses() const { return layout_passes_; }

    // Library internals.
    void OnElementFocused(Element* element);
    void OnElementBlurred(Element* element);
    void OnElementDetached(Element* element);
    // Updates style and layout now (geometry getters call it).
    void UpdateLayout();
    double Now() const;
    Vector2i MousePosition() const { return mouse_; }
    void SetOpenSelect(Element* select);
    Element* GetOpenSelect() const { return open_select_.get(); }
    void RequestRedraw();

private:
    void UpdateHover();
    void SetChainPseudo(Element* element, PseudoClass pseudo, bool on, Element* stop);
    Dictionary MouseParameters(int button, int modifiers) const;
    void FocusFromPress(Element* pressed);
    // Pages or starts a thumb drag when the pointer is on the scrollbar of `under` or of one of
    // its ancestors; false when it is on none.
    bool PressScrollbar(Element* under);
    bool KeyEvent(const char* type, Input::KeyIdentifier key, int modifiers);
    // Moves focus to the next (or previous) form control or button of the focused document,
    // wrapping at either end; false when there is none to move to.
    bool MoveTabFocus(bool forward);
    void RemoveClosedDocuments();

    String name_;
    Vector2i dimensions_;
    RenderInterface* render_interface_;
    ElementPtr root_;
    std::unique_ptr<Renderer> renderer_;
    ObserverPtr<Element> hover_;
    ObserverPtr<Element> focus_;
    ObserverPtr<Element> active_;
    ObserverPtr<Element> open_select_;
    ObserverPtr<Element> thumb_drag_;  // the box whose scrollbar thumb follows the pointer
    float thumb_grab_ = 0.0f;          // where on the thumb it was taken, from its top
    double last_click_time_ = -10.0;
    Vector2i last_click_position_;
    Vector2i mouse_{-1, -1};
    bool mouse_inside_ = false;
    int modifiers_ = 0;
    long long style_recomputations_ = 0;
    long long layout_passes_ = 0;
    bool redraw_needed_ = true;
};

}  // namespace Rml
