#pragma once
// Form controls: text fields, check boxes, ranges, text areas and selects. Every change of a
// value, by the user or by code, dispatches "change" with the new value, during the call.

#include "rml/element.h"
#include "rml/input.h"

namespace Rml {

// Caret and selection over a UTF-8 value; offsets are byte offsets on code-point boundaries.
struct TextSelection {
    std::size_t caret = 0;
    std::size_t anchor = 0;
    std::size_t Begin() const { return caret < anchor ? caret : anchor; }
    std::size_t End() const { return caret < anchor ? anchor : caret; }
    bool Empty() const { return caret == anchor; }
};

class SizedFont;
class TextEditState;

// How a text field's text sits in its box: filled by layout, read by drawing and pointer
// handling. Offsets are byte offsets into the shown text.
struct FieldLayout {
    struct Line {
        std::size_t begin = 0, end = 0;
        float y = 0.0f;  // top of the line relative to the content box
    };
    std::vector<Line> lines;
    String shown;  // the value, or its mask for passwords
    SizedFont* font = nullptr;
    float line_height = 0.0f;
    float ascent = 0.0f;
    float scroll_x = 0.0f;    // single-line fields scroll sideways to keep the caret in view
    Vector2f content_origin;  // content-box corner relative to the border box
    // Byte offset in the shown text nearest to a point given relative to the content box.
    std::size_t OffsetAt(Vector2f point) const;
    // Position of a byte offset (top of its line) relative to the content box.
    Vector2f PositionOf(std::size_t offset) const;
};

class ElementFormControl : public Element {
public:
    using Element::Element;
    String GetName() const { return GetAttribute<String>("name", ""); }
    void SetName(const String& name) { SetAttribute("name", name); }
    virtual String GetValue() const = 0;
    virtual void SetValue(const String& value) = 0;
    bool IsDisabled() const { return HasAttribute("disabled"); }
    void SetDisabled(bool disable);
    bool IsFocusable() const override { return !IsDisabled(); }
    FieldLayout& Field() { return field_; }
    const FieldLayout& Field() const { return field_; }
    // How far the text is scrolled within the content box: a single-line field scrolls its
    // line sideways, a text area scrolls as an element.
    Vector2f TextScroll() const;

protected:
    void DispatchChange(const String& value);
    // Moves the caret (and with `extend` the selection end) to the pointer.
    void PlaceCaretFromPointer(TextEditState& editor, const String& value, const Event& event,
                               bool extend);
    FieldLayout field_;
};

// Shared by the single-line input and the text area: the value, the caret and the edits.
class TextEditState {
public:
    TextEditState(ElementFormControl* owner, bool multi_line)
        : owner_(owner), multi_line_(multi_line) {}
    // Returns true when the key was an editing key it handled.
    bool OnKeyDown(int key, int modifiers, const String& value, bool read_only, String& new_value);
    bool OnTextInput(const String& text, const String& value, bool read_only, String& new_value);
    TextSelection& Selection() { return selection_; }
    const TextSelection& Selection() const { return selection_; }
    void Clamp(const String& value);
    // Places the caret at the end, without selection.
    void MoveToEnd(const String& value);

private:
    String ReplaceSelection(const String& value, const String& insert);
    ElementFormControl* owner_;
    bool multi_line_;
    TextSelection selection_;
    std::size_t preferred_column_ = 0;
    bool has_preferred_column_ = false;
};

class ElementFormControlInput : public ElementFormControl {
public:
    explicit ElementFormControlInput(const String& tag);
    String GetValue() const override;
    void SetValue(const String& value) override;
    // "text" unless the type attribute names another type.
    String GetType() const;
    bool IsChecked() const { return HasAttribute("checked"); }
    // Selection in the text of text and password fields.
    const TextSelection& GetTextSelection() const { return editor_.Selection(); }
    void SetSelectionRange(int selection_start, int selection_end);
    void GetSelection(int* selection_start, int* selection_end, String* selected_text) const;
    // What the field shows: the value, or one '*' per character for passwords.
    String GetDisplayedText() const;
    // The range's value as a number clamped to min/max and snapped to step.
    float GetRangeValue() const;
    void SetRangeFromFraction(float fraction);
    void ProcessDefaultAction(Event& event) override;
    void OnAttributeChange(const String& name) override;
    void WriteRML(String& out) const override;
    TextEditState& Editor() { return editor_; }
    // True for the types edited as a line of text: "text" and "password".
    bool IsTextType() const;

private:
    String NormaliseRange(const String& value) const;
    TextEditState editor_;
    bool suppress_change_ = false;
};

class ElementFormControlTextArea : public ElementFormControl {
public:
    explicit ElementFormControlTextArea(const String& tag);
    String GetValue() const override { return value_; }
    void SetValue(const String& value) override;
    bool IsReadOnly() const { return HasAttribute("readonly"); }
    const TextSelection& GetTextSelection() const { return editor_.Selection(); }
    void SetSelectionRange(int selection_start, int selection_end);
    void ProcessDefaultAction(Event& event) override;
    void WriteRML(String& out) const override;
    TextEditState& Editor() { return editor_; }
    // Scrolls so the caret is inside the content box ("scroll" is dispatched when it moves).
    void KeepCaretInView();

private:
    String value_;
    TextEditState editor_;
};

class ElementFormControlSelect : public ElementFormControl {
public:
    explicit ElementFormControlSelect(const String& tag);
    // The selected option's value; a value set that names no option is kept as it was given.
    String GetValue() const override;
    void SetValue(const String& value) override;
    int GetSelection() const;
    void SetSelection(int selection);
    int GetNumOptions() const;
    Element* GetOption(int index) const;
    // Adds an option showing `rml` with `value`; before = -1 appends. Returns its index.
    int Add(const String& rml, const String& value, int before = -1, bool selectable = true);
    void Remove(int index);
    void RemoveAll();
    bool IsOpen() const { return open_; }
    void SetOpen(bool open);
    void ProcessDefaultAction(Event& event) override;
    void OnChildrenParsed() override;

private:
    void SelectQuietly(int selection);
    void SyncOptionAttributes();
    std::vector<Element*> Options() const;
    int selection_ = -1;
    String value_;  // kept when a value names no option
    bool open_ = false;
};

// True for a textarea and for an input edited as a line of text.
bool IsTextField(const Element* e);

}  // namespace Rml
