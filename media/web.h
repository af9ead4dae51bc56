#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kt::web {

// RGBA pixels (opaque alpha), width and height of one browser frame.
using PaintCallback = std::function<void(const uint8_t* rgba, int width, int height)>;

// One off-screen browser an engine made for a client. The engine calls the client's paint
// function from its per-frame pump, on the main thread.
class BrowserView {
public:
    virtual ~BrowserView() = default;
    virtual void Resize(int width, int height) = 0;
    virtual void LoadUrl(const std::string& url) = 0;
    // Forced close: no frame arrives afterwards.
    virtual void Close() = 0;
};

// The seam to a browser engine. A client asks it for a view; the engine delivers BGRA frames to
// `paint` (the client converts them). Main thread only.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::unique_ptr<BrowserView> CreateBrowser(
        void* parentWindow, const std::string& url, int width, int height,
        std::function<void(const uint8_t* bgra, int width, int height)> paint) = 0;
    virtual void PumpMessages() = 0;
};

// Where a browser engine is started. This build starts none: it logs
// "[Web] CEF disabled for testing." and returns false, so every browser client stays without a
// browser and paints nothing.
bool Initialize(int argc, char** argv, void* nativeWindow);
// True only in a browser helper process, with the code the process should exit with; never in
// this build.
bool ExecuteSubprocess(int argc, char** argv, int* exitCode);
// The engine's per-frame message pump; nothing without an engine.
void PumpMessages();
void Shutdown();
// The started engine, or null.
Engine* CurrentEngine();

}  // namespace kt::web
