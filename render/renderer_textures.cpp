// The default textures and the texture sets, which come from the skinned pipeline's pool.

#include <cstdio>

#include "render/renderer.h"
#include "render/vulkan_context.h"

namespace kt::render {

namespace {

// Fills each binding slot with one view and sampler pair, so a caller can start from a complete
// set and replace just the slots that should differ.
TextureBindings SameTextureEverywhere(const Texture& texture) {
    TextureBindings bindings;
    bindings.fill({texture.view, texture.sampler});
    return bindings;
}

bool CreateColour(VulkanContext& ctx, Texture& texture, const char* name, uint8_t r, uint8_t g,
                  uint8_t b) {
    // With a size of 1 x 1 these three bytes are the whole image.
    const uint8_t rgb[3] = {r, g, b};
    return texture.CreateFromRGB8(ctx, rgb, 1, 1, name);
}

}  // namespace

// A set from here has to go back through FreeTextureDescriptorSet with the same pipeline, since
// Vulkan frees a set only to the pool it was allocated from.
VkDescriptorSet Renderer::AllocateTextureDescriptorSet(VulkanContext& ctx,
                                                       SkinnedAvatarPipeline& skinned,
                                                       const TextureBindings& bindings) {
    return skinned.AllocateTextureDescriptorSet(ctx, bindings);
}

void Renderer::FreeTextureDescriptorSet(VulkanContext& ctx, SkinnedAvatarPipeline& skinned,
                                        VkDescriptorSet set) {
    skinned.FreeTextureDescriptorSet(ctx, set);
}

bool Renderer::CreateDefaultTextures(VulkanContext& ctx, SkinnedAvatarPipeline& skinned) {
    // The chain stops at the first texture that fails: later ones are not tried and no set is
    // allocated, while those already made stay in their members.
    if (!CreateColour(ctx, defaultAvatarHead, "DefaultAvatarHead", 225, 190, 165) ||
        !CreateColour(ctx, defaultAvatarUpper, "DefaultAvatarUpper", 215, 180, 155) ||
        !CreateColour(ctx, defaultAvatarLower, "DefaultAvatarLower", 200, 165, 145) ||
        !CreateColour(ctx, defaultAvatarHair, "DefaultAvatarHair", 90, 65, 50)) {
        std::printf("Renderer: failed to create default avatar textures\n");
        return false;
    }
    // Eyes and the other baked regions show the head colour.
    TextureBindings avatar = SameTextureEverywhere(defaultAvatarHead);
    // Slots 1 to 3 get their own colours; slot 0 and the slots after 3 keep the head texture.
    avatar[1] = {defaultAvatarUpper.view, defaultAvatarUpper.sampler};
    avatar[2] = {defaultAvatarLower.view, defaultAvatarLower.sampler};
    avatar[3] = {defaultAvatarHair.view, defaultAvatarHair.sampler};
    // A null set is not tested here but in the final return, so the neutral texture and set are
    // still made after a failed avatar allocation.
    defaultAvatarSet = AllocateTextureDescriptorSet(ctx, skinned, avatar);

    // White leaves a colour unchanged when multiplied with it.
    if (!CreateColour(ctx, defaultNeutral, "DefaultNeutral", 255, 255, 255)) {
        std::printf("Renderer: failed to create default neutral texture\n");
        return false;
    }
    defaultNeutralSet =
        AllocateTextureDescriptorSet(ctx, skinned, SameTextureEverywhere(defaultNeutral));
    return defaultAvatarSet != VK_NULL_HANDLE && defaultNeutralSet != VK_NULL_HANDLE;
}

}  // namespace kt::render
