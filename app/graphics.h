#pragma once

#include <array>
#include <functional>
#include <string>

#include <glm/vec3.hpp>

#include "render/font_atlas.h"
#include "render/mesh_pipelines.h"
#include "render/renderer.h"
#include "render/scene_environment.h"
#include "render/shadow_map.h"
#include "render/skinned_pipelines.h"
#include "render/sky_pipeline.h"
#include "render/swapchain.h"
#include "render/text_pipeline.h"
#include "render/texture.h"
#include "render/voice_orb_pipeline.h"
#include "render/vulkan_context.h"
#include "render/window.h"

namespace kt::app {

// Why start-up cannot go on: the title and text of the fatal box.
struct StartupFailure {
    std::string title;
    std::string text;
};

// Every object of the renderer that start-up makes, in the order it makes them, with the two
// optional-feature flags the frame code reads. Main thread only.
struct Graphics {
    render::Window window;
    render::VulkanContext ctx;
    render::Swapchain swapchain;
    render::ShadowMap shadowMap;
    render::SceneEnvironment environment;
    render::Pipeline terrain;  // owns the main render pass
    render::Renderer renderer;
    render::SkyPipeline sky;
    render::AvatarPipeline avatar;
    render::AvatarPipeline hud;
    render::SkinnedAvatarPipeline skinned;
    render::RiggedAttachmentPipeline rigged;
    render::FontAtlas font;
    render::TextPipeline text;
    render::GizmoPipeline gizmo;
    render::VoiceOrbPipeline voiceOrbs;
    render::WaterPipeline water;
    render::SelectionHighlightPipeline selection;
    render::Texture waterNormal;

    // The loaded base mesh's joint bind positions (attachments sit on them), filled by Create.
    std::array<glm::vec3, 133> avatarBindPositions{};
    // Vulkan validation layers on the device (tests); read by Create.
    bool validation = false;

    bool nameTagsEnabled = false;
    bool voiceIndicatorEnabled = false;
    bool gizmoAvailable = false;
    bool selectionAvailable = false;
    int width = 0;
    int height = 0;

    // The window, then (after `afterWindow`, which gets the native window handle) the device,
    // the swapchain and every pipeline, the avatar meshes, the water normal map and the water
    // plane. False with `failure` set at the first required piece that fails; what was made
    // stays for Destroy.
    bool Create(const std::function<void(void*)>& afterWindow, StartupFailure& failure);

    // After a lost or resized surface: waits out a zero-sized (minimised) window and retries the
    // swapchain until it is made; `pump` runs between tries (it handles the window's events) and
    // a set `quit` ends the wait with false.
    bool RecreateSwapchain(const std::function<void()>& pump, const std::atomic<bool>& quit);

    // Releases everything that exists, renderer first and the device last, then the window.
    // Every piece tolerates never having been made. `writeStats` false skips the allocator's
    // statistics dump (an exit before any session).
    void Destroy(bool writeStats);
};

// The main render pass of a made set.
inline VkRenderPass MainRenderPass(const Graphics& g) { return g.terrain.renderPass; }

}  // namespace kt::app
