#include "media/splash_browser.h"

#include <algorithm>
#include <cstdio>

namespace kt::media {

namespace {

// A frame larger than this is a broken engine, not a page: the conversion buffer is never
// allowed to grow past it.
constexpr int64_t kMaxFramePixels = 8192LL * 8192LL;

}  // namespace

SplashBrowser::~SplashBrowser() { Close(); }

bool SplashBrowser::Create(void* parentWindow, const std::string& url, int width, int height,
                           web::PaintCallback paint) {
    Close();
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    paint_ = std::move(paint);
    paintsLogged_ = 0;
    if (web::Engine* engine = web::CurrentEngine()) {
        view_ = engine->CreateBrowser(
            parentWindow, url, width_, height_,
            [this](const uint8_t* bgra, int w, int h) { OnPaint(bgra, w, h); });
    }
    std::printf("[SplashBrowser] CreateBrowser(%s) accepted=%d\n", url.c_str(), view_ ? 1 : 0);
    std::fflush(stdout);
    return view_ != nullptr;
}

void SplashBrowser::Resize(int width, int height) {
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    if (view_) view_->Resize(width_, height_);
}

void SplashBrowser::Close() {
    paint_ = nullptr;
    if (view_) {
        view_->Close();
        view_.reset();
    }
}

void SplashBrowser::OnPaint(const uint8_t* bgra, int width, int height) {
    if (!paint_ || !bgra || width <= 0 || height <= 0) return;
    if (static_cast<int64_t>(width) * height > kMaxFramePixels) return;
    if (paintsLogged_ < 3) {
        ++paintsLogged_;
        std::printf("[SplashBrowser] OnPaint #%d %dx%d\n", paintsLogged_, width, height);
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    converted_.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        converted_[4 * i + 0] = bgra[4 * i + 2];
        converted_[4 * i + 1] = bgra[4 * i + 1];
        converted_[4 * i + 2] = bgra[4 * i + 0];
        converted_[4 * i + 3] = 255;
    }
    paint_(converted_.data(), width, height);
}

}  // namespace kt::media
