/*
 * Edits one script at a time and uses a few flags to decide which reports may touch the screen.
 * Open starts a load, OnScriptLoaded fills the field and sets the baseline, and ClickSave passes
 * the text to the owner, whose OnSaving and OnSaveResult calls lock and unlock the field. Text
 * that could be lost waits in two lists keyed by item: what was sent, and drafts. The field's
 * "readonly" attribute is state too, since saving and draft keeping both consult it. Changes to
 * the text end in RefreshHighlight, which keeps the coloured copy in step.
 */
#include "ui/script_editor_floater.h"

#include <algorithm>
#include <utility>

#include "core/markup_text.h"
#include "ui/lsl_highlight.h"

namespace kt::ui {

namespace {

constexpr const char* kLoadingText = "Loading\xe2\x80\xa6";
constexpr const char* kSavingText = "Saving\xe2\x80\xa6";
constexpr const char* kReadOnlyNotice =
    "Viewing read-only -- you do not have permission to edit this script.";
constexpr const char* kNoPermission = "You do not have permission to view or edit this script.";
constexpr const char* kDraftRestored = "Unsaved changes restored; Save to keep them.";

}  // namespace

ScriptEditorFloater::ScriptEditorFloater() : Floater("script-editor", "UI/script_editor.rml") {}

ScriptEditorFloater::~ScriptEditorFloater() = default;

void ScriptEditorFloater::Open(const Uuid& item, const std::string& name, const Uuid& object,
                               bool readOnlyItem) {
    // Has to come first: it reads the item, flags, baseline and field of the outgoing script,
    // which the lines below overwrite.
    KeepUnsavedText();
    itemId = item;
    itemName = name;
    objectId = object;
    readOnly = readOnlyItem;
    // A save of the previous item may still be under way; its result is then settled through the
    // lists alone, without touching this item's display.
    saving = false;
    running = true;
    loading = true;
    baseline.clear();
    if (Rml::ElementDocument* doc = GetDocument()) {
        if (Rml::Element* title = doc->GetElementById("script-title"))
            title->SetInnerRML(EscapeHtml(itemName.empty() ? std::string("Script") : itemName));
        SetSaveDisabled(readOnly);
    }
    // The placeholder sits in the same field as real text; the loading flag keeps it from being
    // saved or kept as a draft.
    SetText(kLoadingText, true);
    if (readOnly)
        SetStatus(kReadOnlyNotice, "error");
    else
        SetStatus("", "");
    Floater::Show();
    BringToFront();
}

void ScriptEditorFloater::SetSyntax(const ScriptSyntax& newSyntax) {
    syntax = newSyntax;
    highlightView.valid = false;  // every word may colour differently
    RefreshHighlight();
}

void ScriptEditorFloater::OnScriptLoaded(const Uuid& item, const std::string& source) {
    // Only the first source after Open counts: a late second one would overwrite edits.
    if (!IsOpen(item) || !loading) return;
    loading = false;
    // The baseline is the loaded source even when a draft is shown instead, so the draft still
    // counts as a change if the user leaves without saving.
    baseline = source;
    // A read-only item shows its source, and a draft kept for it stays in the list.
    const std::string* draft = readOnly ? nullptr : DraftFor(item);
    if (draft) {
        SetText(*draft, false);
        SetStatus(kDraftRestored, "");
        return;
    }
    SetText(source, readOnly);
    if (!readOnly) SetStatus("", "");
}

// Leaves an empty, read-only field. That attribute is what stops ClickSave from uploading the
// emptiness and KeepUnsavedText from filing it as a draft.
void ScriptEditorFloater::OnScriptLoadFailed(const Uuid& item, const std::string& reason) {
    if (!GetDocument() || !IsOpen(item) || !loading) return;
    loading = false;
    SetText("", true);
    SetSaveDisabled(true);
    SetStatus("Could not load this script: " + reason, "error");
}

// Ends the load like a failure, with the same locked empty field, but with a fixed message.
void ScriptEditorFloater::OnNoPermission(const Uuid& item) {
    if (!GetDocument() || !IsOpen(item) || !loading) return;
    loading = false;
    SetText("", true);
    SetSaveDisabled(true);
    SetStatus(kNoPermission, "error");
}

void ScriptEditorFloater::OnSaving(const Uuid& item) {
    // A save can only be under way for text that has loaded.
    if (!GetDocument() || !IsOpen(item) || loading) return;
    // From here until the result, the field is locked, so the text on screen stays the text that
    // was sent.
    saving = true;
    if (Rml::Element* text = GetDocument()->GetElementById("script-text"))
        text->SetAttribute("readonly", true);
    SetSaveDisabled(true);
    SetStatus(kSavingText, "");
}

void ScriptEditorFloater::OnSaveResult(const Uuid& item, bool success,
                                       const std::vector<std::string>& errors,
                                       const std::string& reason) {
    // The text sent is kept until the grid has it, whether or not the item is still shown.
    std::string sent;
    // A separate flag, because an empty script is a valid text to have sent.
    bool haveSent = false;
    for (auto it = sentTexts.begin(); it != sentTexts.end(); ++it) {
        if (it->itemId == item) {
            // Moved out before the erase destroys the entry; the loop must end right after it, as
            // the iterator is no longer valid.
            sent = std::move(it->text);
            haveSent = true;
            sentTexts.erase(it);
            break;
        }
    }
    // If the user moved to another item during the save, a draft was kept for this one: success
    // makes it needless, while failure stores the sent text so the next load brings it back.
    if (success)
        DropText(drafts, item);
    else if (haveSent)
        PutText(drafts, item, sent);

    // Everything below changes the display, so it needs the item open and its save still awaited;
    // the lists above are settled either way.
    if (!GetDocument() || !IsOpen(item) || !saving) return;
    saving = false;
    if (Rml::Element* text = GetDocument()->GetElementById("script-text"))
        text->RemoveAttribute("readonly");
    SetSaveDisabled(false);
    if (!success) {
        SetStatus("Save failed: " + reason, "error");
        return;
    }
    // The sent entry can be gone, for instance pushed out of the full list; the field was locked
    // during the save, so its content serves instead.
    baseline = haveSent ? sent : GetText();
    // Compile errors still mean the text was stored, so the baseline has moved even though the
    // status is shown as an error.
    SetStatus(SaveResultText(errors), errors.empty() ? "ok" : "error");
}

// Records the flag for IsRunning only; Open sets it back to true for each item.
void ScriptEditorFloater::SetRunning(const Uuid& item, bool isRunning) {
    if (IsOpen(item)) running = isRunning;
}

// Shows the first error and counts the rest: three errors starting with "a" give "Saved, but did
// not compile: a (+2 more)", while a single one gets no suffix.
std::string ScriptEditorFloater::SaveResultText(const std::vector<std::string>& errors) {
    if (errors.empty()) return "Saved";
    std::string text = "Saved, but did not compile: " + errors.front();
    if (errors.size() > 1) text += " (+" + std::to_string(errors.size() - 1) + " more)";
    return text;
}

// The pointer leads into the draft list and is good only until that list changes.
const std::string* ScriptEditorFloater::DraftFor(const Uuid& item) const {
    for (const Draft& d : drafts)
        if (d.itemId == item) return &d.text;
    return nullptr;
}

void ScriptEditorFloater::OnLoaded() {
    Rml::ElementDocument* doc = GetDocument();
    Listen(doc->GetElementById("btn-script-save"), "click");
    Rml::Element* text = doc->GetElementById("script-text");
    // Typing recolours the copy and scrolling moves it along; both events are told apart in
    // ProcessEvent.
    Listen(text, "change");
    Listen(text, "scroll");
}

void ScriptEditorFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    Rml::Element* target = event.GetTargetElement();
    if (!target) return;
    const std::string& type = event.GetType();
    const std::string& id = target->GetId();
    if (type == "change" && id == "script-text") {
        RefreshHighlight();
    } else if (type == "scroll" && id == "script-text") {
        SyncHighlightScroll();
    } else if (type == "click" && id == "btn-script-save") {
        ClickSave();
    }
}

