/*
 * Drives the session frame by frame: RunIteration takes in window events, circuit traffic and
 * finished background results, then runs the stages in a fixed order that ends in scene assembly
 * and submission. The stages pass data to each other through one LoopState, so a stage placed
 * earlier sees the previous frame's values of what a later one writes. Clock, sleep, event pump,
 * voice step and submission are replaceable functions, which lets the loop run without a window or
 * device. Callbacks stored in the state and in the session point back to the MainLoop.
 */
#include "app/main_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/agent_update.h"
#include "app/gizmo_stage.h"
#include "app/graphics.h"
#include "app/memory_report.h"
#include "app/parcel_media_stage.h"
#include "app/picking_stage.h"
#include "app/terrain_stage.h"
#include "app/time_of_day_stage.h"
#include "app/uploads.h"
#include "media/web.h"
#include "render/shadow_casters.h"
#include "session/avatar_bodies.h"
#include "session/chat_handlers.h"
#include "session/event_dispatch.h"
#include "session/name_handlers.h"
#include "session/parcel_media.h"
#include "session/region_handlers.h"
#include "session/session_state.h"
#include "session/voice_session.h"
#include "ui/edit_floater.h"
#include "ui/inventory_floater.h"
#include "ui/modal_dialog.h"
#include "ui/profile_floater.h"
#include "ui/ui_manager.h"

