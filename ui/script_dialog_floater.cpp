/*
 * Turns one script message into either a grid of buttons or a text box and carries the user's
 * choice back through the callback stored with it. Show replaces the whole state and picks the
 * mode. Clicks then arrive in ProcessEvent and Return keys in the field's own listener; both
 * routes end in Answer, which uses up the callback. A clicked button is recognised by its element
 * id, so the ids in the generated markup and those kept in the bindings must be built alike.
 */
#include "ui/script_dialog_floater.h"

#include <cstdio>
#include <utility>

#include "core/log_text.h"
#include "core/markup_text.h"
#include "ui/text_focus.h"

namespace kt::ui {

namespace {

// A first button with exactly this label asks for a text box; Show tests no other position.
constexpr const char* kTextBoxLabel = "!!llTextBox!!";
// Button ids are this prefix plus the label's index, so label 4 gets "sd-btn-4" in both the markup
// and the bindings.
constexpr const char* kButtonIdPrefix = "sd-btn-";

void SetHidden(Rml::ElementDocument* doc, const char* id, bool hidden) {
    if (Rml::Element* e = doc->GetElementById(id)) e->SetClass("hidden", hidden);
}

void SetInner(Rml::ElementDocument* doc, const char* id, const std::string& rml) {
    if (Rml::Element* e = doc->GetElementById(id)) e->SetInnerRML(rml);
}

}  // namespace

ScriptDialogFloater::ScriptDialogFloater() : Floater("script-dialog", "UI/script_dialog.rml") {}

ScriptDialogFloater::~ScriptDialogFloater() {
    // The key listener is a member: it must leave the field before the member is gone.
    if (Rml::ElementDocument* doc = GetDocument()) {
        if (Rml::Element* input = doc->GetElementById("dialog-textbox-input"))
            input->RemoveEventListener("keydown", &inputKeyListener, false);
    }
    ClearButtons();
}

// The message and callback are stored before the document is checked, so a callback still waiting
// from the previous dialog is dropped uncalled even when nothing can be drawn.
void ScriptDialogFloater::Show(const msg::ScriptDialogMsg& newDialog, ReplyCallback reply) {
    dialog = newDialog;
    onReply = std::move(reply);
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;

    textBoxMode = !dialog.buttons.empty() && dialog.buttons.front() == kTextBoxLabel;
    SetInner(doc, "dialog-title",
             std::string("<span class=\"title-icon\">&#xf075;</span>") +
                 (textBoxMode ? " Script Textbox" : " Script Dialog"));
    // Names and message text arrive from outside and would be parsed as markup here, so they are
    // escaped; the title is fixed markup and is not.
    SetInner(doc, "dialog-object-name", EscapeMarkupText(OwnerLine(dialog)));
    SetInner(doc, "dialog-message-text", EscapeMarkupText(dialog.message));

    // Looked up before the window changes, since showing it and bringing it to the front may move
    // the focus.
    const Rml::ObserverPtr<Rml::Element> typing = TextFieldFocusedOutside(doc);
    Rml::Element* input = doc->GetElementById("dialog-textbox-input");
    if (textBoxMode) {
        SetHidden(doc, "dialog-buttons-container", true);
        SetHidden(doc, "dialog-footer", true);
        SetHidden(doc, "dialog-textbox-container", false);
        // Buttons of an earlier dialog must not be able to answer this one.
        ClearButtons();
        SetInner(doc, "dialog-buttons-container", "");
        // Text left from an earlier dialog must not become the answer to this one. The type test
        // is what makes the cast valid.
        if (input && Rml::IsTextField(input))
            static_cast<Rml::ElementFormControl*>(input)->SetValue("");
    } else {
        SetHidden(doc, "dialog-buttons-container", false);
        SetHidden(doc, "dialog-footer", false);
        SetHidden(doc, "dialog-textbox-container", true);
        BuildButtons(dialog.buttons);
    }

    // The base class has to be named because the two-argument Show hides its overload.
    Floater::Show();
    BringToFront();
    // The field that was in use gets the keyboard back first; only if there was none to restore
    // does the text box take it.
    if (!RestoreTextFieldFocus(typing) && textBoxMode && input) input->Focus();
}

// The space appears only when both names are present, and an empty object name becomes "Object".
// First name "Ada", no last name and object "Door" give "Ada's 'Door'". The result is plain text
// that Show escapes.
std::string ScriptDialogFloater::OwnerLine(const msg::ScriptDialogMsg& d) {
    std::string owner = d.firstName;
    if (!d.firstName.empty() && !d.lastName.empty()) owner += ' ';
    owner += d.lastName;
    const std::string object = d.objectName.empty() ? "Object" : d.objectName;
    if (owner.empty()) return object;
    return owner + "'s '" + object + "'";
}

// Rows are rounded up: 5 labels give (5 + 2) / 3 = 2 rows, first indices 3 and 4 with an empty
// cell, then 0, 1 and 2. No labels give an empty string.
std::string ScriptDialogFloater::ButtonsMarkup(const std::vector<std::string>& labels) {
    const size_t n = labels.size();
    const size_t rows = (n + 2) / 3;
    std::string rml;
    // The test reads r before lowering it, so the body sees rows - 1 down to 0 and the unsigned
    // counter ends the loop correctly.
    for (size_t r = rows; r-- > 0;) {
        rml += "<div class=\"dialog-row\">";
        for (size_t i = 0; i < 3; ++i) {
            const size_t g = 3 * r + i;
            rml +=
                i == 2 ? "<div class=\"dialog-btn-cell last\">" : "<div class=\"dialog-btn-cell\">";
            // A cell without a label is still written, so that a short row keeps its three
            // columns.
            if (g < n) {
                rml += "<button id=\"";
                rml += kButtonIdPrefix + std::to_string(g);
                rml += "\" class=\"dialog-btn\">";
                AppendEscapedMarkup(labels[g], false, rml);
                rml += "</button>";
            }
            rml += "</div>";
        }
        rml += "</div>";
    }
    return rml;
}

// Stores index and label beside the id that ButtonsMarkup writes for the same position, letting
// ProcessEvent turn an id back into an answer. Equal labels stay distinct through their index.
void ScriptDialogFloater::BuildButtons(const std::vector<std::string>& labels) {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* container = doc ? doc->GetElementById("dialog-buttons-container") : nullptr;
    if (!container) return;
    ClearButtons();
    for (size_t g = 0; g < labels.size(); ++g)
        bindings.push_back({static_cast<int>(g), labels[g], kButtonIdPrefix + std::to_string(g)});
    container->SetInnerRML(ButtonsMarkup(labels));
}

// Only the bindings go; button elements still on screen then match nothing when clicked.
void ScriptDialogFloater::ClearButtons() { bindings.clear(); }

void ScriptDialogFloater::OnShow() { BringToFront(); }

void ScriptDialogFloater::OnLoaded() {
    Rml::ElementDocument* doc = GetDocument();
    // "btn-close" is already bound by the base. Clicks on the generated buttons bubble up to
    // their container, which is bound once instead of once per button and dialog.
    for (const char* id : {"btn-dialog-ignore", "btn-textbox-ignore", "btn-textbox-submit",
                           "dialog-buttons-container"})
        Listen(doc->GetElementById(id), "click");
    // The destructor removes this with the same event name, listener and phase, which must stay in
    // step.
    if (Rml::Element* input = doc->GetElementById("dialog-textbox-input"))
        input->AddEventListener("keydown", &inputKeyListener, false);
}

void ScriptDialogFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    if (event.GetType() != "click") return;
    Rml::ElementDocument* doc = GetDocument();
    // Climbs from the clicked element towards the document until an id is known, so a click on
    // something inside a button still counts as that button.
    for (Rml::Element* e = event.GetTargetElement(); e && e != doc; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        // Ignoring hides the window without calling the callback.
        if (id == "btn-dialog-ignore" || id == "btn-textbox-ignore" || id == "btn-close") {
            // The base has already closed the window for "btn-close".
            if (IsVisible()) Hide();
        } else if (id == "btn-textbox-submit") {
            SubmitTextBox();
        } else {
            const ButtonBinding* match = nullptr;
            for (const ButtonBinding& b : bindings)
                if (b.id == id) match = &b;
            // An unknown id, such as that of a row or cell, moves on to the parent and skips the
            // stop below.
            if (!match) continue;
            // Copied because Answer runs the callback: a Show from there would clear the bindings
            // and leave a reference dangling.
            const ButtonBinding chosen = *match;
            std::printf("[ScriptDialog] Responding with button index=%d label='%s'\n", chosen.index,
                        SanitizeLogText(chosen.label).c_str());
            Answer(chosen.index, chosen.label);
        }
        event.StopPropagation();
        return;
    }
}

