#pragma once
// The Vulkan back end through which the document library draws the whole interface: compiled
// geometry in host-visible buffers, textures from files, from the library and injected by name,
// scissoring and transforms, drawn inside the main render pass after the 3-D scene.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "render/buffer.h"
#include "rml/render_interface.h"

namespace kt::render {
struct VulkanContext;
struct GpuAllocation;
}  // namespace kt::render

namespace kt::ui {

struct UiGeometry {
    render::Buffer vertices;
    render::Buffer indices;
    uint32_t indexCount = 0;
};

struct UiTexture {
    VkImage image = VK_NULL_HANDLE;
    render::GpuAllocation* allocation = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

struct PendingRelease {
    std::unique_ptr<UiGeometry> geometry;
    std::unique_ptr<UiTexture> texture;
    uint64_t frame = 0;
};

struct ScissorRect {
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
};

// The frame's scissor for a region of the library: the part of [left, right) x [top, bottom)
// inside the frame, zero-sized when empty (Vulkan refuses negative offsets).
ScissorRect ClampScissor(int left, int top, int right, int bottom, uint32_t frameWidth,
                         uint32_t frameHeight);

class RmlRenderInterface : public Rml::RenderInterface {
public:
    // Transform slots in the ring, and the draws one frame may make: the ring is reused without
    // fences, so a frame stays within half of it while the previous frame may still be read.
    static constexpr uint32_t kTransformSlots = 4096;
    static constexpr uint32_t kMaxDrawsPerFrame = kTransformSlots / 2;
    static constexpr uint32_t kMaxTextures = 512;

    RmlRenderInterface();
    ~RmlRenderInterface() override;
    RmlRenderInterface(const RmlRenderInterface&) = delete;
    RmlRenderInterface& operator=(const RmlRenderInterface&) = delete;

    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dimensions, const std::string& source) override;
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source,
                                       Rml::Vector2i dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    bool Initialize(render::VulkanContext& context, VkRenderPass renderPass);
    void BeginFrame(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height);
    // Makes tightly packed 8-bit sRGB RGBA rows (width x height x 4 bytes) available to
    // documents as "inject://" + name. A name already injected keeps its old texture when the
    // new one cannot be made.
    void InjectTexture(const std::string& name, std::span<const uint8_t> pixels, int width,
                       int height);
    void Shutdown(render::VulkanContext& context);

    // Read-only views for the owner and its checks.
    std::size_t GeometryCount() const { return geometries_.size(); }
    std::size_t TextureCount() const { return textures_.size(); }
    std::size_t PendingReleaseCount() const { return pending_.size(); }
    uint64_t FrameCounter() const { return frameCounter_; }
    uint32_t DrawsThisFrame() const { return drawsThisFrame_; }
    bool HasInjected(const std::string& name) const { return injected_.count(name) != 0; }

private:
    bool CreateLayouts(render::VulkanContext& context);
    bool CreatePipeline(render::VulkanContext& context, VkRenderPass renderPass);
    Rml::TextureHandle CreateUiTexture(render::VulkanContext& context,
                                       std::span<const uint8_t> pixels, int width, int height,
                                       bool srgb);
    void DestroyUiTexture(UiTexture* texture);
    void DestroyGeometry(UiGeometry* geometry);
    void ApplyScissor();

    render::VulkanContext* context_ = nullptr;
    VkCommandBuffer commandBuffer_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout transformLayout_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout textureLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    render::Buffer transformRing_;
    VkDescriptorSet transformSet_ = VK_NULL_HANDLE;
    uint32_t slotStride_ = 0;
    uint32_t uploadCounter_ = 0;
    UiTexture defaultTexture_;
    glm::mat4 projection_{1.0f};
    glm::mat4 transform_{1.0f};
    ScissorRect fullScissor_;
    ScissorRect customScissor_;
    bool scissorEnabled_ = false;
    uint64_t nextGeometry_ = 1;
    uint64_t nextTexture_ = 1;
    std::map<uint64_t, std::unique_ptr<UiGeometry>> geometries_;
    std::map<uint64_t, std::unique_ptr<UiTexture>> textures_;
    std::map<std::string, uint64_t> injected_;
    std::map<std::string, std::pair<int32_t, int32_t>> injectedSizes_;
    std::vector<PendingRelease> pending_;
    uint64_t frameCounter_ = 0;
    uint32_t frameWidth_ = 0;
    uint32_t frameHeight_ = 0;
    uint32_t drawsThisFrame_ = 0;
    bool skipLogged_ = false;
};

}  // namespace kt::ui
