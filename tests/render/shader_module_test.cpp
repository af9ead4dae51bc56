/*
 * Checks the path from a shader file to a Vulkan module: the byte test that recognises SPIR-V, the
 * loader's refusal of bad or missing files, and a successful load on a device. A refused file
 * gives a null handle and one printed line naming its path. The refusal tests can therefore pass a
 * null device, while the last test uses the GPU fixture and compiled shaders found relative to the
 * working directory.
 */
#include "render/shader_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

// Pointers do not convert to char, so the braces pick the iterator-range constructor, which
// converts byte by byte.
std::vector<char> Bytes(std::initializer_list<uint8_t> b) { return {b.begin(), b.end()}; }

TEST(ShaderModuleCheck, OnlyWholeWordsWithTheMagicPass) {
    struct Case {
        const char* what;
        std::vector<char> code;
        bool ok;
    };
    // The SPIR-V magic 0x07230203 is 03 02 23 07 in little-endian order. Magic alone passes, so a
    // pass says nothing about the rest of the header.
    const Case cases[] = {
        {"empty", {}, false},
        {"magic alone", Bytes({0x03, 0x02, 0x23, 0x07}), true},
        {"magic and a word", Bytes({0x03, 0x02, 0x23, 0x07, 0, 0, 1, 0}), true},
        {"not a whole word", Bytes({0x03, 0x02, 0x23, 0x07, 0}), false},
        {"byte-swapped magic", Bytes({0x07, 0x23, 0x02, 0x03}), false},
        {"text", Bytes({'#', 'v', 'e', 'r'}), false},
        {"three bytes", Bytes({0x03, 0x02, 0x23}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(LooksLikeSpirv(c.code), c.ok) << c.what;
}

// Files that cannot be SPIR-V are refused before the device is touched, so no device is needed.
TEST(ShaderModuleLoad, BadFilesAreRefusedWithTheirPath) {
    const auto dir = std::filesystem::temp_directory_path() / "kt_shader_module_test";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<char> content;
        const char* line;
    };
    // odd.spv has the right magic but six bytes, so its length must refuse it; text.spv has a
    // whole word, so its magic must.
    const Case cases[] = {
        {"empty.spv", {}, "ShaderModule: %s is not a SPIR-V module\n"},
        {"odd.spv", Bytes({0x03, 0x02, 0x23, 0x07, 1, 2}),
         "ShaderModule: %s is not a SPIR-V module\n"},
        {"text.spv", Bytes({'v', 'o', 'i', 'd'}), "ShaderModule: %s is not a SPIR-V module\n"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(path, std::ios::binary)
            .write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        char line[512];
        std::snprintf(line, sizeof line, c.line, path.c_str());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(LoadShaderModule(VK_NULL_HANDLE, path), VK_NULL_HANDLE) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    }
    const std::string missing = (dir / "missing.spv").string();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadShaderModule(VK_NULL_HANDLE, missing), VK_NULL_HANDLE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open " + missing + "\n");
    std::filesystem::remove_all(dir);
}

using ShaderModuleDevice = testing::GpuTest;

TEST_F(ShaderModuleDevice, CompiledShadersLoad) {
    ASSERT_TRUE(ready);
    for (const char* path : {"Shaders/fill.vert.spv", "Shaders/fill.frag.spv"}) {
        VkShaderModule module = LoadShaderModule(ctx.device, path);
        EXPECT_NE(module, VK_NULL_HANDLE) << path;
        // The caller owns the module. EXPECT_NE does not stop the test, hence the check for null.
        if (module != VK_NULL_HANDLE) vkDestroyShaderModule(ctx.device, module, nullptr);
    }
}

}  // namespace
}  // namespace kt::render
