/*
 * Wraps the Vulkan calls that lead from a set layout and a pool to an allocated set, and then
 * point its bindings at images and buffers. The layout and the pool come first, AllocateSet needs
 * both, and the write functions need the set. Image writes also report a change of the shadow
 * casters' inputs; WriteBuffer does not. Nothing is stored here, so the caller keeps each handle.
 */
#include "render/descriptor_sets.h"

#include "render/shadow_casters.h"

namespace kt::render {

VkDescriptorSetLayout CreateSetLayout(VkDevice device,
                                      const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    return layout;
}

// Binding numbers follow the loop index, which is also how WriteImages numbers them: a count of 11
// gives bindings 0 to 10.
VkDescriptorSetLayout CreateTextureSetLayout(VkDevice device, uint32_t count) {
    std::vector<VkDescriptorSetLayoutBinding> bindings(count);
    for (uint32_t i = 0; i < count; ++i) {
        bindings[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                       VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    }
    return CreateSetLayout(device, bindings);
}

VkDescriptorPool CreatePool(VkDevice device, uint32_t maxSets,
                            const std::vector<VkDescriptorPoolSize>& sizes,
                            VkDescriptorPoolCreateFlags flags) {
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.flags = flags;
    info.maxSets = maxSets;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pool;
}

// An exhausted pool also ends in VK_NULL_HANDLE, so the maxSets and sizes given to CreatePool must
// cover the sets to be taken from it.
VkDescriptorSet AllocateSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(device, &info, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

// The descriptor records the shader-read-only layout, so the image must be in that layout when a
// draw samples it. A set whose layout came from CreateSetLayout must not be rewritten while
// pending GPU work uses it.
void WriteImage(VkDevice device, VkDescriptorSet set, uint32_t binding, VkSampler sampler,
                VkImageView view) {
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    NoteShadowInputsChanged();
}

void WriteImages(VkDevice device, VkDescriptorSet set,
                 std::span<const std::pair<VkImageView, VkSampler>> images) {
    // Both arrays get their full size before the loop because each write keeps a pointer into
    // infos, and growing it would leave earlier pointers dangling.
    std::vector<VkDescriptorImageInfo> infos(images.size());
    std::vector<VkWriteDescriptorSet> writes(images.size());
    for (uint32_t i = 0; i < images.size(); ++i) {
        // The pair holds the view first while VkDescriptorImageInfo starts with the sampler, hence
        // second before first.
        infos[i] = {images[i].second, images[i].first, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    NoteShadowInputsChanged();
}

// The type must match what the layout gives this binding, and range counts bytes from offset, or
// is VK_WHOLE_SIZE for the rest of the buffer.
void WriteBuffer(VkDevice device, VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                 VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range) {
    VkDescriptorBufferInfo info{buffer, offset, range};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = type;
    write.pBufferInfo = &info;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

}  // namespace kt::render
