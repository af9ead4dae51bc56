#pragma once

// The session's per-frame loop: `MainLoop::RunIteration` runs one iteration (window events, the
// circuits, the event queue, camera and agent, editing and picking, time of day, terrain, the
// workers' results, then scene assembly and the frame) and says whether to go on; `main` repeats
// it. Every stage works on one `LoopState`. Main thread only.

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <map>
#include <cstdint>
#include <functional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <string>

#include "app/frame_submission.h"
#include "app/prim_media.h"
#include "app/scene_assembly.h"
#include "media/media_surface.h"
#include "services/object_media.h"
#include "world/avatar/keyframe_animation.h"
#include "core/settings.h"
#include "render/draw_items.h"
#include "session/materials.h"
#include "world/input_state.h"

namespace kt::session {
struct SessionState;
}
namespace kt::ui {
class UiManager;
class EditFloater;
class ChatFloater;
class PayFloater;
class ScriptEditorFloater;
}  // namespace kt::ui

namespace kt::app {

struct Graphics;

// Flight as the agent stage keeps it for the whole run.
struct FlightState {
    bool flying = false;
    float jumpHoldSeconds = 0.0f;
    int jumpHoldFrames = 0;
    float downHoldSeconds = 0.0f;
};

// A held edit handle: axis -1 when none.
struct GizmoDragState {
    int32_t activeAxis = -1;
    bool rotating = false;
    glm::quat startRotation{1.0f, 0.0f, 0.0f, 0.0f};
    float startAngle = 0.0f;
    glm::vec3 startPosition{0.0f};
    float startParameter = 0.0f;
};

// A clock in steady nanoseconds and a sleep until such a time; tests pass a manual clock.
using LoopNowFn = std::function<int64_t()>;
using LoopSleepUntilFn = std::function<void(int64_t)>;

struct LoopState;

// Scene assembly and frame submission: draws one frame from the loop's state, rebuilding the
// swapchain after a failed frame or on `swapchainRebuildRequested`. Called only while the window
// is not minimised.
using FrameSubmitFn = std::function<void(LoopState& loop)>;

// Everything the stages share. Pointers are null while absent (headless tests); a stage skips
// what needs one.
struct LoopState {
    explicit LoopState(session::SessionState& s) : session(s) {}
    LoopState(const LoopState&) = delete;
    LoopState& operator=(const LoopState&) = delete;

    session::SessionState& session;
    Graphics* graphics = nullptr;
    ui::UiManager* ui = nullptr;

    InputState input;
    // Set by the window's pump when the window is closed; stays set.
    std::atomic<bool> windowQuit{false};

    LoopNowFn now;  // steady nanoseconds
    LoopSleepUntilFn sleepUntil;
    int64_t startTime = 0;  // the loop's first frame
    int64_t lastFrameTime = 0;
    int64_t frameTime = 0;  // the now of this frame
    float dt = 0.0f;        // seconds since the last frame, at most kMaxFrameSeconds
    double sessionSeconds = 0.0;

    int drawableWidth = 0;
    int drawableHeight = 0;
    bool minimized = false;

    FlightState flight;
    bool standUpRequested = false;  // the stand button; consumed by the next agent stage
    int64_t lastInputLog = 0;
    uint32_t controlFlags = 0;  // of the last agent stage

    GizmoDragState gizmo;
    bool moveHandlesBuilt = false;  // scene assembly has the edit-handle buffers
    bool hitBoxesVisible = false;
    MoapClick lastMoapClick;
    // Prim media (scene assembly keeps the surfaces; MainLoop fills both): sends a click at `uv`
    // to the open surface of (object, face) and returns true, or false when there is none.
    std::function<bool(const Uuid& objectId, int32_t face, glm::vec2 uv)> primMediaClick;
    // The media bar's actions ("back", "forward", "reload", "stop", "home" with its URL) on the
    // open surface of (object, face); false when there is none.
    std::function<bool(const Uuid& objectId, int32_t face, const std::string& action,
                       const std::string& url)>
        primMediaAction;
    // Material diagnostics of the face inspection: the lines for a cached material, empty
    // when it is not cached (or nothing keeps materials).
    std::function<std::string(const Uuid& materialId)> describeMaterial;
    // The speaking state of an agent for the voice orbs (the voice glue fills this); false or
    // empty: not a voice participant.
    std::function<bool(const Uuid& agentId, SpeakingLevel& out)> speaking;
    // What material binding needs of the loop (scene assembly binds each drawn face).
    session::FaceMaterialContext materials;
    // Whether the own avatar existed in this frame's camera stage.
    bool ownAvatarPresent = false;
    uint32_t ownAvatarLocalId = 0;