void ScriptDialogFloater::SubmitTextBox() {
    // Only a shown text box answers with its text; a button dialog never answers with index 0
    // and the text of a hidden field.
    if (!textBoxMode) return;
    // Stays empty when the field is missing, and that empty text is still sent as the answer.
    std::string text;
    Rml::ElementDocument* doc = GetDocument();
    if (Rml::Element* input = doc ? doc->GetElementById("dialog-textbox-input") : nullptr) {
        if (Rml::IsTextField(input))
            text = static_cast<Rml::ElementFormControl*>(input)->GetValue();
    }
    // What the user typed stays out of the log; its size is enough to follow the exchange.
    std::printf("[ScriptDialog] Submitting llTextBox reply (%zu bytes)\n", text.size());
    Answer(0, text);
}

void ScriptDialogFloater::Answer(int index, const std::string& text) {
    // One answer per dialog: a second click or Return before the next dialog sends nothing.
    ReplyCallback reply = std::move(onReply);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; the test
    // for a callback relies on that.
    onReply = nullptr;
    if (reply) reply(index, text);
    Hide();
}

// Both Return keys submit; other keys pass through untouched. The listener sits on the field even
// in button mode, where SubmitTextBox turns the request down.
void ScriptDialogFloater::InputKeyListener::ProcessEvent(Rml::Event& event) {
    if (!owner_ || event.GetType() != "keydown") return;
    const int key = event.GetParameter<int>("key_identifier", 0);
    if (key != Rml::Input::KI_RETURN && key != Rml::Input::KI_NUMPADENTER) return;
    owner_->SubmitTextBox();
    event.StopPropagation();
}

}  // namespace kt::ui
