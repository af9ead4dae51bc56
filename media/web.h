#pragma once

// The web layer: where an off-screen browser engine would be started, and the one seam between
// such an engine and the viewer's browser clients. This build starts no engine, so clients are
// created, log their requests and never receive a browser or a frame; tests play the engine by
// handing a client a BrowserHost and calling its OnPaint.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kt::web {

// RGBA pixels (opaque alpha), width and height of one browser frame.
using PaintCallback = std::function<void(const uint8_t* rgba, int width, int height)>;

// The engine's side of one windowless browser, handed to its client in OnAfterCreated. Coordinates
// are view pixels, (0, 0) at the top left. Main thread only.
class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    virtual int Identifier() const = 0;
    // Loads `url` in the main frame.
    virtual void LoadUrl(const std::string& url) = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
    virtual void SendMouseMove(int x, int y) = 0;
    // Left button, click count 1; `up` releases it.
    virtual void SendMouseClick(int x, int y, bool up) = 0;
    virtual void SendMouseWheel(int x, int y, int deltaY) = 0;
    // The client's view size changed; the engine asks the client for it again.
    virtual void WasResized() = 0;
    // Forced close: the engine calls the client's OnBeforeClose and paints nothing afterwards.
    virtual void Close() = 0;
};

// What both browser clients share: the view size, the paint callback, the host once the engine
// has handed it over, and the BGRA to RGBA conversion of painted frames. Every handler the engine
// calls runs on the main thread. Log lines begin with the client's prefix ("[MediaBrowser] ").
class BrowserClient {
public:
    BrowserClient(std::string logPrefix, int width, int height, PaintCallback paint);
    virtual ~BrowserClient();
    BrowserClient(const BrowserClient&) = delete;
    BrowserClient& operator=(const BrowserClient&) = delete;

    // Engine handlers.
    void OnAfterCreated(std::shared_ptr<BrowserHost> host);
    void OnBeforeClose();
    // Logged for the main frame only.
    void OnLoadError(bool mainFrame, int code, const std::string& text, const std::string& url);
    // A frame of BGRA pixels: for the view only (not pop-ups) and only while a paint callback is
    // set, it becomes opaque RGBA and goes to the callback. The first three are logged.
    void OnPaint(const uint8_t* bgra, int width, int height, bool popup);
    // Handlers only some clients answer; the defaults do nothing (false: not handled).
    virtual void OnLoadingStateChange(bool isLoading);
    virtual bool OnConsoleMessage(const std::string& message, const std::string& source, int line);
    // The view rectangle is (0, 0, ViewWidth(), ViewHeight()).
    int ViewWidth() const { return width_; }
    int ViewHeight() const { return height_; }

    // Stores the view size, each side at least 1.
    void SetViewSize(int width, int height);
    // Drops the paint callback first (no frame may arrive afterwards), then asks the host, if
    // any, to close, forced.
    void CloseBrowser();
    // The host, or null before OnAfterCreated and after OnBeforeClose.
    BrowserHost* Host() const { return host_.get(); }

protected:
    const std::string& Prefix() const { return prefix_; }

private:
    std::string prefix_;
    int width_ = 1;
    int height_ = 1;
    PaintCallback paint_;
    std::shared_ptr<BrowserHost> host_;
    std::vector<uint8_t> converted_;
    int paintsLogged_ = 0;
};

// Where a browser engine is started. This build starts none: it logs
// "[Web] CEF disabled for testing." and returns false.
bool Initialize(int argc, char** argv, void* nativeWindow);
// True only in a browser helper process, with the code the process should exit with; never in
// this build.
bool ExecuteSubprocess(int argc, char** argv, int* exitCode);
// The engine's per-frame message pump; empty in this build.
void PumpMessages();
void Shutdown();
// Asks the engine for a windowless browser showing `url` for `client` (which must outlive it or
// close it first); the browser arrives later through the client's OnAfterCreated. False when the
// request was not accepted, which is always the case without an engine.
bool CreateBrowser(void* parentWindow, const std::string& url, BrowserClient& client);

}  // namespace kt::web