    int64_t lastRootTerrainBuild = 0;
    std::vector<render::TerrainDrawItem> terrainItems;  // neighbour terrains of this frame

    glm::vec3 sunDirection{0.0f, 0.0f, 1.0f};
    // The parcel's media surface and the set that shows it (null while closed).
    media::MediaSurface parcelSurface;
    VkDescriptorSet mediaDescriptorSet = VK_NULL_HANDLE;

    // What the workers produced, uploaded; read by scene assembly and picking.
    SceneGpuCaches caches;
    std::map<Uuid, avatar::DecodedAnimation> decodedAnimations;
    // Prim media by the object's full id: a local id names another object after a teleport.
    std::map<Uuid, std::vector<MediaEntry>> objectMedia;
    uint64_t objectMediaGeneration = 0;  // the object-media worker's, when objectMedia was filed
    // Scene assembly's and frame submission's state between frames, and this frame's lists.
    SceneAssemblyState persist;
    FrameLists lists;
    SubmissionState submission;
    FrameOutcome lastFrame;  // of the last frame submission
    // The loaded base mesh's joint bind positions; null: the skeleton's own.
    const std::array<glm::vec3, 133>* bindPositions = nullptr;
    // Set by the settings apply when vsync changed; frame submission exchanges it.
    std::atomic<bool> swapchainRebuildRequested{false};

    // A frame stalled longer than this moves dead reckoning by this much only.
    static constexpr float kMaxFrameSeconds = 0.25f;
    // Sleep of an iteration while the window is minimised.
    static constexpr int64_t kMinimizedSleepNs = 20'000'000;
};

class MainLoop {
public:
    // Clocks default to the steady clock and a real sleep.
    explicit MainLoop(session::SessionState& session, Graphics* graphics = nullptr,
                      ui::UiManager* ui = nullptr, LoopNowFn now = {},
                      LoopSleepUntilFn sleepUntil = {});

    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    LoopState& State() { return state_; }
    // Replaces scene assembly and frame submission (the benchmark measures without the GPU);
    // the loop then takes the minimised path's sleep itself.
    void SetFrameSubmit(FrameSubmitFn submit) {
        submit_ = std::move(submit);
        submitHandlesMinimised_ = false;
    }
    // Releases what the loop made on the device (caches, assembly state, the media surface, the
    // session's object geometry and avatar bodies); the device is idle.
    void ReleaseGpu();
    // Work the session adds after the event-queue dispatch (its own takeovers and refreshes).
    void AddAfterDispatchStep(std::function<void(LoopState&)> step) {
        afterDispatch_.push_back(std::move(step));
    }
    // The voice client's per-frame work, run after the one-shot results are taken over and
    // before the named windows are refreshed: the parcel voice-info takeover (connect when the
    // result is for the current parcel, else hide the indicator) and the callbacks the voice
    // threads queued. The voice glue's pump by default; a no-op while voice is not started.
    void SetVoiceStep(std::function<void(LoopState&)> step) { voiceStep_ = std::move(step); }
    // The window events of one frame: the window's pump by default; tests without a window put
    // their input in State().input and set it to a no-op.
    void SetEventPump(std::function<void(LoopState&)> pump) { pump_ = std::move(pump); }

    // One iteration; false when the loop must end (quit, a closed window, or a closed circuit
    // with no dialog showing).
    bool RunIteration();

    // Microseconds the last iteration spent in each stage, for the benchmark. `kPump` holds the
    // window, the circuits and the takeovers of other threads' results.
    enum Stage {
        kPump,
        kDispatch,
        kCamera,
        kEdit,
        kPick,
        kAgent,
        kTerrain,
        kUploads,
        kSubmit,
        kStageCount
    };
    const double* StageMicros() const { return stageMicros_; }

private:
    bool RunHead();
    void RunStages();
    void Time(Stage stage, const std::function<void()>& work);

    LoopState state_;
    FrameSubmitFn submit_;
    std::function<void(LoopState&)> pump_;
    std::vector<std::function<void(LoopState&)>> afterDispatch_;
    std::function<void(LoopState&)> voiceStep_;
    double stageMicros_[kStageCount] = {};
    bool started_ = false;
    bool submitHandlesMinimised_ = true;
};

}  // namespace kt::app
