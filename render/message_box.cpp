#include "render/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <mutex>

namespace kt::render {

namespace {

// Guards the installed handler: start-up installs it on the main thread, but a fatal path may
// show a box from whatever thread failed.
std::mutex handlerMutex;
MessageBoxHandler installedHandler;

}  // namespace

bool ShowErrorBox(const std::string& title, const std::string& text) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = installedHandler;
    }
    if (handler) {
        handler(title, text);
        return true;
    }
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) ==
           0;
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    installedHandler = std::move(handler);
}

void LogOnlyMessageBox(const std::string& title, const std::string& text) {
    std::printf("[MessageBox] %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stdout);
}

}  // namespace kt::render
