/*
 * Implements values, selections and input handling for text inputs, check boxes, ranges, text
 * areas and selects. Events arrive in ProcessDefaultAction after the listeners have run. Keys and
 * typed text go to a TextEditState, which moves its own caret and hands back the new value; the
 * control then stores it, marks itself dirty and dispatches change. An input keeps its value in
 * the value attribute, a text area in value_, and a select in an option index with value_ as
 * fallback. Text offsets are bytes into UTF-8, clamped to code point starts before editing.
 */
#include "rml/form_controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "rml/context.h"
#include "rml/core.h"
#include "rml/event_dispatcher.h"
#include "rml/scrolling.h"
#include "rml/string_utilities.h"

namespace Rml {
namespace {

// Writes the shortest text that reads back as the same float, whatever the locale; 32 bytes are
// enough for that form.
String FormatNumber(float value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf), value);
    return String(buf, r.ptr);
}

// Reads a leading number and ignores what follows, so "12px" gives 12. from_chars takes no plus
// sign, hence the skip. Empty text, leading blanks, overflow, infinity and NaN give the fallback.
float ParseFloat(const String& text, float fallback) {
    float v = 0.0f;
    const char* b = text.data();
    const char* e = b + text.size();
    if (b < e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && std::isfinite(v) ? v : fallback;
}

// First byte of the line that holds pos. The search starts at pos - 1 so that a caret sitting on a
// line feed belongs to the line it ends: in "ab\ncd", 2 gives 0 and 4 gives 3. Position 0 is
// handled apart because pos - 1 would wrap around.
std::size_t LineStart(const String& v, std::size_t pos) {
    const std::size_t nl = pos == 0 ? String::npos : v.rfind('\n', pos - 1);
    return nl == String::npos ? 0 : nl + 1;
}

std::size_t LineEnd(const String& v, std::size_t pos) {
    const std::size_t nl = v.find('\n', pos);
    return nl == String::npos ? v.size() : nl;
}

// Byte offset of code point `column` on the line starting at `start`, or the line's end.
std::size_t ColumnOffset(const String& v, std::size_t start, std::size_t column) {
    const std::size_t end = LineEnd(v, start);
    std::size_t pos = start;
    // A column beyond a shorter line stops at its end: column 5 on the second line of "abcdef\nxy"
    // gives 9.
    for (std::size_t i = 0; i < column && pos < end; ++i) pos = NextBoundary(v, pos);
    return std::min(pos, end);
}

// Falls back to a plain SystemInterface when none is installed, so clipboard calls need no null
// check.
SystemInterface& System() {
    static SystemInterface fallback;
    SystemInterface* s = GetSystemInterface();
    return s ? *s : fallback;
}

}  // namespace

void ElementFormControl::SetDisabled(bool disable) {
    if (disable)
        SetAttribute("disabled", "");
    else
        RemoveAttribute("disabled");
}

// The value is copied into the parameters before listeners run, so they get the same text even if
// one of them changes the control.
void ElementFormControl::DispatchChange(const String& value) {
    Dictionary params;
    params["value"] = value;
    EventDispatcher::Dispatch(this, "change", params, true, true);
}

// A text area scrolls as an element; a single-line input keeps a horizontal offset in its field
// layout instead.
Vector2f ElementFormControl::TextScroll() const {
    return GetTagName() == "textarea" ? GetScrollOffset() : Vector2f(field_.scroll_x, 0.0f);
}

// ---- Text editing ----

void TextEditState::Clamp(const String& value) {
    // Pulls an offset back to the end of the text, then back over UTF-8 continuation bytes: offset
    // 1 in the two-byte "é" becomes 0. An edit at 1 would split the character.
    auto fix = [&](std::size_t& p) {
        if (p > value.size()) p = value.size();
        while (p > 0 && p < value.size() && (static_cast<unsigned char>(value[p]) & 0xC0) == 0x80)
            --p;
    };
    fix(selection_.caret);
    fix(selection_.anchor);
}

void TextEditState::MoveToEnd(const String& value) {
    selection_.caret = selection_.anchor = value.size();
    has_preferred_column_ = false;
}

