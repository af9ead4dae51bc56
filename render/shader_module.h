#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt::render {

// Reads a SPIR-V file and makes a shader module of it; VK_NULL_HANDLE on failure, with a
// "ShaderModule: " line. A file that cannot be SPIR-V is refused before it reaches the driver.
// The caller destroys the module once its pipelines exist.
VkShaderModule LoadShaderModule(VkDevice device, const std::string& path);

// True when `code` can be a SPIR-V module: not empty, a whole number of 32-bit words, starting
// with the SPIR-V magic number in this machine's byte order.
bool LooksLikeSpirv(const std::vector<char>& code);

// The two stages of one pipeline, destroyed when its creation is over whatever the outcome.
// With a `prefix`, a pipeline reports a stage it cannot load in one line of its own naming both
// paths ("<prefix> Failed to load shader modules: <vert> or <frag>"); a missing file is looked
// for first so that the loader does not log it as well.
struct ShaderPair {
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule vert = VK_NULL_HANDLE;
    VkShaderModule frag = VK_NULL_HANDLE;

    ShaderPair(VkDevice d, const std::string& vertPath, const std::string& fragPath,
               const char* prefix = nullptr);
    ShaderPair(const ShaderPair&) = delete;
    ShaderPair& operator=(const ShaderPair&) = delete;
    ~ShaderPair();
    bool Ok() const { return vert && frag; }
};

}  // namespace kt::render
