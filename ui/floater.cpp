/*
 * Gives interface windows their common behaviour: loading an RML document, then showing, raising,
 * dragging and resizing its floater-window element. A floater registers itself on construction but
 * has nothing to show until Load succeeds. Pointer input arrives by two routes: element listeners
 * lead to ProcessEvent, which starts a drag or resize, and the static DragActive and EndAllDrags
 * let the event pump continue or end it wherever the pointer is. The routes meet in activeFloater
 * and in each floater's dragging and resizing flags.
 */
#include "ui/floater.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kt::ui {

namespace {

constexpr int kMinWidth = 220;
constexpr int kMinHeight = 200;
// Applies to drags alone; FitInContext may place a window at top 0.
constexpr int kMinTop = 20;

// Shared by all floaters and only ever raised, so the window raised last has the highest z-index.
// The first raise gives 102.
int zOrderCounter = 100;
// Not an owner. It names the floater that last began a drag or resize, and the destructor clears
// it so that it cannot dangle.
Floater* activeFloater = nullptr;

std::string Px(int value) { return std::to_string(value) + "px"; }

}  // namespace

// The function-local static is built on first use, so a floater constructed during static
// initialisation still finds a registry.
std::vector<Floater*>& Floater::Registry() {
    static std::vector<Floater*> registry;
    return registry;
}

Floater* Floater::ActiveFloater() { return activeFloater; }

Floater::Floater(const std::string& name, const std::string& rmlPath)
    : name_(name), rmlPath_(rmlPath) {
    Registry().push_back(this);
}

Floater::~Floater() {
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    // A window destroyed in the middle of a drag must not be moved by the next pointer motion.
    if (activeFloater == this) activeFloater = nullptr;
    if (context_ && document_) {
        // Listeners go before the document closes, so that closing cannot call back into a
        // half-destroyed floater. An element that has died already yields null and is skipped.
        // Event, listener and phase must equal those given in Listen for the removal to match.
        for (const ListenerBinding& binding : bindings_) {
            if (Rml::Element* element = binding.element.get())
                element->RemoveEventListener(binding.event, binding.listener, false);
        }
        bindings_.clear();
        document_->Close();
        document_ = nullptr;
    }
}

// Returns false, with no document, for a null context or a file that fails to load. On success the
// window starts hidden, and OnLoaded runs last so that overrides can look up elements.
bool Floater::Load(Rml::Context* context) {
    if (!context) return false;
    context_ = context;
    document_ = context->LoadDocument(rmlPath_);
    if (!document_) {
        std::printf("[Floater] Failed to load RML: %s\n", rmlPath_.c_str());
        return false;
    }
    Listen(document_->GetElementById("floater-header"), "mousedown");
    Listen(document_->GetElementById("btn-close"), "click");
    Listen(document_->GetElementById("btn-minimize"), "click");
    // Listening on the whole document raises the window on any press inside it. A press that
    // starts a drag stops at the header's listener and is not handled here a second time.
    Listen(document_, "mousedown");
    Listen(document_, "mouseup");
    Listen(document_, "mousemove");
    document_->Hide();
    visible_ = false;
    OnLoaded();
    return true;
}

// A missing element is skipped, so documents may leave out optional parts. Each binding is
// recorded for later removal, through an observer pointer that does not keep the element alive.
void Floater::Listen(Rml::Element* element, const std::string& event,
                     Rml::EventListener* listener) {
    if (!element) return;
    if (!listener) listener = this;
    element->AddEventListener(event, listener, false);
    bindings_.push_back({element->GetObserverPtr(), event, listener});
}

void Floater::DetachListener(Rml::EventListener* listener) {
    std::erase_if(bindings_, [listener](const ListenerBinding& binding) {
        if (binding.listener != listener) return false;
        if (Rml::Element* element = binding.element.get())
            element->RemoveEventListener(binding.event, listener, false);
        // Bindings whose element is gone are dropped as well.
        return true;
    });
}