// Needs offsets that already fit value, since substr throws past the end. In "hello" with 1 to 3
// selected, inserting "X" gives "hXlo" and puts the caret at 2, after the insertion.
String TextEditState::ReplaceSelection(const String& value, const String& insert) {
    const std::size_t b = selection_.Begin();
    const std::size_t e = selection_.End();
    String out = value.substr(0, b) + insert + value.substr(e);
    selection_.caret = selection_.anchor = b + insert.size();
    has_preferred_column_ = false;
    return out;
}

// Returns whether the key was taken, which says nothing about the text: caret moves and a
// read-only Backspace return true with new_value equal to value. The caller compares the two
// strings to detect an edit, and storing the result is its job.
bool TextEditState::OnKeyDown(int key, int modifiers, const String& value, bool read_only,
                              String& new_value) {
    Clamp(value);
    new_value = value;
    const bool shift = (modifiers & Input::KM_SHIFT) != 0;
    const bool ctrl = (modifiers & Input::KM_CTRL) != 0;
    // Without Shift the anchor follows the caret and the selection collapses; with Shift the
    // anchor stays.
    auto move = [&](std::size_t to, bool keep_column = false) {
        selection_.caret = to;
        if (!shift) selection_.anchor = to;
        if (!keep_column) has_preferred_column_ = false;
    };
    switch (key) {
        case Input::KI_LEFT:
            if (!shift && !selection_.Empty())
                move(selection_.Begin());
            else
                move(PreviousBoundary(value, selection_.caret));
            return true;
        case Input::KI_RIGHT:
            if (!shift && !selection_.Empty())
                move(selection_.End());
            else
                move(NextBoundary(value, selection_.caret));
            return true;
        case Input::KI_HOME:
            move(multi_line_ && !ctrl ? LineStart(value, selection_.caret) : 0);
            return true;
        case Input::KI_END:
            move(multi_line_ && !ctrl ? LineEnd(value, selection_.caret) : value.size());
            return true;
        case Input::KI_UP:
        case Input::KI_DOWN: {
            if (!multi_line_) return false;
            const std::size_t start = LineStart(value, selection_.caret);
            // The column is taken at the first vertical move and kept through the following ones,
            // so a short line does not lose it: going down from column 5 across a two-character
            // line returns to column 5 on a longer third line.
            if (!has_preferred_column_) {
                preferred_column_ = CountCodePoints(value, start, selection_.caret);
                has_preferred_column_ = true;
            }
            if (key == Input::KI_UP) {
                // The first line has none above it, so the caret goes to the start of the text.
                // Otherwise start - 1 is the line feed that ends the line above.
                if (start == 0)
                    move(0, true);
                else
                    move(ColumnOffset(value, LineStart(value, start - 1), preferred_column_), true);
            } else {
                const std::size_t end = LineEnd(value, selection_.caret);
                if (end == value.size())
                    move(value.size(), true);
                else
                    move(ColumnOffset(value, end + 1, preferred_column_), true);
            }
            return true;
        }
        case Input::KI_BACK:
            if (read_only) return true;
            // With nothing selected, the previous character is selected first, so the same
            // replacement deletes it.
            if (selection_.Empty()) selection_.anchor = PreviousBoundary(value, selection_.caret);
            new_value = ReplaceSelection(value, "");
            return true;
        case Input::KI_DELETE:
            if (read_only) return true;
            if (selection_.Empty()) selection_.anchor = NextBoundary(value, selection_.caret);
            new_value = ReplaceSelection(value, "");
            return true;
        case Input::KI_A:
            if (!ctrl) return false;
            selection_.anchor = 0;
            selection_.caret = value.size();
            return true;
        case Input::KI_C:
        case Input::KI_X:
            if (!ctrl) return false;
            // Password text is not put on the clipboard, and cutting it leaves it in place as
            // well.
            if (!selection_.Empty() && owner_->GetAttribute<String>("type", "") != "password") {
                System().SetClipboardText(
                    value.substr(selection_.Begin(), selection_.End() - selection_.Begin()));
                if (key == Input::KI_X && !read_only) new_value = ReplaceSelection(value, "");
            }
            return true;
        case Input::KI_V: {
            if (!ctrl) return false;
            String pasted;
            System().GetClipboardText(pasted);
            // Ctrl+V counts as taken even when the paste is empty, filtered away or refused by
            // read-only.
            return OnTextInput(pasted, value, read_only, new_value) || true;
        }
        default:
            return false;
    }
}

