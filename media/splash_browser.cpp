/*
 * Runs one off-screen browser client for a web page: Create replaces the client, asks the engine
 * for a browser and returns whether it accepted, and Resize keeps the client's view size in step.
 * Close leaves the client object in place; the next Create or the destructor frees it.
 */
#include "media/splash_browser.h"

#include <algorithm>
#include <cstdio>

#include "core/log_text.h"

namespace kt::media {

// The splash page's client: the shared client plus the loading-state report.
class SplashBrowser::SplashClient : public web::BrowserClient {
public:
    SplashClient(int width, int height, web::PaintCallback paint)
        : BrowserClient("[SplashBrowser] ", width, height, std::move(paint)) {}

    void OnLoadingStateChange(bool isLoading) override {
        std::printf("[SplashBrowser] OnLoadingStateChange isLoading=%d\n", isLoading ? 1 : 0);
        std::fflush(stdout);
    }
};

SplashBrowser::SplashBrowser() = default;

SplashBrowser::~SplashBrowser() {
    Close();
    client_.reset();
}

bool SplashBrowser::Create(void* parentWindow, const std::string& url, int width, int height,
                           web::PaintCallback paint) {
    // The old client is closed while it still exists and only then freed.
    Close();
    client_.reset();
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    client_ = std::make_unique<SplashClient>(width_, height_, std::move(paint));
    const bool accepted = web::CreateBrowser(parentWindow, url, *client_);
    std::printf("[SplashBrowser] CreateBrowser(%s) accepted=%d\n", UrlForLog(url).c_str(),
                accepted ? 1 : 0);
    std::fflush(stdout);
    return accepted;
}

void SplashBrowser::Resize(int width, int height) {
    // A size of 0 becomes 1 here. It is stored even without a client, so Width and Height still
    // report it.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    if (!client_) return;
    client_->SetViewSize(width_, height_);
    if (web::BrowserHost* host = client_->Host()) host->WasResized();
}

bool SplashBrowser::HasBrowser() const { return client_ && client_->Host() != nullptr; }

web::BrowserClient* SplashBrowser::Client() const { return client_.get(); }

void SplashBrowser::Close() {
    if (client_) client_->CloseBrowser();
}

}  // namespace kt::media
