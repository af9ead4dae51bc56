#pragma once

#include <atomic>
#include <functional>

namespace kt::ui {
class UiManager;
}

namespace kt::app {

struct Graphics;

// One frame that draws only the interface over the cleared world (no terrain, objects,
// avatars or other scene items). A failed frame or a lost surface rebuilds the swapchain and
// its framebuffers and gives the interface the new size; `onResize` then sees it. False only
// when `quit` was set while waiting for the window to be usable again.
bool DrawInterfaceFrame(Graphics& g, ui::UiManager& ui, std::atomic<bool>& quit,
                        const std::function<void(int width, int height)>& onResize = {});

}  // namespace kt::app
