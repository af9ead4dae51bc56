#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/web.h"

namespace kt::media {

// The login screen's splash page in an off-screen browser: created with the native window,
// resized with it, its frames handed to the paint callback as RGBA. Without a browser engine
// (this build) creation is refused and logged, and nothing is ever painted. Main thread only.
class SplashBrowser {
public:
    SplashBrowser() = default;
    ~SplashBrowser();
    SplashBrowser(const SplashBrowser&) = delete;
    SplashBrowser& operator=(const SplashBrowser&) = delete;

    // Closes any earlier browser, then asks the engine for one of at least 1 x 1 pixels; logs
    // "[SplashBrowser] CreateBrowser(" + url + ") accepted=" + 1 or 0.
    bool Create(void* parentWindow, const std::string& url, int width, int height,
                web::PaintCallback paint);
    // Stores the size (each at least 1) and passes it to the browser when there is one.
    void Resize(int width, int height);
    // Drops the paint callback first, then closes the browser.
    void Close();

    // A BGRA frame from the engine: for the view only, and only with a paint callback, it is
    // turned into opaque RGBA and handed on; the first three frames of a client are logged.
    void OnPaint(const uint8_t* bgra, int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool HasBrowser() const { return view_ != nullptr; }

private:
    int width_ = 1;
    int height_ = 1;
    web::PaintCallback paint_;
    std::unique_ptr<web::BrowserView> view_;
    std::vector<uint8_t> converted_;
    int paintsLogged_ = 0;
};

}  // namespace kt::media
