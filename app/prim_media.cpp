#include "app/prim_media.h"

#include "app/scene_assembly.h"

namespace kt::app {

struct PrimMediaState::Surfaces {};

PrimMediaState::PrimMediaState() : surfaces(std::make_unique<Surfaces>()) {}
PrimMediaState::~PrimMediaState() = default;

VkDescriptorSet PrimMediaState::FaceSet(const Uuid&, int32_t) const { return VK_NULL_HANDLE; }
void PrimMediaState::CloseAll(render::VulkanContext*) {}
size_t PrimMediaState::SurfaceCount() const { return 0; }

void UpdatePrimMedia(SceneAssemblyContext&, FrameLists&) {}

}  // namespace kt::app
