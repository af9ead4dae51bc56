/*
 * Refreshes the interface windows from the scene, submits the assembled lists to the renderer and
 * keeps the swapchain usable. RunFrameInterfaceWork is the window part, with its chat overlay and
 * people list limited by stamps that persist between frames. SubmitFrame first retries a pending
 * rebuild, then applies the sky, draws, and rebuilds if drawing failed or a request was raised.
 * SubmissionState carries an unfinished rebuild into the next call, and nothing is drawn until it
 * clears.
 */
#include "app/frame_submission.h"

#include <mutex>
#include <thread>

#include "app/scene_routines.h"
#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/swapchain.h"
#include "render/vulkan_context.h"
#include "render/window.h"
#include "rml/context.h"
#include "rml/element_document.h"
#include "session/session_state.h"
#include "session/session_windows.h"
#include "ui/people_floater.h"
#include "ui/world_map_floater.h"

namespace kt::app {

namespace {

constexpr double kThrottleSeconds = 0.5;

const SceneObject* OwnAvatarRecord(const Scene& scene) {
    // Without this test a null agent id could match an avatar record whose own id is still null.
    if (scene.agentId.IsNull()) return nullptr;
    for (const auto& [key, o] : scene.avatars) {
        // Only region index 0 counts, which is why callers may build the avatar's key with
        // MakeObjectKey(0, localId).
        if (o.regionIndex == 0 && o.fullId == scene.agentId) return &o;
    }
    return nullptr;
}

// A negative stamp means the work has not run yet and is due at once. With a stamp of 10.0, a time
// of 10.5 is still too early, while 10.6 is due and becomes the new stamp. A refusal leaves the
// stamp unchanged.
bool Due(double& stamp, double now) {
    if (stamp >= 0.0 && now - stamp <= kThrottleSeconds) return false;
    stamp = now;
    return true;
}

// The callback wins over the window, and the window over the sizes stored in the scene context.
// Negative window sizes become 0, which callers read as no drawable area.
void ReadDrawable(SubmissionContext& ctx, uint32_t& width, uint32_t& height) {
    if (ctx.readDrawableSize) {
        ctx.readDrawableSize(width, height);
        return;
    }
    if (ctx.scene.gpu.window != nullptr) {
        int w = 0, h = 0;
        ctx.scene.gpu.window->GetDrawableSize(&w, &h);
        width = w > 0 ? static_cast<uint32_t>(w) : 0;
        height = h > 0 ? static_cast<uint32_t>(h) : 0;
        return;
    }
    width = ctx.scene.drawableWidth;
    height = ctx.scene.drawableHeight;
}

void Sleep20(SubmissionContext& ctx) {
    if (ctx.sleep) {
        ctx.sleep(std::chrono::milliseconds(20));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string NearbyName(const std::string& firstName, const std::string& lastName) {
    // An empty first name gives an empty result even when a last name is present.
    if (firstName.empty()) return {};
    if (lastName.empty() || lastName == "Resident") return firstName;
    return firstName + " " + lastName;
}

void RunFrameInterfaceWork(SceneAssemblyContext& ctx) {
    session::SessionState& state = ctx.state;
    const Scene& scene = state.scene;
    const SceneObject* own = OwnAvatarRecord(scene);
    const double now = ctx.sessionSeconds;
    if (ctx.ui.inventoryPollRefresh) ctx.ui.inventoryPollRefresh();
    if (state.floaters.worldMap != nullptr) {
        // Without an own avatar the marker stays where it was, but the map itself still updates.
        if (own != nullptr) {
            const glm::vec3 p(scene.GetAvatarWorldMatrix(MakeObjectKey(0, own->localId))[3]);
            state.floaters.worldMap->UpdateAvatarMarker(p.x, p.y, state.camera.yaw);
        }
        state.floaters.worldMap->Update();
    }
    // The callback is tested before Due, so a missing overlay does not use up the interval. The
    // people list below tests visibility first for the same reason: opened after a long time
    // hidden, it fills on the next frame.
    if (ctx.ui.chatOverlay && Due(ctx.persist.chatOverlayStamp, now)) ctx.ui.chatOverlay();
    if (state.hudDocument != nullptr) {
        if (Rml::Element* bar = state.hudDocument->GetElementById("stand-bar")) {
            const bool seated = own != nullptr && own->parentLocalId != 0;
            bar->SetProperty("visibility", seated ? "visible" : "hidden");
        }
    }
    if (state.floaters.people != nullptr && state.floaters.people->IsVisible() &&
        Due(ctx.persist.peopleStamp, now)) {
        // Distances are the agent's own: from its avatar, or from the camera while the avatar
        // is not in the scene yet.
        const glm::vec3 origin =
            own != nullptr
                ? glm::vec3(scene.GetAvatarWorldMatrix(MakeObjectKey(0, own->localId))[3])
                : state.camera.position;
        std::vector<ui::NearbyAvatar> nearby;
        for (const auto& [key, o] : scene.avatars) {
            if (o.fullId == state.scene.agentId) continue;
            ui::NearbyAvatar entry;
            entry.localId = o.localId;
            entry.agentId = o.fullId;
            entry.name = NearbyName(o.firstName, o.lastName);
            entry.distance = glm::length(glm::vec3(scene.GetAvatarWorldMatrix(key)[3]) - origin);
            nearby.push_back(entry);
            // Being in the scene is taken as proof of being online. The call is made for every
            // listed avatar, with no check here that it is a friend.
            state.floaters.people->SetFriendOnline(o.fullId, true);
        }
        state.floaters.people->SetNearby(nearby);
    }
    if (ctx.ui.pumpProfiles) ctx.ui.pumpProfiles();
    // Runs last so that the properties and lists set above are laid out in this same frame.
    if (state.uiContext != nullptr) state.uiContext->Update();
}

void ApplySkyInputs(SceneAssemblyContext& ctx) {
    if (ctx.gpu.renderer == nullptr) return;
    session::SessionState& state = ctx.state;
    // Held across both the empty test and the evaluation, so that no other holder of the mutex can
    // change the keyframes between them.
    std::lock_guard<std::mutex> lock(state.environmentMutex);
    ctx.gpu.renderer->environmentOverride =
        state.skyKeyframes.empty()
            ? render::EnvironmentOverride{}
            : EvaluateSkyKeyframes(state.skyKeyframes, state.timeOfDay.GetDayFraction());
}

bool TryRebuildSwapchain(SubmissionContext& ctx) {
    const FrameRenderer& gpu = ctx.scene.gpu;
    if (gpu.vulkan == nullptr || gpu.swapchain == nullptr || gpu.terrain == nullptr) return false;
    uint32_t width = 0, height = 0;
    ReadDrawable(ctx, width, height);
    if (width == 0 || height == 0) return false;
    // Frames already submitted may still use the swapchain's images, so the device must be idle
    // before they are destroyed.
    vkDeviceWaitIdle(gpu.vulkan->device);
    gpu.swapchain->Destroy(*gpu.vulkan);
    // If either step fails, the half-made swapchain is destroyed and the caller keeps the rebuild
    // pending. The next attempt begins with Destroy again, so Destroy has to accept a swapchain
    // that is already gone.
    if (!gpu.swapchain->Create(*gpu.vulkan, width, height) ||
        !gpu.swapchain->CreateFramebuffers(*gpu.vulkan, gpu.terrain->renderPass)) {
        gpu.swapchain->Destroy(*gpu.vulkan);
        return false;
    }
    // The interface must follow the new size; the callback, when set, replaces the direct resize
    // of the context.
    if (ctx.scene.ui.resizeUi) {
        ctx.scene.ui.resizeUi(static_cast<int>(width), static_cast<int>(height));
    } else if (ctx.scene.state.uiContext != nullptr) {
        ctx.scene.state.uiContext->SetDimensions(
            {static_cast<int>(width), static_cast<int>(height)});
    }
    return true;
}

FrameOutcome SubmitFrame(SubmissionContext& ctx, FrameLists& lists) {
    FrameOutcome out;
    SceneAssemblyContext& scene = ctx.scene;
    if (ctx.submission.rebuildPending) {
        ctx.submission.rebuildPending = !TryRebuildSwapchain(ctx);
        out.rebuilt = !ctx.submission.rebuildPending;
    }
    // A rebuild that has just succeeded can still end here if the scene context's size for this
    // frame is zero; rebuilt and minimised are then both true. The sleep holds the loop to about
    // 50 passes a second.
    if (ctx.submission.rebuildPending || scene.drawableWidth == 0 || scene.drawableHeight == 0) {
        out.minimised = true;
        out.rebuildPending = ctx.submission.rebuildPending;
        Sleep20(ctx);
        return out;
    }
    ApplySkyInputs(scene);
    const FrameRenderer& gpu = scene.gpu;
    if (gpu.renderer == nullptr || gpu.vulkan == nullptr || gpu.swapchain == nullptr) return out;
    const VkRect2D hudViewport{{0, 0}, {scene.drawableWidth, scene.drawableHeight}};
    const render::UiDrawCallback drawUi = ctx.drawUi;
    out.drawn = true;
    out.presented = gpu.renderer->DrawFrame(
        *gpu.vulkan, *gpu.swapchain, *gpu.terrain, *gpu.objects, *gpu.skinned, scene.state.camera,
        lists.avatarItems, lists.meshItems, gpu.water, scene.sessionSeconds, drawUi, gpu.rigged,
        lists.riggedItems, gpu.sky, gpu.shadowMap, gpu.environment, ctx.sunDirection, gpu.selection,
        lists.selectionItems, lists.hudItems, gpu.hud, hudViewport, gpu.text, gpu.gizmo,
        lists.gizmoItems, gpu.voiceOrbs, lists.terrainItems);
    // The exchange clears the request as it reads it, and it runs even when drawing failed, so a
    // failed frame and a request together cause one rebuild, not two. A request raised after this
    // point waits for the next frame.
    const bool requested =
        ctx.swapchainRebuildRequested != nullptr && ctx.swapchainRebuildRequested->exchange(false);
    if (!out.presented || requested) {
        ctx.submission.rebuildPending = !TryRebuildSwapchain(ctx);
        out.rebuilt = !ctx.submission.rebuildPending;
    }
    out.rebuildPending = ctx.submission.rebuildPending;
    return out;
}

}  // namespace kt::app
