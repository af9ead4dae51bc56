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

}  // namespace kt::render