namespace kt::app {

namespace {

// The steady clock's epoch is arbitrary, so only differences between two readings mean anything.
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a time on the same clock as SteadyNow, not a duration; a time already past returns at
// once.
void SteadySleepUntil(int64_t ns) {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

// The per-frame work of windows outside the session's window set: the inventory's refresh, the
// chat overlay (scene assembly runs it every 0.5 s) and the profile pictures.
void SetInterfaceHooks(LoopState& loop, SceneAssemblyContext& ctx) {
    session::SessionState& s = loop.session;
    ui::UiManager* ui = loop.ui;
    ctx.ui.inventoryPollRefresh = [&s] {
        if (s.floaters.inventory) s.floaters.inventory->PollRefresh();
    };
    ctx.ui.chatOverlay = [&s] { session::RenderChatOverlay(s); };
    if (ui) {
        ctx.ui.pumpProfiles = [&s, ui] {
            const auto inject = [ui](const std::string& name, const uint8_t* rgba, int width,
                                     int height) {
                // Tested before the casts below: a negative size turned into size_t would become a
                // huge byte count.
                if (!rgba || width <= 0 || height <= 0) return;
                const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
                ui->GetRenderInterface().InjectTexture(name, {rgba, bytes}, width, height);
            };
            for (const auto& profile : s.social.openProfiles) {
                if (profile) profile->PumpPictures(inject);
            }
        };
    }
    if (ui) {
        ctx.ui.updateUi = [ui] { ui->Update(); };
        ctx.ui.resizeUi = [ui](int width, int height) { ui->SetDimensions(width, height); };
    }
}

// Scene assembly and the frame, or the minimised path (nothing drawn, a 20 ms sleep through the
// loop's seam) while the window shows nothing or a swapchain rebuild waits. Without a device the
// scene is still assembled (geometry counted, the media and material requests made), nothing is
// drawn.
void AssembleAndSubmit(LoopState& loop) {
    session::SessionState& s = loop.session;
    // The context is built anew for each frame; what must last between frames lives in loop.caches
    // and loop.persist, which it refers to.
    SceneAssemblyContext ctx(s, loop.caches, loop.persist);
    if (loop.graphics) ctx.gpu = FrameRendererOf(*loop.graphics);
    const bool shown = !loop.minimized;
    // A minimised window is passed on as 0 x 0. Negative sizes are raised to 0 before the cast,
    // since -1 would become 4,294,967,295.
    ctx.drawableWidth = shown ? static_cast<uint32_t>(std::max(loop.drawableWidth, 0)) : 0;
    ctx.drawableHeight = shown ? static_cast<uint32_t>(std::max(loop.drawableHeight, 0)) : 0;
    ctx.sessionSeconds = static_cast<float>(loop.sessionSeconds);
    ctx.input = &loop.input;
    ctx.hitBoxesVisible = loop.hitBoxesVisible;
    ctx.lastMoapClick = &loop.lastMoapClick;
    ctx.bindPositions = loop.bindPositions;
    ctx.parcelMediaSet = loop.mediaDescriptorSet;
    ctx.parcelMediaHasFrame = loop.parcelSurface.IsOpen() && loop.parcelSurface.HasFrame();
    ctx.objectMedia = &loop.objectMedia;
    ctx.requestObjectMedia = [&s](const Uuid& objectId, uint32_t localId) {
        return s.objectMedia.Request({s.objectMediaUrl, objectId, localId});
    };
    // Set again on each frame, the pointer together with its owner, so a materials object replaced
    // in the session is picked up by the next frame.
    loop.materials.now = loop.sessionSeconds;
    loop.materials.materials = s.materials.get();
    loop.materials.materialsOwner = s.materials;
    ctx.bindFaceMaterials = [&loop](render::MeshDrawItem& item, const RenderItem& object,
                                    int face) {
        session::BindFaceMaterials(loop.materials, item, object, face);
    };
    ctx.speaking = loop.speaking;
    SetInterfaceHooks(loop, ctx);
    AssembleScene(ctx, loop.lists);
    // Written after assembly, so the edit and picking stages of this iteration have already run
    // with the previous frame's value.
    loop.moveHandlesBuilt = loop.persist.gizmoBuffersBuilt && !loop.persist.moveHandles.empty();
    if (!loop.graphics) {
        // Nothing submits the lists without a device, so they are emptied here and do not pile up
        // over the frames.
        loop.lists.Clear();
        if (loop.minimized) loop.sleepUntil(loop.now() + LoopState::kMinimizedSleepNs);
        return;
    }
    // Neighbour terrain comes from the terrain stage and joins the lists only now, before
    // submission. It is copied, so the loop's own list stays filled.
    loop.lists.terrainItems = loop.terrainItems;

    ui::UiManager* ui = loop.ui;
    SubmissionContext sc(ctx, loop.submission);
    sc.swapchainRebuildRequested = &loop.swapchainRebuildRequested;
    sc.sunDirection = loop.sunDirection;
    if (ui) {
        sc.drawUi = [ui](VkCommandBuffer cmd, VkExtent2D extent) {
            ui->Render(cmd, extent.width, extent.height);
        };
    }
    // Converts to the nanoseconds of the loop's clock, 20 ms being 20,000,000, and sleeps through
    // its seam so that a manual clock sees the wait.
    sc.sleep = [&loop](std::chrono::milliseconds ms) {
        loop.sleepUntil(loop.now() + static_cast<int64_t>(ms.count()) * 1'000'000);
    };
    // Asks the window at the time of the call, because the size stored in the loop dates from
    // before the stages. A minimised window reads as 0 x 0.
    sc.readDrawableSize = [&loop](uint32_t& width, uint32_t& height) {
        int w = 0;
        int h = 0;
        if (!loop.graphics->window.IsMinimized()) loop.graphics->window.GetDrawableSize(&w, &h);
        width = static_cast<uint32_t>(std::max(w, 0));
        height = static_cast<uint32_t>(std::max(h, 0));
    };
    // Media surfaces repaint their textures in place, outside what the renderer sees change.
    if (loop.parcelSurface.IsOpen() ||
        (loop.persist.primMedia && !loop.persist.primMedia->surfaces.empty())) {
        // Done on each submitted frame while a surface exists, whether or not it has painted since
        // the last one.
        render::NoteShadowInputsChanged();
    }
    // Read before submission, so the logging below can compare it with the count afterwards and
    // tell whether this frame was presented.
    const uint64_t presentedBefore = loop.graphics->renderer.presentedFrames;
    loop.lastFrame = SubmitFrame(sc, loop.lists);
    loop.lists.Clear();
    LogMemoryAfterFrameLine(loop, presentedBefore);
}

// The open prim media surface of a face; null when it has none.
media::MediaSurface* OpenPrimSurface(LoopState& loop, const Uuid& objectId, int32_t face) {
    if (!loop.persist.primMedia) return nullptr;
    auto& surfaces = loop.persist.primMedia->surfaces;
    auto it = surfaces.find({objectId, face});
    // An entry can outlast its surface or hold a closed one; callers treat both like a missing
    // entry.
    if (it == surfaces.end() || !it->second.surface || !it->second.surface->IsOpen()) {
        return nullptr;
    }
    // The map keeps ownership. The callers use the pointer at once and look it up again for the
    // next action.
    return it->second.surface.get();
}

}  // namespace

MainLoop::MainLoop(session::SessionState& session, Graphics* graphics, ui::UiManager* ui,
                   LoopNowFn now, LoopSleepUntilFn sleepUntil)
    : state_(session) {
    state_.graphics = graphics;
    state_.ui = ui;
    // An empty function selects the real clock; the sleep below is chosen separately, so a manual
    // clock needs its own sleep as well.
    state_.now = now ? std::move(now) : LoopNowFn(SteadyNow);
    state_.sleepUntil = sleepUntil ? std::move(sleepUntil) : LoopSleepUntilFn(SteadySleepUntil);
    // This function deals with the minimised window itself, which is what submitHandlesMinimised_
    // says by default.
    submit_ = AssembleAndSubmit;
    // Nothing happens until the shell starts voice (state.voice stays null without it).
    voiceStep_ = [](LoopState& loop) { session::PumpVoice(loop.session); };
    if (graphics) {
        state_.bindPositions = &graphics->avatarBindPositions;
        // A pipeline the session already has is kept.
        if (!session.skinnedPipeline) session.skinnedPipeline = &graphics->skinned;
        state_.materials.allocateSet = [graphics](const render::TextureBindings& bindings) {
            return graphics->skinned.AllocateTextureDescriptorSet(graphics->ctx, bindings);
        };
    }
    state_.materials.tasks = &session.tasks;
    state_.materials.workers = &session.assetWorkers;
    // An entry whose image is not created yet counts as absent and gives an empty result. The
    // returned pointer leads into the cache, so it holds only as long as the entry does.
    state_.materials.findTexture = [this](const Uuid& id) {
        const auto found = state_.caches.textureCache.find(id);
        if (found == state_.caches.textureCache.end() ||
            found->second.texture.image == VK_NULL_HANDLE) {
            return session::LoadedTexture{};
        }
        return session::LoadedTexture{&found->second.texture, found->second.textureSet};
    };
    // The session's handlers close the parcel surface at once (media switched off).
    session.closeMediaSurface = [this] { CloseParcelMedia(state_); };
    // The surface is looked up for each click, as it may have closed since the last. One click
    // becomes two events at the same point.
    state_.primMediaClick = [this](const Uuid& objectId, int32_t face, glm::vec2 uv) {
        media::MediaSurface* surface = OpenPrimSurface(state_, objectId, face);
        if (!surface) return false;
        surface->SendMouseEvent(1, uv.x, uv.y, 0);
        surface->SendMouseEvent(2, uv.x, uv.y, 0);
        return true;
    };
    // The result says only whether a surface was open: an unknown action does nothing and still
    // returns true. The URL is used by "home" alone.
    state_.primMediaAction = [this](const Uuid& objectId, int32_t face, const std::string& action,
                                    const std::string& url) {
        media::MediaSurface* surface = OpenPrimSurface(state_, objectId, face);
        if (!surface) return false;
        if (action == "back") surface->GoBack();
        if (action == "forward") surface->GoForward();
        if (action == "reload") surface->Reload();
        if (action == "stop") surface->StopLoad();
        if (action == "home") surface->Navigate(url);
        return true;
    };
    // Needs both the window and the interface; without them the pump does nothing and windowQuit
    // stays as it is.
    pump_ = [](LoopState& loop) {
        if (loop.graphics && loop.ui) {
            loop.graphics->window.PollEvents(loop.windowQuit, loop.input, *loop.ui);
        }
    };
}

// The session is only referred to and can outlive the loop, while its callback captures this
// object; left in place, it would call into a destroyed loop.
MainLoop::~MainLoop() { state_.session.closeMediaSurface = nullptr; }

// Adds to the stage's total instead of replacing it, because the pump stage is timed in two parts:
// 300 and 500 microseconds give 800. It reads the real clock even when the loop runs on a manual
// one.
void MainLoop::Time(Stage stage, const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    stageMicros_[stage] +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The half of an iteration that can end the loop. It takes in what arrived from outside, so that
// the stages after it work on current data.
bool MainLoop::RunHead() {
    session::SessionState& s = state_.session;
    LoopState& loop = state_;
    if (session::quitRequested.load()) return false;
    // A closed circuit alone does not end the loop while a dialog is up, so its message can still
    // be read; the first iteration after it is gone returns false.
    if (s.rootCircuit.state.load() == msg::CircuitState::Closed &&
        !ui::IsModalDialogShowing(s.modalDocument)) {
        return false;
    }
    Time(kPump, [&] {
        pump_(loop);
        web::PumpMessages();
    });
    // Checked right after the window events, so a closed window skips the circuits and the stages.
    if (loop.windowQuit.load()) return false;
    Time(kPump, [&] {
        s.rootCircuit.Pump();
        // A neighbour entry may be null or have no circuit.
        for (auto& [handle, region] : s.neighbors) {
            if (region && region->circuit) region->circuit->Pump();
        }
        // The one-shot tasks' results, the parcel media probe among them.
        session::DrainSessionResults(s);
        // SetVoiceStep may have stored an empty function, which must not be called.
        if (voiceStep_) voiceStep_(loop);
        session::RefreshNamedWindows(s);  // the windows that show names, when names arrived
        session::UpdateParcelAudio(s);
        RunParcelMediaStage(loop);
    });
    return true;
}

void MainLoop::RunStages() {
    session::SessionState& s = state_.session;
    LoopState& loop = state_;
    Time(kDispatch, [&] {
        session::PumpEvents(s);
        // The steps run in the order they were added and see the effects of the events just
        // dispatched.
        for (const auto& step : afterDispatch_) step(loop);
    });

    // Read once, so the stages share one time for the frame.
    loop.frameTime = loop.now();
    // Subtracted as integers first: a float could not hold nanosecond readings of this size finely
    // enough to show a frame's difference.
    const float raw = static_cast<float>(loop.frameTime - loop.lastFrameTime) / 1e9f;
    // A 16,000,000 ns frame gives 0.016 s, a 2 s stall is cut to 0.25 s, and a clock that stood
    // still or went back gives 0.
    loop.dt = raw > 0.0f ? std::min(raw, LoopState::kMaxFrameSeconds) : 0.0f;
    // Not capped, unlike dt: a 2 s stall moves it on by the full 2 s.
    loop.sessionSeconds = static_cast<double>(loop.frameTime - loop.startTime) / 1e9;

    // Without graphics the size and the minimised flag keep whatever was put in the state.
    if (loop.graphics) {
        loop.graphics->window.GetDrawableSize(&loop.drawableWidth, &loop.drawableHeight);
        loop.minimized = loop.graphics->window.IsMinimized();
    }

    // Objects are moved on before the camera stage, which therefore works with this frame's
    // positions.
    Time(kCamera, [&] {
        s.scene.ExtrapolateMotion(loop.dt);
        RunCameraStage(loop);
    });
    Time(kEdit, [&] {
        DismissPieMenu(loop);
        RunGizmoStage(loop);
    });
    Time(kPick, [&] {
        RunPickingStage(loop);
        RunTimeOfDayKeys(loop);
    });
    Time(kAgent, [&] {
        RunAgentStage(loop);
        UpdateHoverCursor(loop);
    });
    Time(kTerrain, [&] { RunTerrainStage(loop); });
    Time(kUploads, [&] { RunUploadStage(loop); });
    // Comes after the time-of-day keys and before submission, which reads it, so a key press shows
    // in the same frame.
    loop.sunDirection = SunDirectionFor(s.timeOfDay);
    Time(kSubmit, [&] {
        // The built-in function is called even when minimised, because it still assembles the
        // scene. A replacement is not, so the loop sleeps in its place; an empty replacement draws
        // nothing.
        if (submitHandlesMinimised_) {
            submit_(loop);
        } else if (loop.minimized) {
            loop.sleepUntil(loop.now() + LoopState::kMinimizedSleepNs);
        } else if (submit_) {
            submit_(loop);
        }
    });
}

void MainLoop::ReleaseGpu() {
    // Without graphics there is no device to release anything on.
    if (!state_.graphics) return;
    render::VulkanContext& ctx = state_.graphics->ctx;
    CloseParcelMedia(state_);
    state_.persist.Destroy(ctx);
    state_.caches.DestroyAll(ctx);
    // What assembly and the avatar-body step made in the session's own caches.
    session::SessionState& s = state_.session;
    s.objectCaches.DestroyAll(&ctx);
    // The map is being walked here, so destroying a body must not erase its entry; the entries go
    // in one step afterwards.
    for (auto& [key, body] : s.avatarMaps.avatarBodyTextures) session::DestroyAvatarBody(s, body);
    s.avatarMaps.avatarBodyTextures.clear();
}

bool MainLoop::RunIteration() {
    LoopState& loop = state_;
    // Time only adds, so the totals of the last iteration have to go first.
    for (double& micros : stageMicros_) micros = 0.0;
    // The clock starts with the first iteration and not in the constructor, so time spent between
    // the two does not count as session time or as a long first frame.
    if (!started_) {
        started_ = true;
        loop.startTime = loop.now();
        loop.lastFrameTime = loop.startTime;
        loop.lastInputLog = loop.startTime;
        loop.lastRootTerrainBuild = loop.startTime;
        for (auto& [handle, region] : loop.session.neighbors) {
            // Zero means never built; such a region counts from the loop's start, while one with a
            // time keeps it.
            if (region && region->lastTerrainBuild == 0) region->lastTerrainBuild = loop.startTime;
        }
    }
    if (!RunHead()) return false;
    RunStages();
    // The flag is looked at again because it may have been set while the stages ran.
    if (loop.windowQuit.load()) return false;
    // Moved on only after the stages, which can still read the previous frame's time while they
    // run.
    loop.lastFrameTime = loop.frameTime;
    return true;
}

}  // namespace kt::app
