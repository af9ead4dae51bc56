#pragma once

#include <memory>
#include <string>

#include "media/web.h"

namespace kt::media {

// The login screen's splash page in an off-screen browser: created with the native window,
// resized with it, its frames handed to the paint callback as RGBA. Without a browser engine
// (this build) creation is refused and logged, and nothing is ever painted. Main thread only.
class SplashBrowser {
public:
    SplashBrowser();
    ~SplashBrowser();  // Close, then the client is released
    SplashBrowser(const SplashBrowser&) = delete;
    SplashBrowser& operator=(const SplashBrowser&) = delete;

    // Closes any earlier client, then makes a new one of at least 1 x 1 pixels and asks the engine
    // for its browser; logs "[SplashBrowser] CreateBrowser(" + url + ") accepted=" + 1 or 0.
    bool Create(void* parentWindow, const std::string& url, int width, int height,
                web::PaintCallback paint);
    // Stores the size (each at least 1) and tells the browser, when there is one.
    void Resize(int width, int height);
    // Drops the paint callback first, then closes the browser.
    void Close();

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool HasBrowser() const;
    // The current client, for the engine (and for tests acting as one); null before Create.
    web::BrowserClient* Client() const;

private:
    class SplashClient;
    int width_ = 1;
    int height_ = 1;
    std::unique_ptr<SplashClient> client_;
};

}  // namespace kt::media