// Returns false and leaves the selection alone when nothing is left to insert, so input made up of
// dropped control characters does not delete the selected text. Pasting "a\r\nb" inserts "a\nb" in
// a text area and "ab" in an input.
bool TextEditState::OnTextInput(const String& text, const String& value, bool read_only,
                                String& new_value) {
    Clamp(value);
    new_value = value;
    if (read_only) return false;
    String filtered;
    for (char c : text) {
        // Compared as unsigned, because bytes of multi-byte characters are negative where char is
        // signed and would be dropped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' && !multi_line_) continue;
        if (u < 0x20 && c != '\n' && c != '\t') continue;
        if (c == 0x7F) continue;
        filtered += c;
    }
    if (filtered.empty()) return false;
    new_value = ReplaceSelection(value, filtered);
    return true;
}

// ---- Input ----

ElementFormControlInput::ElementFormControlInput(const String& tag)
    : ElementFormControl(tag), editor_(this, false) {}

String ElementFormControlInput::GetType() const {
    const String type = ToLower(GetAttribute<String>("type", "text"));
    return type.empty() ? "text" : type;
}

bool ElementFormControlInput::IsTextType() const {
    const String type = GetType();
    return type == "text" || type == "password";
}

bool IsTextField(const Element* e) {
    if (e->GetTagName() == "textarea") return true;
    // The cast relies on elements tagged input being ElementFormControlInput objects.
    return e->GetTagName() == "input" &&
           static_cast<const ElementFormControlInput*>(e)->IsTextType();
}

// A range is normalised on reading too, so a value written straight into the attribute still comes
// out within its limits. Check boxes and radio buttons without a value report "on".
String ElementFormControlInput::GetValue() const {
    const String type = GetType();
    if (type == "range") return NormaliseRange(GetAttribute<String>("value", ""));
    if (type == "checkbox" || type == "radio") return GetAttribute<String>("value", "on");
    return GetAttribute<String>("value", "");
}

void ElementFormControlInput::SetValue(const String& value) {
    const String stored = GetType() == "range" ? NormaliseRange(value) : value;
    // The presence test lets an empty value be stored when the attribute is missing; the
    // comparison alone would treat the two as equal.
    if (HasAttribute("value") && GetAttribute<String>("value", "") == stored) return;
    SetAttribute("value", stored);
}

// Unreadable text gives the middle of the range, and a max below min is raised to min. Steps count
// from min. When rounding passes max, one step is taken back: from 0 to 100 with step 40, the
// value 100 rounds 2.5 up to 3, giving 120 and then 80. A step of 0 or less turns snapping off.
String ElementFormControlInput::NormaliseRange(const String& value) const {
    float min = ParseFloat(GetAttribute<String>("min", "0"), 0.0f);
    float max = ParseFloat(GetAttribute<String>("max", "100"), 100.0f);
    if (max < min) max = min;
    const float step = ParseFloat(GetAttribute<String>("step", "1"), 1.0f);
    float v = ParseFloat(value, min + (max - min) / 2.0f);
    v = std::clamp(v, min, max);
    if (step > 0.0f) {
        v = min + std::round((v - min) / step) * step;
        if (v > max) v -= step;
    }
    return FormatNumber(v);
}

float ElementFormControlInput::GetRangeValue() const { return ParseFloat(GetValue(), 0.0f); }

// A fraction of 0.25 between 0 and 200 asks for 50; SetValue then snaps that to the step.
void ElementFormControlInput::SetRangeFromFraction(float fraction) {
    const float min = ParseFloat(GetAttribute<String>("min", "0"), 0.0f);
    const float max = ParseFloat(GetAttribute<String>("max", "100"), 100.0f);
    SetValue(FormatNumber(min + std::clamp(fraction, 0.0f, 1.0f) * (max - min)));
}

