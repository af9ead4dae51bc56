/*
 * Turns SPIR-V files into Vulkan shader modules. LoadShaderModule reads the whole file, has
 * LooksLikeSpirv check it and only then calls the driver; a failed step prints a line and returns
 * a null handle. ShaderPair does this for two stages and owns both modules, so it has to outlive
 * the pipeline creation that uses them, and callers need to test Ok() first.
 */
#include "render/shader_module.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kt::render {

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;

bool IsFile(const std::string& path) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

bool LooksLikeSpirv(const std::vector<char>& code) {
    // Also guarantees the four bytes that the copy below reads.
    if (code.empty() || code.size() % 4 != 0) return false;
    uint32_t magic = 0;
    // Copied rather than cast, since a char buffer promises no alignment for a 32-bit read.
    std::memcpy(&magic, code.data(), 4);
    return magic == kSpirvMagic;
}

VkShaderModule LoadShaderModule(VkDevice device, const std::string& path) {
    // Opened at the end so that tellg gives the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        std::printf("ShaderModule: failed to open %s\n", path.c_str());
        return VK_NULL_HANDLE;
    }
    const std::streamoff size = file.tellg();
    std::vector<char> code(size > 0 ? static_cast<size_t>(size) : 0);
    file.seekg(0);
    // tellg returns -1 on failure. An empty file passes here with a zero-byte read and is refused
    // by the SPIR-V check.
    if (size < 0 || !file.read(code.data(), static_cast<std::streamsize>(code.size()))) {
        std::printf("ShaderModule: failed to read %s\n", path.c_str());
        return VK_NULL_HANDLE;
    }
    if (!LooksLikeSpirv(code)) {
        std::printf("ShaderModule: %s is not a SPIR-V module\n", path.c_str());
        return VK_NULL_HANDLE;
    }

    // The driver reads the code as 32-bit words: hand it a word-aligned copy.
    std::vector<uint32_t> words(code.size() / 4);
    std::memcpy(words.data(), code.data(), code.size());
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Counted in bytes although pCode points to words: 8 words give 32.
    info.codeSize = code.size();
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
        std::printf("ShaderModule: vkCreateShaderModule failed for %s\n", path.c_str());
        return VK_NULL_HANDLE;
    }
    return module;
}

ShaderPair::ShaderPair(VkDevice d, const std::string& vertPath, const std::string& fragPath,
                       const char* prefix)
    : device(d) {
    // Without a prefix both loads run and report for themselves. With one, a single missing file
    // skips both, leaving the handles null so that Ok() fails.
    if (!prefix || (IsFile(vertPath) && IsFile(fragPath))) {
        vert = LoadShaderModule(d, vertPath);
        frag = LoadShaderModule(d, fragPath);
    }
    // A file that exists but fails to load has already printed the loader's line; this one follows
    // it.
    if (prefix && !Ok()) {
        std::printf("%s Failed to load shader modules: %s or %s\n", prefix, vertPath.c_str(),
                    fragPath.c_str());
    }
}

ShaderPair::~ShaderPair() {
    // Each handle is tested alone because one stage may have loaded without the other.
    if (vert) vkDestroyShaderModule(device, vert, nullptr);
    if (frag) vkDestroyShaderModule(device, frag, nullptr);
}

}  // namespace kt::render
