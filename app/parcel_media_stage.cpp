/*
 * Keeps one media surface in step with the parcel's media settings, and with it the descriptor set
 * through which its texture is sampled. Each run of the stage closes the surface when media is not
 * wanted, reopens it when the URL has changed, and otherwise just updates it. The surface and its
 * set live in LoopState and are released together by CloseParcelMedia.
 */
#include "app/parcel_media_stage.h"

#include <vulkan/vulkan.h>

#include <algorithm>

#include "app/graphics.h"
#include "session/session_state.h"

namespace kt::app {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A side below 1 means none was given: a width of 0 becomes 1024, while a width above kMaxSize is
// cut to kMaxSize.
int32_t ClampSide(int32_t side, int32_t fallback) {
    if (side < 1) return fallback;
    return std::clamp(side, 1, media::MediaSurface::kMaxSize);
}

}  // namespace

bool ParcelMediaWanted(const session::ParcelMediaInfo& media, bool mediaEnabled) {
    if (!mediaEnabled || media.mediaUrl.empty() || media.mediaId.IsNull()) return false;
    const std::string& type = media.mediaType;
    return StartsWith(type, "text/") || StartsWith(type, "video/") || StartsWith(type, "audio/");
}

int32_t ParcelMediaWidth(int32_t width) { return ClampSide(width, 1024); }
int32_t ParcelMediaHeight(int32_t height) { return ClampSide(height, 768); }

void CloseParcelMedia(LoopState& loop) {
    // The stage calls this on every run without wanted media, so the early return avoids stalling
    // the device when there is nothing to release.
    if (!loop.parcelSurface.IsOpen() && loop.mediaDescriptorSet == VK_NULL_HANDLE) return;
    if (!loop.graphics) return;
    render::VulkanContext& ctx = loop.graphics->ctx;
    // A frame in flight may still sample the surface's texture through its set.
    vkDeviceWaitIdle(ctx.device);
    loop.parcelSurface.Close(ctx);
    loop.graphics->skinned.FreeTextureDescriptorSet(ctx, loop.mediaDescriptorSet);
    loop.mediaDescriptorSet = VK_NULL_HANDLE;
}

void RunParcelMediaStage(LoopState& loop) {
    if (!loop.graphics) return;
    session::SessionState& s = loop.session;
    const session::ParcelMediaInfo& info = s.parcelMedia;
    if (!ParcelMediaWanted(info, s.mediaEnabled)) {
        CloseParcelMedia(loop);
        return;
    }
    render::VulkanContext& ctx = loop.graphics->ctx;
    media::MediaSurface& surface = loop.parcelSurface;
    if (!surface.IsOpen() || surface.GetUrl() != info.mediaUrl) {
        // The old set must be given back before its handle is overwritten below.
        CloseParcelMedia(loop);
        if (surface.Open(ctx, info.mediaUrl, info.mediaType, ParcelMediaWidth(info.mediaWidth),
                         ParcelMediaHeight(info.mediaHeight))) {
            const render::Texture& texture = surface.GetTexture();
            render::TextureBindings bindings;
            // Every texture slot of the set gets the surface's view and sampler.
            bindings.fill({texture.view, texture.sampler});
            loop.mediaDescriptorSet =
                loop.graphics->skinned.AllocateTextureDescriptorSet(ctx, bindings);
        }
    }
    if (surface.IsOpen()) surface.Update(ctx);
}

}  // namespace kt::app