String ElementFormControlInput::GetDisplayedText() const {
    const String value = GetValue();
    if (GetType() != "password") return value;
    // One asterisk per code point, not per byte, so positions in the mask convert to the value by
    // counting code points.
    return String(CountCodePoints(value, 0, value.size()), '*');
}

// Takes byte offsets. The start becomes the anchor and the end the caret, so a reversed pair puts
// the caret in front. clampi keeps both inside the value, and Clamp then moves them to code point
// starts.
void ElementFormControlInput::SetSelectionRange(int selection_start, int selection_end) {
    const String value = GetValue();
    auto clampi = [&](int v) {
        return static_cast<std::size_t>(std::clamp(v, 0, static_cast<int>(value.size())));
    };
    editor_.Selection().anchor = clampi(selection_start);
    editor_.Selection().caret = clampi(selection_end);
    editor_.Clamp(value);
    MarkGeometryDirty();
}

// Pointers may be null for parts the caller does not want. If the value has become shorter than
// the selection, the text comes back empty, since substr could throw.
void ElementFormControlInput::GetSelection(int* selection_start, int* selection_end,
                                           String* selected_text) const {
    const TextSelection& s = editor_.Selection();
    if (selection_start) *selection_start = static_cast<int>(s.Begin());
    if (selection_end) *selection_end = static_cast<int>(s.End());
    if (selected_text) {
        const String value = GetValue();
        *selected_text =
            s.End() <= value.size() ? value.substr(s.Begin(), s.End() - s.Begin()) : String();
    }
}

// Turns attribute changes into change events, so SetValue and the check box toggle do not dispatch
// on their own. For a check box or radio button a new value attribute is silent, while checked
// sends the value when set and an empty string when cleared.
void ElementFormControlInput::OnAttributeChange(const String& name) {
    ElementFormControl::OnAttributeChange(name);
    if (suppress_change_) return;
    const String type = GetType();
    if (name == "value") {
        editor_.Clamp(GetAttribute<String>("value", ""));
        if (type != "checkbox" && type != "radio") DispatchChange(GetValue());
    } else if (name == "checked" && (type == "checkbox" || type == "radio")) {
        DispatchChange(IsChecked() ? GetValue() : String());
    }
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
    // Dispatch offers bubbling events to ancestors too, so those aimed at a descendant are
    // filtered out here.
    if (event.GetTargetElement() != this || IsDisabled()) return;
    const String& type = event.GetType();
    const String input_type = GetType();
    if (input_type == "checkbox") {
        if (type == "click") {
            if (IsChecked())
                RemoveAttribute("checked");
            else
                SetAttribute("checked", "");
        }
        return;
    }
    if (input_type == "range") {
        if (type == "keydown") {
            const int key = event.GetParameter<int>("key_identifier", 0);
            const float step = std::max(ParseFloat(GetAttribute<String>("step", "1"), 1.0f), 0.0f);
            if (key == Input::KI_LEFT || key == Input::KI_DOWN)
                SetValue(FormatNumber(GetRangeValue() - step));
            if (key == Input::KI_RIGHT || key == Input::KI_UP)
                SetValue(FormatNumber(GetRangeValue() + step));
        } else if (type == "mousedown" || type == "drag") {
            // The fraction is taken inside the borders: with an inner width of 200, a press 50
            // from the inner left edge gives 0.25. The width test below avoids dividing by zero.
            const float width = Box().size.x - Box().border[1] - Box().border[3];
            if (width > 0.0f) {
                const float x =
                    event.GetParameter<float>("mouse_x", 0.0f) - Box().absolute.x - Box().border[3];
                SetRangeFromFraction(x / width);
            }
        }
        return;
    }
    if (!IsTextType()) return;
    const String value = GetAttribute<String>("value", "");
    String new_value;
    bool handled = false;
    if (type == "keydown") {
        handled = editor_.OnKeyDown(event.GetParameter<int>("key_identifier", 0),
                                    event.GetParameter<int>("modifiers", 0), value,
                                    HasAttribute("readonly"), new_value);
    } else if (type == "textinput") {
        handled = editor_.OnTextInput(event.GetParameter<String>("text", ""), value,
                                      HasAttribute("readonly"), new_value);
    } else if (type == "focus") {
        // handled stays false on focus, so the geometry is marked dirty right here.
        editor_.MoveToEnd(value);
        MarkGeometryDirty();
    } else if (type == "mousedown" || type == "drag") {
        PlaceCaretFromPointer(editor_, value, event,
                              type == "drag" || event.GetParameter<int>("shift_key", 0) != 0);
        return;
    }
    if (!handled) return;
    MarkGeometryDirty();
    if (new_value != value) {
        // The flag keeps OnAttributeChange from sending an event of its own, so one edit gives one
        // change. It is cleared before DispatchChange so that a listener which sets the value
        // again still triggers an event.
        suppress_change_ = true;
        SetAttribute("value", new_value);
        suppress_change_ = false;
        MarkLayoutDirty();
        DispatchChange(new_value);
    }
}

