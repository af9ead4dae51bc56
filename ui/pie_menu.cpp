/*
 * Turns clicks on the five menu buttons into calls of stored callbacks. Load must succeed before
 * ShowAt has an effect: it loads the document and binds the clicks. ShowAt stores the actions and
 * marks buttons without one as disabled; ProcessEvent finds the clicked button, runs its action
 * and calls Hide, which clears the actions and notifies onHidden.
 */
#include "ui/pie_menu.h"

#include <utility>

namespace kt::ui {

namespace {

constexpr const char* kDocumentPath = "UI/pie_menu.rml";
constexpr const char* kButtonIds[] = {"pie-btn-touch", "pie-btn-sit", "pie-btn-profile",
                                      "pie-btn-edit", "pie-btn-pay"};

}  // namespace

// Listeners are removed before Close because RmlUi unloads a closed document later, when this
// object no longer exists. The false argument has to match the one used in Bind.
PieMenu::~PieMenu() {
    if (context && LiveDocument()) {
        for (const ListenerBinding& binding : bindings) {
            if (Rml::Element* element = binding.element.get())
                element->RemoveEventListener(binding.event, this, false);
        }
        bindings.clear();
        document->Close();
    }
    document = nullptr;
}

// The raw pointer can't tell that the document was destroyed; the observer becomes empty when that
// happens, so it is tested before the pointer is handed out.
Rml::ElementDocument* PieMenu::LiveDocument() const {
    if (!document || !documentAlive.get()) return nullptr;
    return document;
}

bool PieMenu::Load(Rml::Context* newContext) {
    if (!newContext) return false;
    context = newContext;
    document = context->LoadDocument(kDocumentPath);
    if (!document) return false;
    documentAlive = document->GetObserverPtr();
    document->Hide();
    for (const char* id : kButtonIds) Bind(document->GetElementById(id), "click");
    return true;
}

void PieMenu::Bind(Rml::Element* element, const std::string& event) {
    if (!element) return;
    element->AddEventListener(event, this, false);
    bindings.push_back({element->GetObserverPtr(), event});
}

void PieMenu::DropActions() {
    onTouch = nullptr;
    onSit = nullptr;
    onProfile = nullptr;
    onEdit = nullptr;
    onPay = nullptr;
}

void PieMenu::ShowAt(int x, int y, Action touch, Action sit, Action profile, Action edit,
                     Action pay) {
    Rml::ElementDocument* doc = LiveDocument();
    if (!doc) {
        DropActions();
        return;
    }
    onTouch = std::move(touch);
    onSit = std::move(sit);
    onProfile = std::move(profile);
    onEdit = std::move(edit);
    onPay = std::move(pay);
    if (Rml::Element* root = doc->GetElementById("pie-menu-root")) {
        root->SetProperty("left", std::to_string(x) + "px");
        root->SetProperty("top", std::to_string(y) + "px");
    }
    // The table points at the members because the parameters have already been moved from.
    const std::pair<const char*, const Action*> disableable[] = {
        {"pie-btn-sit", &onSit},
        {"pie-btn-profile", &onProfile},
        {"pie-btn-edit", &onEdit},
        {"pie-btn-pay", &onPay},
    };
    for (const auto& [id, action] : disableable) {
        if (Rml::Element* button = doc->GetElementById(id)) button->SetClass("disabled", !*action);
    }
    if (Rml::Element* touchButton = doc->GetElementById("pie-btn-touch"))
        touchButton->SetClass("disabled", false);
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    visible = true;
}

void PieMenu::Hide() {
    Rml::ElementDocument* doc = LiveDocument();
    if (!doc) return;
    doc->Hide();
    visible = false;
    // Clearing before onHidden runs lets that callback open the menu again without losing the new
    // actions.
    DropActions();
    if (onHidden) onHidden();
}

void PieMenu::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") return;
    Rml::ElementDocument* doc = LiveDocument();
    // Walking up from the target lets a click on an element nested in a button count as that
    // button. A click outside them reaches the document and does nothing.
    for (Rml::Element* e = event.GetTargetElement(); e && e != doc; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        Action* action = nullptr;
        if (id == "pie-btn-touch")
            action = &onTouch;
        else if (id == "pie-btn-sit")
            action = &onSit;
        else if (id == "pie-btn-profile")
            action = &onProfile;
        else if (id == "pie-btn-edit")
            action = &onEdit;
        else if (id == "pie-btn-pay")
            action = &onPay;
        else
            continue;
        // Touch closes the menu even without an action; a disabled button leaves it open.
        if (!*action && id != "pie-btn-touch") return;
        // Hide drops the stored actions, so the one to run is copied first.
        Action run = *action;
        // The action runs while the menu still counts as visible; onHidden follows it.
        if (run) run();
        Hide();
        event.StopPropagation();
        return;
    }
}

}  // namespace kt::ui
