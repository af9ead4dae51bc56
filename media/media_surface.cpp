/*
 * Shows a web page or media URL as a texture by running it in an off-screen browser. Opening
 * creates the texture and then the browser, whose paint callback copies each frame into a CPU
 * buffer and marks it pending. Update, called repeatedly by the owner, uploads the pending frame
 * at a limited rate. Mouse and navigation calls go to the browser's host and do nothing while
 * there is none. An open surface must be closed before it can be opened again.
 */
#include "media/media_surface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/log_text.h"
#include "media/media_browser.h"
#include "render/vulkan_context.h"

namespace kt::media {

struct MediaSurface::Impl {
    // The destructor body runs before the members are destroyed, so the browser is told to close
    // while the buffers its paint callback writes to still exist.
    ~Impl() {
        if (browser) browser->CloseBrowser();
    }

    std::unique_ptr<MediaBrowser> browser;
    std::string url;
    int32_t width = 0;
    int32_t height = 0;
    render::Texture texture;
    bool hasFrame = false;
    // Empty until the first upload after opening, so the first frame is never held back by the
    // rate limit.
    std::optional<int64_t> lastUploadNs;
    std::vector<uint8_t> pixels;
    // The size the browser last painted, kept apart from the requested size so that Update can
    // compare them.
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    bool framePending = false;
    NowFunction now;
};

MediaSurface::MediaSurface(NowFunction now) : impl_(std::make_unique<Impl>()) {
    // The default is a steady clock because only differences between readings matter, and
    // wall-clock changes must not disturb the upload interval.
    impl_->now = now ? std::move(now) : [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
}

MediaSurface::~MediaSurface() { CloseBrowser(); }

bool MediaSurface::Open(render::VulkanContext& ctx, const std::string& url,
                        const std::string& mimeType, int32_t width, int32_t height) {
    Impl& s = *impl_;
    // These checks come before any state changes, so a refused call leaves an already open surface
    // as it was.
    if (s.browser || width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) {
        return false;
    }
    if (!IsWebUrl(url)) {
        std::printf("[MediaSurface] refused URL %s\n", UrlForLog(url).c_str());
        std::fflush(stdout);
        return false;
    }
    s.url = url;
    s.width = width;
    s.height = height;
    // Forgets frames and upload times from an earlier session, so the old picture is not reported
    // as belonging to the new URL.
    s.framePending = false;
    s.hasFrame = false;
    s.lastUploadNs.reset();
    // The texture comes first: if it cannot be created, no browser has been started that would
    // need closing.
    if (!s.texture.CreateDynamicRGBA8(ctx, static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), "MediaSurface")) {
        std::printf("[MediaSurface] texture creation failed\n");
        std::fflush(stdout);
        s.url.clear();
        return false;
    }
    CreateBrowser(url, mimeType, width, height);
    std::printf("[MediaSurface] opened %dx%d %s\n", width, height, UrlForLog(url).c_str());
    std::fflush(stdout);
    return true;
}

// Returns true only when new pixels reached the texture.
bool MediaSurface::Update(render::VulkanContext& ctx) {
    Impl& s = *impl_;
    if (!s.browser || !s.framePending) return false;
    const int64_t now = s.now();
    // The frame stays pending here, so a later call uploads it. If the browser paints again
    // meanwhile, the newer frame replaces it.
    if (s.lastUploadNs && now - *s.lastUploadNs < kUploadIntervalNs) return false;
    // The upload passes a pointer without a size, so the buffer must match the texture. A 320x240
    // frame has 307,200 bytes where a 640x480 texture needs 1,228,800; such a frame is dropped.
    if (s.frameWidth != static_cast<uint32_t>(s.width) ||
        s.frameHeight != static_cast<uint32_t>(s.height)) {
        s.framePending = false;
        return false;
    }
    // Cleared before the upload, so a failed one is not repeated with the same frame; the next
    // attempt waits for another paint.
    s.framePending = false;
    if (!s.texture.UpdateRGBA8(ctx, s.pixels.data(), 0)) return false;
    s.lastUploadNs = now;
    if (!s.hasFrame) {
        s.hasFrame = true;
        std::printf("[MediaSurface] first frame uploaded\n");
        std::fflush(stdout);
    }
    return true;
}

void MediaSurface::Close(render::VulkanContext& ctx) {
    Impl& s = *impl_;
    // The browser goes first because its paint callback writes to the pixel buffer released below.
    CloseBrowser();
    s.texture.Destroy(ctx);
    s.texture = render::Texture{};
    s.hasFrame = false;
    s.framePending = false;
    s.pixels.clear();
    // Clearing alone keeps the capacity, which is a whole frame of four bytes per pixel.
    s.pixels.shrink_to_fit();
    s.url.clear();
    s.width = 0;
    s.height = 0;
}

bool MediaSurface::IsOpen() const { return impl_->browser != nullptr; }
bool MediaSurface::HasFrame() const { return impl_->hasFrame; }
const render::Texture& MediaSurface::GetTexture() const { return impl_->texture; }
const std::string& MediaSurface::GetUrl() const { return impl_->url; }
int32_t MediaSurface::Width() const { return impl_->width; }
int32_t MediaSurface::Height() const { return impl_->height; }
MediaBrowser* MediaSurface::Browser() const { return impl_->browser.get(); }

void MediaSurface::Navigate(const std::string& url) {
    // A refused URL leaves both the current page and the stored URL unchanged.
    if (url.empty() || !IsWebUrl(url)) return;
    impl_->url = url;
    LoadUrl(url);
}

void MediaSurface::GoBack() {
    // The host is checked separately because a browser object can exist without one; the request
    // is then dropped, not queued.
    if (web::BrowserHost* host = impl_->browser ? impl_->browser->Host() : nullptr) host->GoBack();
}

void MediaSurface::GoForward() {
    if (web::BrowserHost* host = impl_->browser ? impl_->browser->Host() : nullptr) {
        host->GoForward();
    }
}

void MediaSurface::Reload() {
    if (web::BrowserHost* host = impl_->browser ? impl_->browser->Host() : nullptr) host->Reload();
}

void MediaSurface::StopLoad() {
    if (web::BrowserHost* host = impl_->browser ? impl_->browser->Host() : nullptr) {
        host->StopLoad();
    }
}

// Takes surface coordinates from 0 to 1 with v growing upwards. Kind 0 moves, 1 and 2 send the two
// forms of click, and 3 scrolls; other kinds are ignored.
void MediaSurface::SendMouseEvent(int kind, float u, float v, int wheelDelta) {
    const Impl& s = *impl_;
    if (s.width < 1 || s.height < 1) return;
    web::BrowserHost* host = s.browser ? s.browser->Host() : nullptr;
    if (host == nullptr) return;
    // Truncated toward zero, then clamped; NaN counts as 0.
    const auto toPixel = [](float t, int32_t size) {
        // With a size of 640, 0.5 gives pixel 320, while 1.0 gives 640 and is brought back to 639,
        // the last valid one. Comparing as floats first avoids converting a value too large for an
        // integer.
        const float scaled = t * static_cast<float>(size);
        if (!(scaled > 0.0f)) return 0;
        if (scaled >= static_cast<float>(size)) return size - 1;
        return std::clamp(static_cast<int32_t>(scaled), 0, size - 1);
    };
    const int x = toPixel(u, s.width);
    // Browser rows count from the top, so v is flipped: at height 480, v = 0.25 gives row 360.
    const int y = toPixel(1.0f - v, s.height);
    switch (kind) {
        case 0:
            host->SendMouseMove(x, y);
            break;
        case 1:
            // Moves the pointer to the spot first, so the page sees it there before the click
            // arrives.
            host->SendMouseMove(x, y);
            host->SendMouseClick(x, y, false);
            break;
        case 2:
            host->SendMouseClick(x, y, true);
            break;
        case 3:
            host->SendMouseWheel(x, y, wheelDelta);
            break;
        default:
            break;
    }
}

void MediaSurface::CreateBrowser(const std::string& url, const std::string& mimeType, int32_t width,
                                 int32_t height) {
    CloseBrowser();
    Impl* s = impl_.get();
    // The callback holds a plain pointer to Impl, so Impl must outlive the browser's painting. It
    // copies the frame, and the GPU upload is left to Update, which has the Vulkan context.
    impl_->browser = std::make_unique<MediaBrowser>(
        std::max(1, width), std::max(1, height), [s](const uint8_t* rgba, int w, int h) {
            const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
            s->pixels.assign(rgba, rgba + bytes);
            s->frameWidth = static_cast<uint32_t>(w);
            s->frameHeight = static_cast<uint32_t>(h);
            s->framePending = true;
        });
    bool wrapped = false;
    const std::string target = MediaBrowserLoadTarget(url, mimeType, &wrapped);
    const bool accepted = web::CreateBrowser(nullptr, target, *impl_->browser);
    // Logs the requested URL with a marker, not the target, which may be a long base64 page.
    std::printf("[MediaBrowser] CreateBrowser(%s%s) accepted=%d\n", UrlForLog(url).c_str(),
                wrapped ? " [wrapped]" : "", accepted ? 1 : 0);
    std::fflush(stdout);
}

void MediaSurface::LoadUrl(const std::string& url) {
    if (url.empty() || !impl_->browser) return;
    if (web::BrowserHost* host = impl_->browser->Host()) host->LoadUrl(url);
}

void MediaSurface::CloseBrowser() {
    // Makes repeated calls harmless, as when the destructor follows an explicit Close.
    if (!impl_ || !impl_->browser) return;
    impl_->browser->CloseBrowser();
    impl_->browser.reset();
}

// Accepts only http and https, ignoring the case of the scheme.
bool IsWebUrl(const std::string& url) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i) {
            const char c = url[i];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == scheme[i];
        }
        if (same) return true;
    }
    return false;
}

}  // namespace kt::media
