#pragma once
// The right-click menu over the world: up to five actions (touch, sit, profile, edit, pay) laid
// around the pointer. A button without an action is shown disabled and ignores clicks. Unlike the
// windows it is not a Floater: it owns its document directly.

#include <functional>
#include <string>
#include <vector>

#include "rml/core.h"

namespace kt::ui {

class PieMenu : public Rml::EventListener {
public:
    using Action = std::function<void()>;

    PieMenu() = default;
    ~PieMenu() override;
    PieMenu(const PieMenu&) = delete;
    PieMenu& operator=(const PieMenu&) = delete;

    void ProcessEvent(Rml::Event& event) override;

    // Loads "UI/pie_menu.rml" into `context` and binds the buttons; false for a null context or
    // a document that does not load.
    bool Load(Rml::Context* context);
    // Listens to `event` on `element` (nothing for a null element) and records the binding, so
    // the destructor can remove it.
    void Bind(Rml::Element* element, const std::string& event);
    // Opens the menu with its root at (x, y) pixels and these actions; an empty action disables
    // its button (touch is never disabled). Without a document the actions are dropped.
    void ShowAt(int x, int y, Action touch, Action sit, Action profile, Action edit, Action pay);
    // Closes the menu, drops the actions and calls onHidden.
    void Hide();

    bool IsVisible() const { return visible; }
    Rml::ElementDocument* GetDocument() const { return document; }

    // Called by Hide, after the actions were dropped.
    std::function<void()> onHidden;
    // The actions of the menu that is open.
    Action onTouch;
    Action onSit;
    Action onProfile;
    Action onEdit;
    Action onPay;

private:
    struct ListenerBinding {
        Rml::ObserverPtr<Rml::Element> element;
        std::string event;
    };
    // The document while it still exists: it may have been closed by its context already.
    Rml::ElementDocument* LiveDocument() const;
    void DropActions();

    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    Rml::ObserverPtr<Rml::Element> documentAlive;
    bool visible = false;
    std::vector<ListenerBinding> bindings;
};

}  // namespace kt::ui
