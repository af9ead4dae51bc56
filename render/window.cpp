/*
 * Opens the SDL window and answers size, visibility and native-handle queries about it. Until
 * Create succeeds, and again after Destroy, window_ is null and the queries fall back to 0 x 0,
 * minimised and null. IsMinimized builds on GetDrawableSize, while the cursors live apart in
 * file-level state that SetCursor fills on first use.
 */
#include "render/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdio>

namespace kt::render {

namespace {

// The cursor state is process-wide, like SDL's own cursor; main thread only.
SDL_Cursor* arrowCursor = nullptr;
SDL_Cursor* handCursor = nullptr;
// Starts at the arrow, so a first SetCursor(0) returns without calling SDL_SetCursor.
int lastCursorKind = 0;

void SetIcon(SDL_Window* window) {
    int w = 0, h = 0, channels = 0;
    // The final 4 forces RGBA whatever the file holds; the 32-bit depth and the w * 4 pitch below
    // rely on it.
    unsigned char* pixels = stbi_load("UI/app_icon.png", &w, &h, &channels, 4);
    if (!pixels) {
        std::printf("Window: failed to load UI/app_icon.png for the window icon: %s\n",
                    stbi_failure_reason() ? stbi_failure_reason() : "unknown");
        return;
    }
    // R in the lowest byte and A in the highest: the bytes R, G, B, A in memory order.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0x000000FFu,
                                                    0x0000FF00u, 0x00FF0000u, 0xFF000000u);
    if (!surface) {
        std::printf("Window: SDL_CreateRGBSurfaceFrom failed for the window icon: %s\n",
                    SDL_GetError());
    } else {
        SDL_SetWindowIcon(window, surface);
        // The surface borrows the pixels instead of copying them, so it is freed first and the
        // pixels after it.
        SDL_FreeSurface(surface);
    }
    stbi_image_free(pixels);
}

}  // namespace

bool Window::Create(const char* title, int width, int height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_MAXIMIZED);
    if (!window_) {
        std::printf("Window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    // The maximise is asynchronous on most window systems: give it up to half a second so the
    // first swapchain gets the final size.
    for (int i = 0; i < 25; ++i) {
        // The window flags follow the events, so the pump has to come before the check. After 25
        // misses Create carries on with the size it has.
        SDL_PumpEvents();
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) break;
        SDL_Delay(20);
    }
    StartTextInput();
    SetIcon(window_);
    return true;
}

void Window::Destroy() {
    if (window_) {
        SDL_DestroyWindow(window_);
        // The null makes a second Destroy do nothing.
        window_ = nullptr;
    }
}

void Window::StartTextInput() { SDL_StartTextInput(); }

void Window::GetDrawableSize(int* width, int* height) const {
    *width = 0;
    *height = 0;
    if (window_) SDL_Vulkan_GetDrawableSize(window_, width, height);
}

bool Window::IsMinimized() const {
    if (!window_) return true;
    int width = 0;
    int height = 0;
    GetDrawableSize(&width, &height);
    if (width <= 0 || height <= 0) return true;
    const Uint32 flags = SDL_GetWindowFlags(window_);
    return (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void* Window::GetNativeHandle() const {
    if (!window_) return nullptr;
    SDL_SysWMinfo info;
    // SDL reads this version to learn which struct layout the caller was built with, so it must be
    // set before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info)) return nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
    }
#endif
    return nullptr;
}

void Window::SetCursor(int kind) {
    // Both cursors are made once and kept; one that could not be created is tried again on the
    // next call.
    if (!arrowCursor) arrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (!handCursor) handCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    const int wanted = kind == 1 ? 1 : 0;
    if (wanted == lastCursorKind) return;
    lastCursorKind = wanted;
    SDL_Cursor* cursor = wanted == 1 ? handCursor : arrowCursor;
    if (cursor) SDL_SetCursor(cursor);
}

}  // namespace kt::render
