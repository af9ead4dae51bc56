#pragma once

#include <atomic>

struct SDL_Window;

namespace kt {
struct InputState;
}
namespace kt::ui {
class UiManager;
}

namespace kt::render {

// The one SDL window of the program: Vulkan-capable, resizable, with the program icon. Main
// thread only; SDL's event functions run on the thread that created it.
class Window {
public:
    // Initialises SDL video and opens the window centred at width x height, maximised, then
    // starts text input and sets the icon from "UI/app_icon.png". False when SDL or the window
    // cannot be created; a missing icon only logs.
    bool Create(const char* title, int width, int height);
    void Destroy();
    void StartTextInput();
    // The Vulkan drawable size in pixels; 0 x 0 while minimised or without a window.
    void GetDrawableSize(int* width, int* height) const;
    // Nothing can be shown: the drawable size is 0, or the window is minimised or hidden (an
    // iconified X11 window keeps its size). True without a window.
    bool IsMinimized() const;
    // The platform window (the X11 window id on this platform), null when SDL cannot give it.
    void* GetNativeHandle() const;
    // Kind 1 shows the hand cursor, any other the arrow; changes the cursor only when the kind
    // differs from the last one set (the first kind set is 0, the arrow).
    static void SetCursor(int kind);

    // The session's pump, once per frame: drains SDL's queue into the interface and `input`
    // (keys reach the world only while no text field has focus, clicks and the wheel only
    // while the pointer is not over the interface) and sets `quit` on a quit request. Defined
    // in ui/, beside the interface it feeds.
    void PollEvents(std::atomic<bool>& quit, InputState& input, ui::UiManager& ui);
    // The login screen's pump: everything goes to the interface; a quit request, the window's
    // close and Esc set `quit`. Defined in ui/.
    void PumpUiEvents(std::atomic<bool>& quit, ui::UiManager& ui);

    SDL_Window* Handle() const { return window_; }

private:
    SDL_Window* window_ = nullptr;
};

}  // namespace kt::render