void ElementFormControlInput::WriteRML(String& out) const { Element::WriteRML(out); }

// ---- Text area ----

ElementFormControlTextArea::ElementFormControlTextArea(const String& tag)
    : ElementFormControl(tag), editor_(this, true) {}

// Equal text returns early, which also ends the recursion when a change listener sets the same
// value again.
void ElementFormControlTextArea::SetValue(const String& value) {
    if (value == value_) return;
    value_ = value;
    editor_.Clamp(value_);
    MarkLayoutDirty();
    DispatchChange(value_);
}

void ElementFormControlTextArea::SetSelectionRange(int selection_start, int selection_end) {
    auto clampi = [&](int v) {
        return static_cast<std::size_t>(std::clamp(v, 0, static_cast<int>(value_.size())));
    };
    editor_.Selection().anchor = clampi(selection_start);
    editor_.Selection().caret = clampi(selection_end);
    editor_.Clamp(value_);
    MarkGeometryDirty();
}

void ElementFormControlTextArea::ProcessDefaultAction(Event& event) {
    if (event.GetTargetElement() != this || IsDisabled()) return;
    String new_value;
    bool handled = false;
    if (event.GetType() == "keydown") {
        const int key = event.GetParameter<int>("key_identifier", 0);
        const int modifiers = event.GetParameter<int>("modifiers", 0);
        // Tab without modifiers is a character here (the context leaves focus where it is).
        constexpr int kCombining =
            Input::KM_CTRL | Input::KM_SHIFT | Input::KM_ALT | Input::KM_META;
        if (key == Input::KI_TAB && (modifiers & kCombining) == 0)
            handled = editor_.OnTextInput("\t", value_, IsReadOnly(), new_value);
        else
            handled = editor_.OnKeyDown(key, modifiers, value_, IsReadOnly(), new_value);
    } else if (event.GetType() == "textinput") {
        handled = editor_.OnTextInput(event.GetParameter<String>("text", ""), value_, IsReadOnly(),
                                      new_value);
    } else if (event.GetType() == "mousedown" || event.GetType() == "drag") {
        PlaceCaretFromPointer(
            editor_, value_, event,
            event.GetType() == "drag" || event.GetParameter<int>("shift_key", 0) != 0);
        KeepCaretInView();
        return;
    }
    if (!handled) return;
    MarkGeometryDirty();
    if (new_value != value_) {
        value_ = new_value;
        MarkLayoutDirty();
        // A change listener may destroy this text area, so the observer is checked before its
        // members are used again.
        ObserverPtr<Element> self = GetObserverPtr();
        DispatchChange(value_);
        if (!self.get()) return;
    }
    KeepCaretInView();
}

