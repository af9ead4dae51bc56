/*
 * Keeps the open web surfaces in step with the media faces seen this frame. UpdatePrimMedia takes
 * the candidates the world-object pass left in FrameLists, keeps the nearest few, closes surfaces
 * that lost their place or changed URL, then opens, updates and finally places the bar. The
 * surfaces live in PrimMediaState, where FaceSet hands their texture sets to drawing. Closing
 * comes before opening, so the surface limit holds and a face's key is free when it opens again.
 */
#include "app/prim_media.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "app/scene_assembly.h"
#include "core/log_text.h"
#include "core/markup_text.h"
#include "media/media_surface.h"
#include "render/renderer.h"
#include "render/vulkan_context.h"
#include "rml/element_document.h"
#include "session/session_state.h"

namespace kt::app {

namespace {

// Sizes come from the object's owner: a missing one gets the default, a huge one the largest
// the surface accepts.
int32_t SurfaceSide(int32_t requested, int32_t fallback) {
    if (requested < 1) return fallback;
    return std::min(requested, media::MediaSurface::kMaxSize);
}

// Takes records already moved out of the map, so FaceSet cannot hand out their sets while they
// close. Without a Vulkan context the records are only dropped.
void CloseRecords(SceneAssemblyContext& ctx, std::vector<PrimMediaState::Record>& closing) {
    if (closing.empty()) return;
    render::VulkanContext* vk = ctx.gpu.vulkan;
    if (vk != nullptr) {
        // A frame in flight may still sample the surfaces: one wait for all of them.
        vkDeviceWaitIdle(vk->device);
        for (PrimMediaState::Record& record : closing) {
            record.surface->Close(*vk);
            if (ctx.gpu.renderer != nullptr && ctx.gpu.skinned != nullptr) {
                ctx.gpu.renderer->FreeTextureDescriptorSet(*vk, *ctx.gpu.skinned,
                                                           record.textureSet);
            }
        }
    }
    closing.clear();
}

void PlaceMediaBar(SceneAssemblyContext& ctx, const FrameLists& lists) {
    Rml::ElementDocument* hud = ctx.state.hudDocument;
    if (hud == nullptr) return;
    Rml::Element* bar = hud->GetElementById("media-bar");
    if (bar == nullptr) return;
    const PrimMediaState& media = *ctx.persist.primMedia;
    const MoapClick* click = ctx.lastMoapClick;
    const PrimMediaState::Record* record = nullptr;
    // A localId of 0 stands for no click. The look-up goes by the full id and fails once the
    // clicked face has lost its surface, which hides the bar.
    if (click != nullptr && click->localId != 0) {
        const auto found = media.surfaces.find({click->objectId, click->face});
        if (found != media.surfaces.end() && found->second.surface->IsOpen()) {
            record = &found->second;
        }
    }
    int left = 0, top = 0;
    // A record is found only through a click, so the null test on the record also guards the click
    // read in the second operand.
    if (record == nullptr ||
        !MediaBarPosition(lists.viewProjection * glm::vec4(click->hitPoint, 1.0f),
                          ctx.drawableWidth, ctx.drawableHeight, left, top)) {
        bar->SetClass("visible", false);
        return;
    }
    bar->SetProperty("left", std::to_string(left) + "px");
    bar->SetProperty("top", std::to_string(top) + "px");
    bar->SetClass("visible", true);
    if (Rml::Element* url = hud->GetElementById("media-url")) {
        // The owner of the object chose the URL: it is text, never markup.
        url->SetInnerRML(EscapeMarkupText(record->surface->GetUrl()));
    }
}

}  // namespace

// Defined here because the header only forward-declares MediaSurface, and destroying the
// unique_ptr in Record needs the complete type.
PrimMediaState::PrimMediaState() = default;
PrimMediaState::~PrimMediaState() = default;

VkDescriptorSet PrimMediaState::FaceSet(const Uuid& objectId, int32_t face) const {
    const auto found = surfaces.find({objectId, face});
    if (found == surfaces.end() || found->second.textureSet == VK_NULL_HANDLE) {
        return VK_NULL_HANDLE;
    }
    // An open surface without a frame gives null, so MediaOverFace leaves the face's own texture
    // in place.
    return found->second.surface->HasFrame() ? found->second.textureSet : VK_NULL_HANDLE;
}

void PrimMediaState::CloseAll(render::VulkanContext* vk) {
    if (vk != nullptr) {
        for (auto& [key, record] : surfaces) record.surface->Close(*vk);
    }
    surfaces.clear();
}

bool MediaBarPosition(const glm::vec4& c, uint32_t width, uint32_t height, int& left, int& top) {
    // Written as a negated test so that a NaN w is turned away together with zero and negative
    // ones, before the division.
    if (!(c.w > 0.0f)) return false;
    const glm::vec3 n = glm::vec3(c) / c.w;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Centres a 240 by 40 bar over the point with its lower edge 12 pixels above it. In a 1280 by
    // 720 window a point at clip (0, 0, 0, 1) lies at (640, 360), so the corner goes to (520,
    // 308).
    float x = (n.x * 0.5f + 0.5f) * w - 120.0f;
    float y = (n.y * 0.5f + 0.5f) * h - 40.0f - 12.0f;
    // The right and bottom limits come first so that the left and top ones win in a window too
    // small for the bar.
    if (x > w - 240.0f - 4.0f) x = w - 240.0f - 4.0f;
    if (x < 4.0f) x = 4.0f;
    if (y > h - 40.0f - 4.0f) y = h - 40.0f - 4.0f;
    if (y < 4.0f) y = 4.0f;
    // Infinities were clamped above, but a NaN fails all four comparisons and arrives here;
    // converting it to int would be undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    left = static_cast<int>(x);
    top = static_cast<int>(y);
    return true;
}

void UpdatePrimMedia(SceneAssemblyContext& ctx, FrameLists& lists) {
    PrimMediaState& media = *ctx.persist.primMedia;
    std::vector<PrimMediaState::Record> closing;
    if (!ctx.state.mediaEnabled) {
        for (auto& [key, record] : media.surfaces) closing.push_back(std::move(record));
        media.surfaces.clear();
        media.failedOpens.clear();
        CloseRecords(ctx, closing);
        return;
    }

    std::vector<MediaFaceCandidate>& candidates = lists.mediaCandidates;
    std::sort(candidates.begin(), candidates.end(),
              [](const MediaFaceCandidate& a, const MediaFaceCandidate& b) {
                  return a.distance < b.distance;
              });
    if (candidates.size() > kMaxPrimMediaSurfaces) candidates.resize(kMaxPrimMediaSurfaces);
    std::set<PrimMediaState::FaceKey> wanted;
    for (const MediaFaceCandidate& c : candidates) wanted.insert({c.objectId, c.face});
    for (auto it = media.surfaces.begin(); it != media.surfaces.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // The map entry goes now, but the surface lives on in closing until the device wait in
        // CloseRecords.
        closing.push_back(std::move(it->second));
        it = media.surfaces.erase(it);
    }
    for (const MediaFaceCandidate& c : candidates) {
        const PrimMediaState::FaceKey key{c.objectId, c.face};
        const auto found = media.surfaces.find(key);
        // Compared with the URL the surface was opened with, not with what its GetUrl reports now.
        if (found != media.surfaces.end() && found->second.url != c.url) {
            closing.push_back(std::move(found->second));
            media.surfaces.erase(found);
        }
    }
    // Closed before the new ones open, so a URL change reopens in the same frame.
    CloseRecords(ctx, closing);

    render::VulkanContext* vk = ctx.gpu.vulkan;
    for (const MediaFaceCandidate& c : candidates) {
        const PrimMediaState::FaceKey key{c.objectId, c.face};
        // Failures are keyed by URL as well, so a face whose URL changes gets a fresh attempt.
        if (media.surfaces.count(key) || vk == nullptr || media.failedOpens.count({key, c.url})) {
            continue;
        }
        PrimMediaState::Record record;
        record.url = c.url;
        record.surface =
            media.makeSurface ? media.makeSurface() : std::make_unique<media::MediaSurface>();
        bool opened = record.surface->Open(*vk, c.url, "text/html", SurfaceSide(c.width, 1024),
                                           SurfaceSide(c.height, 768));
        if (opened && ctx.gpu.renderer != nullptr && ctx.gpu.skinned != nullptr) {
            const render::Texture& texture = record.surface->GetTexture();
            render::TextureBindings bindings;
            bindings.fill({texture.view, texture.sampler});
            record.textureSet =
                ctx.gpu.renderer->AllocateTextureDescriptorSet(*vk, *ctx.gpu.skinned, bindings);
        }
        // A null set counts as a failed open, also when there is no renderer to allocate one, so
        // records in the map have a set to draw with.
        if (!opened || record.textureSet == VK_NULL_HANDLE) {
            // Not tried again for this face and URL until media is switched off and on.
            if (opened) record.surface->Close(*vk);
            media.failedOpens.insert({key, c.url});
            continue;
        }
        std::cout << "[Moap] opened surface localId=" << c.localId << " face " << c.face << " "
                  << UrlForLog(c.url) << "\n";
        media.surfaces.emplace(key, std::move(record));
    }
    if (vk != nullptr) {
        for (auto& [key, record] : media.surfaces) record.surface->Update(*vk);
    }
    PlaceMediaBar(ctx, lists);
}

}  // namespace kt::app
