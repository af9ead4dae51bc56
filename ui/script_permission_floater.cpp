/*
 * Turns a permission mask into list rows and carries one yes-or-no answer back to the caller. Show
 * stores the callback, fills the document and opens the window; ProcessEvent turns a click on one
 * of three buttons into a call of Answer. Answer empties onAnswer before it calls the callback, so
 * a filled onAnswer means that a request is still waiting. The callback may therefore call Show
 * again from inside Answer.
 */
#include "ui/script_permission_floater.h"

#include <cstdio>
#include <utility>

#include "core/markup_text.h"
#include "ui/text_focus.h"

namespace kt::ui {

namespace {

struct PermissionRow {
    uint32_t bit;
    const char* text;
    bool caution;
};

// Rows are listed in this order. A bit missing here, such as 0x1, falls into the catch-all row of
// PermissionListMarkup.
constexpr PermissionRow kPermissions[] = {
    {0x2, "Take currency from you", true},
    {0x4, "Act on your control inputs", false},
    {0x8, "Remap your control inputs", false},
    {0x10, "Animate your avatar", false},
    {0x20, "Attach to your avatar", false},
    {0x40, "Release ownership and become public", false},
    {0x80, "Link and delink from other objects", false},
    {0x100, "Add and remove joints with other objects", false},
    {0x200, "Change its permissions", false},
    {0x400, "Track your camera", false},
    {0x800, "Control your camera", false},
    {0x1000, "Teleport you", false},
    {0x2000, "Join an experience", false},
    {0x4000, "Suppress alerts when managing estate access lists", false},
    {0x8000, "Replace your default animations", false},
    {0x10000, "Return objects on your behalf", false},
};

void AppendRow(std::string& rml, const std::string& text, bool caution) {
    rml += caution ? "<div class=\"permission-item caution\">" : "<div class=\"permission-item\">";
    rml += "&#8226; ";
    AppendEscapedMarkup(text, false, rml);
    rml += "</div>";
}

}  // namespace

ScriptPermissionFloater::ScriptPermissionFloater()
    : Floater("script-permission", "UI/script_permission.rml") {}

ScriptPermissionFloater::~ScriptPermissionFloater() = default;

std::string ScriptPermissionFloater::RequestLine(const std::string& objectName,
                                                 const std::string& ownerName) {
    // An owner without an object name still gets a quoted noun: "'Object', owned by Ann".
    if (!ownerName.empty())
        return "'" + (objectName.empty() ? std::string("Object") : objectName) + "', owned by " +
               ownerName;
    if (objectName.empty()) return "An object";
    return "'" + objectName + "'";
}

std::string ScriptPermissionFloater::PermissionListMarkup(uint32_t mask, bool& caution) {
    caution = false;
    std::string rml;
    // Starts as the whole mask and loses each bit that has a row; what is left has no wording. For
    // 0x3 the 0x2 row is added, 0x1 remains, and the last row reads "Other permissions
    // (0x00000001)".
    uint32_t rest = mask;
    for (const PermissionRow& row : kPermissions) {
        if (!(mask & row.bit)) continue;
        rest &= ~row.bit;
        AppendRow(rml, row.text, row.caution);
        caution = caution || row.caution;
    }
    if (rest != 0) {
        char text[48];
        std::snprintf(text, sizeof(text), "Other permissions (0x%08X)", rest);
        AppendRow(rml, text, true);
        caution = true;
    }
    // Reached with no rows only when the mask is 0, since a set bit always adds one. The caution
    // flag stays false.
    if (rml.empty()) rml = "<div class=\"permission-item\">(unrecognised permissions)</div>";
    return rml;
}

void ScriptPermissionFloater::Show(const std::string& objectName, const std::string& ownerName,
                                   int32_t mask, AnswerCallback answer) {
    onAnswer = std::move(answer);
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    // The line is escaped as a whole because SetInnerRML reads markup: a "<" in an object or owner
    // name must show as a character.
    if (Rml::Element* line = doc->GetElementById("permission-object-name"))
        line->SetInnerRML(EscapeMarkupText(RequestLine(objectName, ownerName)) + " wants to:");
    bool caution = false;
    // The field carries the bits as a signed number; the top bit is a permission like any other.
    const std::string list = PermissionListMarkup(static_cast<uint32_t>(mask), caution);
    if (Rml::Element* e = doc->GetElementById("permission-list")) e->SetInnerRML(list);
    // Set in both directions, so a plain request shown after a risky one loses the mark.
    if (Rml::Element* window = doc->GetElementById("floater-window"))
        window->SetClass("caution", caution);

    // Taken before the window opens and comes to the front, as either step can move the focus that
    // is to be restored.
    const Rml::ObserverPtr<Rml::Element> typing = TextFieldFocusedOutside(doc);
    Floater::Show();
    BringToFront();
    RestoreTextFieldFocus(typing);
}

void ScriptPermissionFloater::OnShow() { BringToFront(); }

void ScriptPermissionFloater::OnLoaded() {
    // "btn-close" is already bound by the base.
    Rml::ElementDocument* doc = GetDocument();
    for (const char* id : {"btn-permission-grant", "btn-permission-deny"})
        Listen(doc->GetElementById(id), "click");
}

void ScriptPermissionFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    if (event.GetType() != "click") return;
    Rml::ElementDocument* doc = GetDocument();
    // The click may land on an element inside a button, so the search climbs from the target until
    // it meets a known id or the document.
    for (Rml::Element* e = event.GetTargetElement(); e && e != doc; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        if (id == "btn-permission-grant") {
            std::printf("[ScriptPermission] Granted\n");
            Answer(true);
        } else if (id == "btn-permission-deny" || id == "btn-close") {
            std::printf("[ScriptPermission] Denied\n");
            Answer(false);
        } else {
            continue;
        }
        event.StopPropagation();
        return;
    }
}

void ScriptPermissionFloater::Answer(bool granted) {
    // One answer per request: a second click before the next request sends nothing.
    AnswerCallback answer = std::move(onAnswer);
    // A moved-from std::function has an unspecified state. Only this line makes the tests of
    // onAnswer reliable, both for a second click and for the hiding step below.
    onAnswer = nullptr;
    if (answer) answer(granted);
    // The answer may have put the next waiting request on screen; that one stays.
    if (IsVisible() && !onAnswer) Hide();
}

}  // namespace kt::ui
