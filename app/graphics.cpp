/*
 * Creates the window, the Vulkan objects and the drawing pipelines in dependency order, rebuilds
 * the swapchain on demand and tears everything down. Create stops at the first required part that
 * fails and describes it in the failure argument; it does not undo the earlier steps, which
 * Destroy releases. Optional parts, such as name tags and edit handles, only record that they are
 * unavailable. The terrain pipeline supplies the render pass that the framebuffers and later
 * pipelines share, so it has to come before them.
 */
#include "app/graphics.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/water_normal.h"
#include "world/avatar/avatar_mesh.h"

namespace kt::app {

namespace {

StartupFailure PipelineFailure(const std::string& what) {
    return {"Pipeline Creation Failed", what};
}

// The size is in pixels, which on a high-density display can differ from the window's size in
// screen units. Both values are 0 when there is no window.
void ReadDrawableSize(render::Window& window, int& width, int& height) {
    width = 0;
    height = 0;
    if (window.Handle()) SDL_Vulkan_GetDrawableSize(window.Handle(), &width, &height);
}

}  // namespace

bool Graphics::Create(const std::function<void(void*)>& afterWindow, StartupFailure& failure) {
    if (!window.Create("RodarEzaded", 1280, 720)) {
        failure = {"Window Creation Failed",
                   "Failed to create SDL2 window.\n\nPlease verify graphics drivers and Vulkan "
                   "support."};
        return false;
    }
    // Called as soon as the window exists, before any Vulkan work, so it has already run if a
    // later step fails. An empty function is skipped.
    if (afterWindow) afterWindow(window.GetNativeHandle());
    if (!ctx.Init(window.Handle(), validation)) {
        failure = {"Vulkan Initialization Failed",
                   "Failed to initialize Vulkan context.\n\nPlease verify that your graphics "
                   "driver supports Vulkan 1.2+."};
        return false;
    }
    ReadDrawableSize(window, width, height);
    if (!swapchain.Create(ctx, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        failure = {"Swapchain Creation Failed",
                   "Failed to create Vulkan swapchain.\n\nThe graphics driver could not present "
                   "to the window surface."};
        return false;
    }
    // The scene environment takes the shadow map as an argument, so the shadow map is made first.
    if (!shadowMap.Create(ctx)) {
        failure = {"Shadow Map Error", "Failed to create shadow map depth resources."};
        return false;
    }
    if (!environment.Create(ctx, shadowMap)) {
        failure = {"Scene Environment Error", "Failed to create scene environment descriptor set."};
        return false;
    }
    // The renderer's uniform ring is a set layout of every lit pipeline, so the renderer's
    // command buffers and ring are made before the pipelines that take it.
    if (!renderer.Init(ctx, swapchain)) {
        failure = {"Renderer Initialization Failed",
                   "Failed to initialize renderer command buffers or sync primitives."};
        return false;
    }
    // These two layouts are handed to the terrain, avatar, HUD, skinned and rigged pipelines,
    // which therefore need both the environment and the renderer to exist.
    const VkDescriptorSetLayout env = environment.setLayout;
    const VkDescriptorSetLayout ring = renderer.uniformRing.setLayout;
    // Given the swapchain's formats instead of a render pass, since the pass is read from this
    // object afterwards. A change of these formats would affect everything built on that pass.
    if (!terrain.Create(ctx, swapchain.colorFormat, swapchain.depthFormat,
                        "Shaders/terrain.vert.spv", "Shaders/terrain.frag.spv", env, ring)) {
        failure = PipelineFailure(
            "Failed to create terrain graphics pipeline.\n\nPlease verify that "
            "Shaders/terrain.vert.spv and Shaders/terrain.frag.spv exist and match GPU "
            "capabilities.");
        return false;
    }
    const VkRenderPass pass = terrain.renderPass;
    // Has to wait until here, because framebuffers are made for a particular render pass.
    if (!swapchain.CreateFramebuffers(ctx, pass)) {
        failure = {"Framebuffer Error", "Failed to create swapchain framebuffers."};
        return false;
    }
    if (!sky.Create(ctx, pass, "Shaders/sky.vert.spv", "Shaders/sky.frag.spv")) {
        failure = PipelineFailure("Failed to create sky pipeline (Shaders/sky.vert.spv).");
        return false;
    }
    if (!avatar.Create(ctx, pass, "Shaders/avatar.vert.spv", "Shaders/object.frag.spv", env,
                       ring)) {
        failure = PipelineFailure("Failed to create avatar pipeline (Shaders/avatar.vert.spv).");
        return false;
    }
    // Shares the avatar's vertex shader and differs in its fragment shader.
    if (!hud.Create(ctx, pass, "Shaders/avatar.vert.spv", "Shaders/hud.frag.spv", env, ring)) {
        failure = PipelineFailure("Failed to create HUD pipeline (Shaders/hud.frag.spv).");
        return false;
    }
    if (!skinned.Create(ctx, pass, "Shaders/avatar_skinned.vert.spv", "Shaders/avatar.frag.spv",
                        env, ring)) {
        failure = PipelineFailure(
            "Failed to create skinned avatar pipeline (Shaders/avatar_skinned.vert.spv).");
        return false;
    }
    // Borrows the skinned pipeline's texture set layout, so it must come after it. The shadow
    // pipelines below need the bone layouts of both.
    if (!rigged.Create(ctx, pass, skinned.textureSetLayout, "Shaders/attachment_rigged.vert.spv",
                       "Shaders/object_rigged.frag.spv", env, ring)) {
        failure = PipelineFailure(
            "Failed to create rigged attachment pipeline (Shaders/attachment_rigged.vert.spv).");
        return false;
    }
    // A failure leaves the shadow pass without these pipelines, which it handles itself.
    shadowMap.CreatePipelines(ctx, "Shaders/shadow.vert.spv", "Shaders/shadow.frag.spv",
                              "Shaders/shadow_rigged.vert.spv", rigged.boneSetLayout,
                              "Shaders/shadow_skinned.vert.spv", skinned.boneSetLayout,
                              skinned.textureSetLayout, ring);

    avatar::AvatarMesh meshes;
    avatar::LoadAvatarMeshes(meshes);
    renderer.UploadAvatarMesh(ctx, meshes);
    // The meshes are local to this function, so the joint positions are kept in a member.
    avatarBindPositions = meshes.jointBindPositions;
    renderer.CreateDefaultTextures(ctx, skinned);

    // Each step runs only if the one before succeeded: without the font, the text pipeline is not
    // created. Destroy still calls both, so they must accept being destroyed without having been
    // made.
    nameTagsEnabled = font.Bake(ctx, "UI/Fonts/DejaVuSans.ttf") &&
                      text.Create(ctx, pass, "Shaders/text.vert.spv", "Shaders/text.frag.spv") &&
                      text.BindFontAtlas(ctx, font);
    if (!nameTagsEnabled) std::printf("Name tags disabled (font or text pipeline unavailable).\n");
    gizmoAvailable = gizmo.Create(ctx, pass, "Shaders/gizmo.vert.spv", "Shaders/gizmo.frag.spv");
    if (!gizmoAvailable) std::printf("Edit handles disabled (gizmo pipeline unavailable).\n");
    voiceIndicatorEnabled =
        voiceOrbs.Create(ctx, pass, "Shaders/voiceorb.vert.spv", "Shaders/voiceorb.frag.spv");
    std::printf(voiceIndicatorEnabled
                    ? "Voice indicator enabled (voice orb pipeline available).\n"
                    : "Voice indicator disabled (voice orb pipeline unavailable).\n");
    // Unlike the optional pipelines around it, a missing water pipeline ends startup.
    if (!water.Create(ctx, pass, "Shaders/water.vert.spv", "Shaders/water.frag.spv")) {
        failure = PipelineFailure("Failed to create water pipeline (Shaders/water.vert.spv).");
        return false;
    }
    selectionAvailable = selection.Create(ctx, pass, "Shaders/selection_outline.vert.spv",
                                          "Shaders/selection_outline.frag.spv", ring);
    if (!selectionAvailable) {
        std::printf("[SelectionHighlight] Selection highlight pipeline creation skipped.\n");
    }
    const std::vector<uint8_t> normals = BuildWaterNormalMap();
    // Failure here is not fatal: the water pipeline stays and merely does not receive this
    // texture.
    if (waterNormal.CreateFromRGB8(ctx, normals.data(), kWaterNormalSize, kWaterNormalSize,
                                   "WaterNormal")) {
        water.UpdateTexture(ctx, waterNormal.view, waterNormal.sampler);
    }
    renderer.BuildWaterPlane(ctx, 20.0f, 256.0f);
    // Redirected output is usually buffered in blocks, so the messages above are pushed out now.
    std::fflush(stdout);
    return true;
}

// Blocks until the swapchain exists again or quit is set, unlike a single attempt that returns at
// once. It returns false on quit, with the swapchain already destroyed, and also when the
// framebuffers cannot be made.
bool Graphics::RecreateSwapchain(const std::function<void()>& pump, const std::atomic<bool>& quit) {
    vkDeviceWaitIdle(ctx.device);
    swapchain.Destroy(ctx);
    // Pumping between attempts lets the caller handle window events, without which a minimised
    // window might not be seen to return; the pause keeps the wait from using a whole core.
    const auto rest = [&] {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    ReadDrawableSize(window, width, height);
    // A minimised window can report a zero size, and a swapchain cannot be made with one.
    while (width == 0 || height == 0) {
        if (quit) return false;
        rest();
        ReadDrawableSize(window, width, height);
    }
    while (!swapchain.Create(ctx, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        if (quit) return false;
        // Clears whatever the failed attempt left, then reads the size again, since it may have
        // changed meanwhile.
        swapchain.Destroy(ctx);
        ReadDrawableSize(window, width, height);
        rest();
    }
    return swapchain.CreateFramebuffers(ctx, terrain.renderPass);
}

void Graphics::Destroy(bool writeStats) {
    // The device is null if Vulkan initialisation did not get that far. Otherwise, work still
    // running must finish before the objects it uses are destroyed.
    if (ctx.device != VK_NULL_HANDLE) vkDeviceWaitIdle(ctx.device);
    renderer.Destroy(ctx);
    selection.Destroy(ctx);
    waterNormal.Destroy(ctx);
    voiceOrbs.Destroy(ctx);
    gizmo.Destroy(ctx);
    text.Destroy(ctx);
    font.Destroy(ctx);
    water.Destroy(ctx);
    sky.Destroy(ctx);
    avatar.Destroy(ctx);
    hud.Destroy(ctx);
    skinned.Destroy(ctx);
    rigged.Destroy(ctx);
    terrain.Destroy(ctx);
    environment.Destroy(ctx);
    shadowMap.Destroy(ctx);
    swapchain.Destroy(ctx);
    // The context goes after every object destroyed through it, and the window after the context
    // that was initialised from its handle.
    ctx.Shutdown(writeStats);
    window.Destroy();
    // SDL's own subsystems (its session-bus connection among them) end with the program's use of
    // SDL.
    SDL_Quit();
}

}  // namespace kt::app