void ScriptEditorFloater::ClickSave() {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* text = doc ? doc->GetElementById("script-text") : nullptr;
    // Only loaded text of a modifiable item is saved: not while loading, after a failed load or a
    // refusal, while saving, or for a read-only item.
    if (itemId.IsNull() || saving || loading || !text || text->HasAttribute("readonly")) return;
    // The box counts as ticked when it has the attribute, whatever its value; a missing box means
    // not Mono.
    Rml::Element* mono = doc->GetElementById("checkbox-script-mono");
    const bool useMono = mono && mono->HasAttribute("checked");
    const std::string body = GetText();
    if (onSave) {
        // Recorded before the callback runs, so that a result reported from within it already
        // finds the text.
        PutText(sentTexts, itemId, body);
        onSave(itemId, body, useMono, objectId);
    }
}

void ScriptEditorFloater::KeepUnsavedText() {
    // While loading, the field holds only the placeholder, and a read-only item has no changes to
    // keep.
    if (itemId.IsNull() || loading || readOnly) return;
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* text = doc ? doc->GetElementById("script-text") : nullptr;
    if (!text) return;
    const std::string current = GetText();
    // Tested before the attribute because OnSaving also makes the field read-only; in the other
    // order, text being saved would be taken for a failed load and not kept.
    if (saving) {
        // What is being saved may still fail; until the grid answers it is kept.
        PutText(drafts, itemId, current);
    } else if (text->HasAttribute("readonly")) {
        return;  // a failed load or a refusal: nothing of the user's is shown
    } else if (current != baseline) {
        PutText(drafts, itemId, current);
    } else {
        // The user has returned to the stored text, so an older draft must go or it would reappear
        // at the next load.
        DropText(drafts, itemId);
    }
}

