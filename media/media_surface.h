#pragma once

// A web page, or a video or audio URL wrapped in a generated page, shown as a texture in the
// world: an off-screen browser paints frames and the surface copies the newest one into a dynamic
// RGBA texture named "MediaSurface", at most one upload every 66 ms. Main thread only: the
// browser's paint callback, Update and every other call run there. Without a browser engine (this
// build) nothing is ever painted and the texture keeps its initial contents.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render/texture.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::media {

class MediaBrowser;

class MediaSurface {
public:
    // Steady time in nanoseconds; a seam for tests. Empty means the steady clock.
    using NowFunction = std::function<int64_t()>;

    // Largest width or height Open accepts; callers clamp sizes from the network to it.
    static constexpr int32_t kMaxSize = 2048;
    // Shortest time between two uploads.
    static constexpr int64_t kUploadIntervalNs = 66'000'000;

    explicit MediaSurface(NowFunction now = {});
    // Closes the browser. The texture needs the context: callers Close before destroying.
    ~MediaSurface();
    MediaSurface(const MediaSurface&) = delete;
    MediaSurface& operator=(const MediaSurface&) = delete;

    // Creates the width x height texture and the browser for `url` (http or https only) of MIME
    // type `mimeType`. False, with nothing created, when already open, when a side is below 1 or
    // above kMaxSize, for another kind of URL, or when the texture cannot be made. Logs
    // "[MediaSurface] opened <w>x<h> <url>".
    bool Open(render::VulkanContext& ctx, const std::string& url, const std::string& mimeType,
              int32_t width, int32_t height);
    // Uploads the newest painted frame when 66 ms have passed since the last upload; true when
    // it did. A frame of another size than the surface is dropped.
    bool Update(render::VulkanContext& ctx);
    // Closes the browser and destroys the texture; safe when closed.
    void Close(render::VulkanContext& ctx);

    bool IsOpen() const;
    bool HasFrame() const;
    const render::Texture& GetTexture() const;
    const std::string& GetUrl() const;
    int32_t Width() const;
    int32_t Height() const;

    // Loads `url` (http or https; anything else, and an empty URL, is ignored) in the browser.
    void Navigate(const std::string& url);
    // The browser's history and loading controls; nothing until the engine handed it a browser.
    void GoBack();
    void GoForward();
    void Reload();
    void StopLoad();
    // `kind` 0 move, 1 left button down, 2 left button up, 3 wheel by `wheelDelta`; u and v are
    // texture coordinates with v running upwards on the face.
    void SendMouseEvent(int kind, float u, float v, int wheelDelta);

    // The open surface's browser client (for the engine, and for tests acting as one), or null.
    MediaBrowser* Browser() const;

private:
    struct Impl;

    void CreateBrowser(const std::string& url, const std::string& mimeType, int32_t width,
                       int32_t height);
    void LoadUrl(const std::string& url);
    void CloseBrowser();

    std::unique_ptr<Impl> impl_;
};

// True for an "http://" or "https://" URL (scheme in any case) with something after it.
bool IsWebUrl(const std::string& url);

}  // namespace kt::media