void Floater::Show() {
    if (!document_) return;
    document_->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
    visible_ = true;
    BringToFront();
    // Follows the showing of the document so that the window is measured as displayed. OnShow
    // comes last and sees the fitted geometry.
    FitInContext();
    OnShow();
}

void Floater::FitInContext() {
    Rml::Element* window = WindowElement();
    if (!window || !context_) return;
    const Rml::Vector2i view = context_->GetDimensions();
    // Without this, a context of no area would shrink the window to its minimum and move it to
    // 0,0.
    if (view.x <= 0 || view.y <= 0) return;
    const int left = static_cast<int>(std::lround(window->GetAbsoluteLeft()));
    const int top = static_cast<int>(std::lround(window->GetAbsoluteTop()));
    const int outerWidth = static_cast<int>(std::lround(window->GetOffsetWidth()));
    const int outerHeight = static_cast<int>(std::lround(window->GetOffsetHeight()));
    // Border (and padding) around the size the style's width and height set.
    const int frameWidth = outerWidth - static_cast<int>(std::lround(window->GetClientWidth()));
    const int frameHeight = outerHeight - static_cast<int>(std::lround(window->GetClientHeight()));
    const Rml::ComputedValues& style = window->GetComputedValues();
    const int minWidth =
        std::max(kMinWidth, static_cast<int>(style.min_width.Resolve(static_cast<float>(view.x))));
    const int minHeight = std::max(
        kMinHeight, static_cast<int>(style.min_height.Resolve(static_cast<float>(view.y))));
    // No larger than the screen, no smaller than the window's minimum; then moved inside.
    const int width = std::min(outerWidth, std::max(view.x, minWidth + frameWidth));
    const int height = std::min(outerHeight, std::max(view.y, minHeight + frameHeight));
    // With a view 800 wide, a window 300 wide at left 700 moves to 500. If the window is wider
    // than the view, view.x - width is negative and the outer max gives 0, so the left edge stays
    // visible.
    const int x = std::max(std::min(left, view.x - width), 0);
    const int y = std::max(std::min(top, view.y - height), 0);
    // SetSize takes the size inside the frame, so the frame is subtracted. Skipping unchanged
    // values avoids a needless OnResize.
    if (width != outerWidth || height != outerHeight)
        SetSize(width - frameWidth, height - frameHeight);
    if (x != left || y != top) SetPosition(x, y);
}

void Floater::Hide() {
    if (!document_) return;
    document_->Hide();
    visible_ = false;
    dragging_ = false;
    OnHide();
}

void Floater::Toggle() {
    if (!document_) return;
    if (visible_)
        Hide();
    else
        Show();
}

Rml::Element* Floater::WindowElement() const {
    return document_ ? document_->GetElementById("floater-window") : nullptr;
}

void Floater::BringToFront() {
    if (!document_) return;
    zOrderCounter += 2;
    if (Rml::Element* window = WindowElement())
        window->SetProperty("z-index", std::to_string(zOrderCounter));
}

void Floater::SetPosition(int x, int y) {
    if (!document_) return;
    x_ = x;
    y_ = y;
    if (Rml::Element* window = WindowElement()) {
        window->SetProperty("left", Px(x));
        window->SetProperty("top", Px(y));
    }
}

// OnResize runs inside this call, so an override that calls SetSize re-enters it.
void Floater::SetSize(int width, int height) {
    if (!document_) return;
    width_ = width;
    height_ = height;
    if (Rml::Element* window = WindowElement()) {
        window->SetProperty("width", Px(width));
        window->SetProperty("height", Px(height));
    }
    OnResize(width, height);
}

void Floater::HandleDrag(int x, int y) { ApplyDragRule(x, y); }

