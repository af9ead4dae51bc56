/*
 * Draws a frame holding nothing but the interface by handing the world renderer empty lists and
 * null pointers for the scene. When drawing fails, the swapchain is rebuilt instead, and the frame
 * appears only on the next call.
 */
#include "app/interface_frame.h"

#include <vector>

#include "app/graphics.h"
#include "render/draw_items.h"
#include "ui/ui_manager.h"
#include "world/camera.h"

namespace kt::app {

bool DrawInterfaceFrame(Graphics& g, ui::UiManager& ui, std::atomic<bool>& quit,
                        const std::function<void(int, int)>& onResize) {
    // Static, so the empty lists are built once and not on every frame.
    static const std::vector<render::AvatarDrawItem> noAvatars;
    static const std::vector<render::MeshDrawItem> noMeshes;
    static const std::vector<render::RiggedDrawItem> noRigged;
    static const std::vector<render::GizmoDrawItem> noGizmo;
    static const std::vector<render::TerrainDrawItem> noTerrain;
    const Camera camera;
    const render::UiDrawCallback drawUi = [&ui](VkCommandBuffer cmd, VkExtent2D extent) {
        ui.Render(cmd, extent.width, extent.height);
    };
    const bool drawn =
        g.renderer.DrawFrame(g.ctx, g.swapchain, g.terrain, g.avatar, g.skinned, camera, noAvatars,
                             noMeshes, nullptr, 0.0f, drawUi, nullptr, noRigged, nullptr, nullptr,
                             nullptr, glm::vec3(0.0f, 0.0f, 1.0f), nullptr, noMeshes, noMeshes,
                             nullptr, VkRect2D{}, nullptr, nullptr, noGizmo, nullptr, noTerrain);
    if (drawn) return true;
    const bool rebuilt = g.RecreateSwapchain([&] { g.window.PumpUiEvents(quit, ui); }, quit);
    // Reports true unless `quit` is set, so the caller's loop carries on.
    if (!rebuilt) return !quit;
    // The size is read after the rebuild, and the interface gets it before `onResize` runs, so the
    // callback finds both in step.
    ui.SetDimensions(g.width, g.height);
    if (onResize) onResize(g.width, g.height);
    return true;
}

}  // namespace kt::app
