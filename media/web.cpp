/*
 * Implements the browser client's side of the engine seam and stands in for the engine itself with
 * functions that start nothing. A host arrives through OnAfterCreated, frames then pass through
 * OnPaint into a conversion buffer and on to the paint callback, and CloseBrowser ends both paths.
 */
#include "media/web.h"

#include <algorithm>
#include <cstdio>

namespace kt::web {

namespace {

// A frame larger than this is a broken engine, not a page: the conversion buffer never grows
// past it.
constexpr int64_t kMaxFramePixels = 8192LL * 8192LL;

}  // namespace

BrowserClient::BrowserClient(std::string logPrefix, int width, int height, PaintCallback paint)
    : prefix_(std::move(logPrefix)),
      width_(std::max(1, width)),
      height_(std::max(1, height)),
      paint_(std::move(paint)) {}

// By now the derived part of the object is gone, so a handler the host calls while closing reaches
// the base version.
BrowserClient::~BrowserClient() { CloseBrowser(); }

void BrowserClient::OnAfterCreated(std::shared_ptr<BrowserHost> host) {
    if (!host) return;
    host_ = std::move(host);
    std::printf("%sOnAfterCreated, browser id=%d\n", prefix_.c_str(), host_->Identifier());
    std::fflush(stdout);
}

void BrowserClient::OnBeforeClose() { host_.reset(); }

void BrowserClient::OnLoadError(bool mainFrame, int code, const std::string& text,
                                const std::string& url) {
    if (!mainFrame) return;
    std::printf("%sOnLoadError code=%d text=%s url=%s\n", prefix_.c_str(), code, text.c_str(),
                url.c_str());
    std::fflush(stdout);
}

void BrowserClient::OnPaint(const uint8_t* bgra, int width, int height, bool popup) {
    if (popup || !paint_ || bgra == nullptr || width <= 0 || height <= 0) return;
    // The product is widened to 64 bits first: 65536 x 65536 would overflow an int. A frame of
    // exactly 8192 x 8192 still passes.
    if (static_cast<int64_t>(width) * height > kMaxFramePixels) return;
    if (paintsLogged_ < 3) {
        ++paintsLogged_;
        std::printf("%sOnPaint #%d %dx%d\n", prefix_.c_str(), paintsLogged_, width, height);
        std::fflush(stdout);
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The buffer is reused for each frame, so the callback's pointer holds good only until the
    // next paint.
    converted_.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        // Red and blue swap places and alpha is overwritten: the bytes 10, 20, 30, 0 become 30,
        // 20, 10, 255.
        converted_[4 * i + 0] = bgra[4 * i + 2];
        converted_[4 * i + 1] = bgra[4 * i + 1];
        converted_[4 * i + 2] = bgra[4 * i + 0];
        converted_[4 * i + 3] = 255;
    }
    paint_(converted_.data(), width, height);
}

void BrowserClient::OnLoadingStateChange(bool) {}

bool BrowserClient::OnConsoleMessage(const std::string&, const std::string&, int) { return false; }

void BrowserClient::SetViewSize(int width, int height) {
    width_ = std::max(1, width);
    height_ = std::max(1, height);
}

void BrowserClient::CloseBrowser() {
    paint_ = nullptr;
    if (host_) {
        // The host may call OnBeforeClose from inside Close; keep it alive until it returns.
        std::shared_ptr<BrowserHost> host = host_;
        host->Close();
        // Cleared even if the host never called OnBeforeClose, so a second CloseBrowser, such as
        // the destructor's, finds nothing to close.
        host_.reset();
    }
}

bool Initialize(int, char**, void*) {
    std::printf("[Web] CEF disabled for testing.\n");
    std::fflush(stdout);
    return false;
}

// The exit code is left unwritten, so a caller may read it only after a true result.
bool ExecuteSubprocess(int, char**, int*) { return false; }

void PumpMessages() {}

void Shutdown() {}

bool CreateBrowser(void*, const std::string&, BrowserClient&) { return false; }

}  // namespace kt::web
