#pragma once
// The base of every movable interface window: one document with a title bar that drags it, a
// resize grip, close and minimise buttons, raising on any press, and a registry of live windows.

#include <string>
#include <vector>

#include "rml/core.h"

namespace kt::ui {

class Floater : public Rml::EventListener {
public:
    Floater(const std::string& name, const std::string& rmlPath);
    ~Floater() override;
    Floater(const Floater&) = delete;
    Floater& operator=(const Floater&) = delete;

    void ProcessEvent(Rml::Event& event) override;
    virtual void OnShow() {}
    virtual void OnHide() {}
    virtual void OnLoaded() {}
    virtual void OnResize(int width, int height) {
        (void)width;
        (void)height;
    }

    bool Load(Rml::Context* context);
    void Listen(Rml::Element* element, const std::string& event,
                Rml::EventListener* listener = nullptr);
    void Show();
    void Hide();
    void Toggle();
    bool IsVisible() const { return visible_; }
    void BringToFront();
    void SetPosition(int x, int y);
    void SetSize(int width, int height);
    void HandleDrag(int x, int y);
    // Brings the whole window inside the context: shrinks it to the context's size (never below
    // its minimum size) and moves it in from the edges it runs past. Show does it.
    void FitInContext();

    const std::string& GetName() const { return name_; }
    const std::string& GetDocumentPath() const { return rmlPath_; }
    Rml::Context* GetContext() const { return context_; }
    Rml::ElementDocument* GetDocument() const { return document_; }
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool IsDragging() const { return dragging_; }
    bool IsResizing() const { return resizing_; }

    // Every live floater, in construction order.
    static std::vector<Floater*>& Registry();
    // Moves the window whose drag or resize is in progress, wherever the pointer is.
    static void DragActive(int x, int y);
    // Ends every drag and resize (a mouse button was released anywhere).
    static void EndAllDrags();
    static Floater* ActiveFloater();

protected:
    Rml::Element* WindowElement() const;
    // Removes every binding of `listener` made through Listen. A window whose listeners are its
    // own members calls it in its destructor: the members are gone before this base's destructor
    // would remove them.
    void DetachListener(Rml::EventListener* listener);

private:
    struct ListenerBinding {
        Rml::ObserverPtr<Rml::Element> element;
        std::string event;
        Rml::EventListener* listener;
    };
    void ApplyDragRule(int x, int y);

    std::string name_;
    std::string rmlPath_;
    Rml::Context* context_ = nullptr;
    Rml::ElementDocument* document_ = nullptr;
    bool visible_ = false;
    bool dragging_ = false;
    bool resizing_ = false;
    int dragOffsetX_ = 0, dragOffsetY_ = 0;
    int x_ = 40, y_ = 60;
    int width_ = 320, height_ = 520;
    int resizeStartPointerX_ = 0, resizeStartPointerY_ = 0;
    int resizeStartWidth_ = 320, resizeStartHeight_ = 520;
    std::vector<ListenerBinding> bindings_;
};

}  // namespace kt::ui