// Scrolls by the smallest amount that shows the caret. Layout is updated first because both the
// box and field_ are read. With a content height of 100, lines of 20 and the caret at y 120, a
// scroll of 0 becomes 40.
void ElementFormControlTextArea::KeepCaretInView() {
    Context* context = GetContext();
    if (!context) return;
    context->UpdateLayout();
    const ElementBox& b = Box();
    if (!b.displayed) return;
    const float content_w = b.size.x - b.border[1] - b.border[3] - b.padding[1] - b.padding[3];
    const float content_h = b.size.y - b.border[0] - b.border[2] - b.padding[0] - b.padding[2];
    editor_.Clamp(value_);
    const Vector2f caret = field_.PositionOf(editor_.Selection().caret);
    Vector2f target = GetScrollOffset();
    // The caret is one pixel wide and one line high.
    if (caret.x + 1.0f > target.x + content_w) target.x = caret.x + 1.0f - content_w;
    // Tested after the right edge, so the left side wins when the content is narrower than the
    // caret.
    if (caret.x < target.x) target.x = caret.x;
    if (caret.y + field_.line_height > target.y + content_h)
        target.y = caret.y + field_.line_height - content_h;
    if (caret.y < target.y) target.y = caret.y;
    ScrollTo(this, target);
}

// The current text lives in value_, so it is written from there as the element's content, escaped
// so that markup characters in it are not read as tags.
void ElementFormControlTextArea::WriteRML(String& out) const {
    out += "<textarea";
    for (const auto& [name, value] : GetAttributes())
        out += " " + name + "=\"" + EscapeRML(value.Get<String>()) + "\"";
    out += ">" + EscapeRML(value_) + "</textarea>";
}

// ---- Select ----

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : ElementFormControl(tag) {}

// Counts direct children tagged option. selection_ is an index into this list, so adding or
// removing an option can shift it.
std::vector<Element*> ElementFormControlSelect::Options() const {
    std::vector<Element*> options;
    for (const ElementPtr& c : Children())
        if (c->GetTagName() == "option") options.push_back(c.get());
    return options;
}

int ElementFormControlSelect::GetNumOptions() const { return static_cast<int>(Options().size()); }

Element* ElementFormControlSelect::GetOption(int index) const {
    const auto options = Options();
    return index >= 0 && index < static_cast<int>(options.size())
               ? options[static_cast<std::size_t>(index)]
               : nullptr;
}

// value_ serves while no option is selected, for example after SetValue named an option that is
// not there yet.
String ElementFormControlSelect::GetValue() const {
    if (Element* option = GetOption(selection_)) return option->GetAttribute<String>("value", "");
    return value_;
}

int ElementFormControlSelect::GetSelection() const {
    return GetOption(selection_) ? selection_ : -1;
}

// Changes the selection without a change event; SetSelection compares before and after and
// dispatches itself. An index outside the list becomes -1.
void ElementFormControlSelect::SelectQuietly(int selection) {
    selection_ = GetOption(selection) ? selection : -1;
    if (selection_ >= 0) value_ = GetOption(selection_)->GetAttribute<String>("value", "");
    SyncOptionAttributes();
    MarkLayoutDirty();
}

void ElementFormControlSelect::SyncOptionAttributes() {
    const auto options = Options();
    for (std::size_t i = 0; i < options.size(); ++i)
        options[i]->SetPseudoClass(kPseudoChecked, static_cast<int>(i) == selection_);
}

void ElementFormControlSelect::SetSelection(int selection) {
    const String before = GetValue();
    const int before_index = selection_;
    SelectQuietly(selection);
    // The index is compared as well, because two options may carry the same value.
    if (GetValue() != before || selection_ != before_index) DispatchChange(GetValue());
}

// The first option with this value wins. Without a match the value is still remembered in value_,
// so that Add can select the option later.
void ElementFormControlSelect::SetValue(const String& value) {
    const String before = GetValue();
    const auto options = Options();
    int found = -1;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i]->GetAttribute<String>("value", "") == value) {
            found = static_cast<int>(i);
            break;
        }
    }
    selection_ = found;
    value_ = value;
    SyncOptionAttributes();
    MarkLayoutDirty();
    if (GetValue() != before) DispatchChange(GetValue());
}

