#pragma once

// The end of a main-loop iteration: the per-frame work of the windows and the heads-up display,
// the sky and sun inputs, the frame drawing with everything scene assembly built, and the
// swapchain rebuild after a failed frame or a vsync change. The rebuild never blocks: while the
// window has no drawable area, or the swapchain cannot be made, it stays pending and the loop
// takes its minimised path (pumps and a 20 ms sleep) until it succeeds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

#include "app/scene_assembly.h"

namespace kt::app {

struct FrameOutcome {
    bool drawn = false;           // a frame was submitted
    bool presented = false;       // and the frame drawing reported success
    bool minimised = false;       // nothing drawn: no drawable area or a rebuild pending
    bool rebuilt = false;         // the swapchain was made again this iteration
    bool rebuildPending = false;  // a rebuild waits for a drawable area or a working Create
};

// What submission keeps between iterations.
struct SubmissionState {
    bool rebuildPending = false;
};

struct SubmissionContext {
    SubmissionContext(SceneAssemblyContext& s, SubmissionState& state)
        : scene(s), submission(state) {}

    SceneAssemblyContext& scene;
    SubmissionState& submission;
    // Set by the settings apply when vsync changes (any thread); exchanged here.
    std::atomic<bool>* swapchainRebuildRequested = nullptr;
    // The sun as the time of day places it.
    glm::vec3 sunDirection{0.0f, 0.0f, 1.0f};
    // Draws the user interface last inside the main pass; empty: none.
    std::function<void(VkCommandBuffer, VkExtent2D)> drawUi;
    // The 20 ms sleep of the minimised path (a seam for tests); empty: a real sleep.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The window's current drawable size; empty: the window's, or the scene context's fields.
    std::function<void(uint32_t& width, uint32_t& height)> readDrawableSize;
};

// Sky inputs, the frame drawing and the rebuild, or the minimised path. Call after
// AssembleScene; the caller then empties the lists.
FrameOutcome SubmitFrame(SubmissionContext& ctx, FrameLists& lists);

// The renderer's environment override from the region's sky keyframes at the clock's day
// fraction (under the environment mutex); disabled without keyframes.
void ApplySkyInputs(SceneAssemblyContext& ctx);

// Tries the rebuild once: false (still pending) without a drawable area or when the swapchain
// cannot be made.
bool TryRebuildSwapchain(SubmissionContext& ctx);

// The name the People window lists: first name, plus the last name unless it is "Resident".
std::string NearbyName(const std::string& firstName, const std::string& lastName);

}  // namespace kt::app