// Works from the pointer's absolute position and not from steps, so repeating a call with the same
// position changes nothing. Resizing wins if both flags are set.
void Floater::ApplyDragRule(int x, int y) {
    if (resizing_) {
        // Started at width 320 with the pointer at 500, a pointer at 540 gives 360; at 380 the sum
        // is 200, which is raised to 220.
        SetSize(std::max(x + resizeStartWidth_ - resizeStartPointerX_, kMinWidth),
                std::max(y + resizeStartHeight_ - resizeStartPointerY_, kMinHeight));
    } else if (dragging_) {
        SetPosition(std::max(x - dragOffsetX_, 0), std::max(y - dragOffsetY_, kMinTop));
    }
}

void Floater::DragActive(int x, int y) {
    if (activeFloater) activeFloater->HandleDrag(x, y);
}

void Floater::EndAllDrags() {
    // Clears all live floaters, since activeFloater remembers just the last one to start.
    for (Floater* floater : Registry()) {
        floater->dragging_ = false;
        floater->resizing_ = false;
    }
    activeFloater = nullptr;
}

void Floater::ProcessEvent(Rml::Event& event) {
    const std::string& type = event.GetType();
    Rml::Element* target = event.GetTargetElement();
    if (type == "click") {
        const std::string id = target ? target->GetId() : std::string();
        if (id == "btn-close") {
            if (document_) {
                document_->Hide();
                visible_ = false;
                dragging_ = false;
                OnHide();
            }
            event.StopPropagation();
        } else if (id == "btn-minimize") {
            Hide();
            event.StopPropagation();
        }
    } else if (type == "mousedown") {
        BringToFront();
        if (!target) return;
        if (target->GetId() == "floater-resizer") {
            resizing_ = true;
            activeFloater = this;
            resizeStartPointerX_ = event.GetParameter<int>("mouse_x", 0);
            resizeStartPointerY_ = event.GetParameter<int>("mouse_y", 0);
            if (Rml::Element* window = WindowElement()) {
                // The client size leaves out the border, as SetSize expects; the outer size would
                // make the window jump by the border's width on the first move. If there is no
                // measured size yet, the last stored one serves.
                resizeStartWidth_ = static_cast<int>(window->GetClientWidth());
                resizeStartHeight_ = static_cast<int>(window->GetClientHeight());
                if (resizeStartWidth_ < 1) resizeStartWidth_ = width_;
                if (resizeStartHeight_ < 1) resizeStartHeight_ = height_;
            }
            event.StopPropagation();
            return;
        }
        // Climbs from the pressed element so that a press on text inside the header drags too. The
        // buttons are met before the header that holds them, so pressing one starts no drag.
        for (Rml::Element* e = target; e; e = e->GetParentNode()) {
            const std::string& id = e->GetId();
            if (id == "btn-minimize" || id == "btn-close") return;
            if (id == "floater-header") {
                Rml::Element* window = WindowElement();
                if (!window) return;
                dragging_ = true;
                activeFloater = this;
                const int mouseX = event.GetParameter<int>("mouse_x", 0);
                const int mouseY = event.GetParameter<int>("mouse_y", 0);
                // Read from the layout, because a window placed by its style sheet may never have
                // gone through SetPosition. Grabbed at 55 with its left at 40, it keeps an offset
                // of 15, so a pointer at 75 puts it at 60.
                x_ = static_cast<int>(window->GetAbsoluteLeft());
                y_ = static_cast<int>(window->GetAbsoluteTop());
                dragOffsetX_ = mouseX - x_;
                dragOffsetY_ = mouseY - y_;
                event.StopPropagation();
                return;
            }
        }
    } else if (type == "mouseup") {
        dragging_ = false;
        resizing_ = false;
        if (activeFloater == this) activeFloater = nullptr;
    } else if (type == "mousemove") {
        ApplyDragRule(event.GetParameter<int>("mouse_x", 0), event.GetParameter<int>("mouse_y", 0));
        // Plain movement is left to propagate; only a drag or resize claims the event.
        if (resizing_ || dragging_) event.StopPropagation();
    }
}

}  // namespace kt::ui