int ElementFormControlSelect::Add(const String& rml, const String& value, int before,
                                  bool selectable) {
    const String old_value = GetValue();
    ElementPtr option = CreateElement("option");
    option->SetAttribute("value", value);
    if (!selectable) option->SetAttribute("disabled", "");
    option->SetInnerRML(rml);
    Element* adjacent = before >= 0 ? GetOption(before) : nullptr;
    // Counted before the insertion, so it is the index of an appended option. A before outside the
    // list appends.
    const auto count = GetNumOptions();
    InsertBefore(std::move(option), adjacent);
    const int index = adjacent ? before : count;
    // An option inserted at or before the selected one pushes it back: selection 1 becomes 2 after
    // an insertion at 0 or 1, and the same option stays selected.
    if (selection_ >= 0 && adjacent && index <= selection_) ++selection_;
    if (selection_ < 0) {
        // A value given before its option existed selects that option once it arrives; without
        // one the first option is chosen.
        if (value == value_ || (value_.empty() && selectable)) selection_ = index;
    }
    if (selection_ >= 0) value_ = GetOption(selection_)->GetAttribute<String>("value", "");
    SyncOptionAttributes();
    if (GetValue() != old_value) DispatchChange(GetValue());
    return index;
}

// Removing the selected option selects the first one left. Removing one in front of it lowers the
// index, so 2 becomes 1 and still means the same option. An index outside the list does nothing.
void ElementFormControlSelect::Remove(int index) {
    Element* option = GetOption(index);
    if (!option) return;
    const String old_value = GetValue();
    RemoveChild(option);
    if (index == selection_) {
        selection_ = GetNumOptions() > 0 ? 0 : -1;
        value_ = selection_ >= 0 ? GetOption(0)->GetAttribute<String>("value", "") : String();
    } else if (index < selection_) {
        --selection_;
    }
    SyncOptionAttributes();
    if (GetValue() != old_value) DispatchChange(GetValue());
}

void ElementFormControlSelect::RemoveAll() {
    const String old_value = GetValue();
    // Options() returns a separate list, so removing children does not disturb the loop.
    for (Element* option : Options()) RemoveChild(option);
    selection_ = -1;
    value_.clear();
    if (!old_value.empty()) DispatchChange(String());
}

// The last option marked selected wins, otherwise the first option is taken. The quiet form is
// used, so this initial choice sends no change event.
void ElementFormControlSelect::OnChildrenParsed() {
    const auto options = Options();
    int chosen = options.empty() ? -1 : 0;
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i]->HasAttribute("selected")) chosen = static_cast<int>(i);
    SelectQuietly(chosen);
}

void ElementFormControlSelect::SetOpen(bool open) {
    if (open_ == open) return;
    // Set before the context is told, so that a nested call with the same state returns at the
    // first test.
    open_ = open;
    MarkGeometryDirty();
    Context* context = GetContext();
    if (!context) return;
    // On closing, the context is cleared only while it still names this select, so another one
    // recorded there is left alone.
    if (open)
        context->SetOpenSelect(this);
    else if (context->GetOpenSelect() == this)
        context->SetOpenSelect(nullptr);
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
    if (IsDisabled()) return;
    const String& type = event.GetType();
    Element* target = event.GetTargetElement();
    if (type == "click") {
        // A click on content inside an option has the inner element as its target, so the walk
        // climbs to the option. It ends at this select or at null when there is none on the way.
        Element* option = target;
        while (option && option != this && option->GetTagName() != "option")
            option = option->GetParentNode();
        if (option && option != this) {
            const auto options = Options();
            auto it = std::find(options.begin(), options.end(), option);
            // A disabled option is not chosen, yet clicking it still closes the list.
            if (it != options.end() && !option->HasAttribute("disabled"))
                SetSelection(static_cast<int>(it - options.begin()));
            SetOpen(false);
        } else if (target == this) {
            SetOpen(!open_);
        }
    } else if (type == "keydown" && target == this) {
        const int key = event.GetParameter<int>("key_identifier", 0);
        // With no selection (-1), Down picks option 0 and Up does nothing.
        if (key == Input::KI_UP && selection_ > 0) SetSelection(selection_ - 1);
        if (key == Input::KI_DOWN && selection_ + 1 < GetNumOptions()) SetSelection(selection_ + 1);
        if (key == Input::KI_RETURN || key == Input::KI_ESCAPE) SetOpen(false);
    } else if (type == "blur" && target == this) {
        SetOpen(false);
    }
}

}  // namespace Rml
