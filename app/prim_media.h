#pragma once

// Web media on the faces of nearby prims: while media is switched on, at most the four nearest
// media faces in view each have a browser-backed surface, whose texture set the object path of
// scene assembly draws the face with, and the heads-up display's media bar sits over the face
// the user last clicked. Surfaces are keyed by the object's full id and the face: a teleport
// reuses local ids. Main thread only.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/uuid.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::media {
class MediaSurface;
}

namespace kt::app {

struct SceneAssemblyContext;
struct FrameLists;

// The last left click that reached a prim media surface.
struct MoapClick {
    Uuid objectId;  // full id
    uint32_t localId = 0;
    int32_t face = 0;
    glm::vec3 hitPoint{0.0f};  // world metres
};

// At most this many prim media surfaces are open at a time.
inline constexpr size_t kMaxPrimMediaSurfaces = 4;

struct PrimMediaState {
    using FaceKey = std::pair<Uuid, int32_t>;
    struct Record {
        std::unique_ptr<media::MediaSurface> surface;
        VkDescriptorSet textureSet = VK_NULL_HANDLE;  // all 11 bindings show the surface
        std::string url;                              // what it was opened with
    };

    PrimMediaState();
    ~PrimMediaState();

    // The set a face shows its surface with; null when it has none or no frame yet.
    VkDescriptorSet FaceSet(const Uuid& objectId, int32_t face) const;
    // Closes every surface (shutdown: the device is idle, the sets go with their pool).
    void CloseAll(render::VulkanContext* vk);

    std::map<FaceKey, Record> surfaces;
    // Opens that failed, by face and URL: not tried again until media is switched off and on.
    std::set<std::pair<FaceKey, std::string>> failedOpens;
    // Makes a closed surface (tests give it their clock); empty: a default one.
    std::function<std::unique_ptr<media::MediaSurface>()> makeSurface;
};

// Opens, updates and closes the surfaces for this frame's media candidates and places the
// media bar; with media off, closes every surface. Surfaces are closed and their sets freed
// after one device wait.
void UpdatePrimMedia(SceneAssemblyContext& ctx, FrameLists& lists);

// Where the media bar's top-left corner goes for a clicked point already in clip space, or
// false when the point is behind the camera.
bool MediaBarPosition(const glm::vec4& clip, uint32_t width, uint32_t height, int& left, int& top);

}  // namespace kt::app