void ScriptEditorFloater::PutText(std::vector<Draft>& list, const Uuid& item,
                                  const std::string& text) {
    // Dropping first keeps one entry per item and makes room: with 16 entries, a text for a listed
    // item leaves 15 and pushes nobody out, while a new item costs the oldest its place.
    DropText(list, item);
    if (list.size() >= kMaxDrafts) list.erase(list.begin());
    list.push_back({item, text});
}

// Does nothing for an unlisted item. The others keep their order, on which the eviction of the
// oldest depends.
void ScriptEditorFloater::DropText(std::vector<Draft>& list, const Uuid& item) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Draft& d) { return d.itemId == item; }),
        list.end());
}

// Text and lock are set together, so the lock of the previous text cannot linger on the new one.
void ScriptEditorFloater::SetText(const std::string& text, bool readOnlyText) {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* area = doc ? doc->GetElementById("script-text") : nullptr;
    if (area) {
        if (Rml::IsTextField(area)) static_cast<Rml::ElementFormControl*>(area)->SetValue(text);
        if (readOnlyText)
            area->SetAttribute("readonly", true);
        else
            area->RemoveAttribute("readonly");
    }
    RefreshHighlight();
}

// A missing field also gives an empty string, so callers that store the result check for the
// element first.
std::string ScriptEditorFloater::GetText() const {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* area = doc ? doc->GetElementById("script-text") : nullptr;
    if (!area || !Rml::IsTextField(area)) return std::string();
    return static_cast<Rml::ElementFormControl*>(area)->GetValue();
}

// States other than "error" and "ok" clear both classes. The text is escaped because it can
// contain reasons and compiler messages from outside.
void ScriptEditorFloater::SetStatus(const std::string& text, const std::string& state) {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* status = doc ? doc->GetElementById("script-status") : nullptr;
    if (!status) return;
    status->SetInnerRML(EscapeHtml(text));
    status->SetClass("error", state == "error");
    status->SetClass("ok", state == "ok");
}

// Changes the button's look only; ClickSave does its own checks and ignores this class.
void ScriptEditorFloater::SetSaveDisabled(bool disabled) {
    Rml::ElementDocument* doc = GetDocument();
    if (Rml::Element* save = doc ? doc->GetElementById("btn-script-save") : nullptr)
        save->SetClass("disabled", disabled);
}

// Rebuilds the coloured copy whole or patches only the changed lines. Patching addresses lines by
// child index, so it requires the same element as last time and exactly one child per recorded
// line start.
void ScriptEditorFloater::RefreshHighlight() {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* highlight = doc ? doc->GetElementById("script-highlight") : nullptr;
    if (!highlight) return;
    std::string text = GetText();
    const bool current =
        highlightView.valid && highlightView.element.get() == highlight &&
        static_cast<size_t>(highlight->GetNumChildren()) == highlightView.lineStarts.size();
    if (!current) {
        highlight->SetInnerRML(HighlightLsl(text, syntax, &highlightView.lineStarts));
        highlightView.element = highlight->GetObserverPtr();
    } else {
        // A keystroke colours the lines it changed; the other line elements stay.
        const LslHighlightChange change =
            UpdateLslHighlight(highlightView.text, text, syntax, highlightView.lineStarts);
        // Replaces a run of line elements: with first 4, removed 1 and markup for two lines, the
        // fifth line becomes two and 10 children become 11.
        highlight->ReplaceChildrenRML(static_cast<int>(change.first),
                                      static_cast<int>(change.removed), change.markup);
    }
    // Stored only now, because the comparison above needed the previous text.
    highlightView.text = std::move(text);
    // Each line element is one element; anything else is coloured whole the next time.
    highlightView.valid =
        static_cast<size_t>(highlight->GetNumChildren()) == highlightView.lineStarts.size();
}

// Copies both offsets one way, from the field to the coloured copy, so that the two layers stay
// aligned.
void ScriptEditorFloater::SyncHighlightScroll() {
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    Rml::Element* text = doc->GetElementById("script-text");
    Rml::Element* highlight = doc->GetElementById("script-highlight");
    if (!text || !highlight) return;
    highlight->SetScrollLeft(text->GetScrollLeft());
    highlight->SetScrollTop(text->GetScrollTop());
}

}  // namespace kt::ui
