#pragma once

// Web media on the faces of nearby prims: while media is switched on, at most the four nearest
// media faces in view each have a browser-backed surface, whose texture set the object path of
// scene assembly draws the face with, and the heads-up display's media bar sits over the face
// the user last clicked. Main thread only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

#include "core/uuid.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::app {

struct SceneAssemblyContext;
struct FrameLists;

// The last left click that reached a prim media surface.
struct MoapClick {
    Uuid objectId;  // full id (teleports reuse local ids)
    uint32_t localId = 0;
    int32_t face = 0;
    glm::vec3 hitPoint{0.0f};  // world metres
};

struct PrimMediaState {
    PrimMediaState();
    ~PrimMediaState();

    // The set a face shows its surface with; null when it has none or no frame yet.
    VkDescriptorSet FaceSet(const Uuid& objectId, int32_t face) const;
    // Closes every surface and frees its set; the device must be idle first.
    void CloseAll(render::VulkanContext* vk);
    size_t SurfaceCount() const;

    struct Surfaces;
    std::unique_ptr<Surfaces> surfaces;
};

// Opens, updates and closes the surfaces for this frame's media candidates and places the
// media bar; with media off, closes every surface.
void UpdatePrimMedia(SceneAssemblyContext& ctx, FrameLists& lists);

}  // namespace kt::app
