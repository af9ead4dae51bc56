/*
 * Checks the text that describes a graphics device: vendor name, card name, driver version and
 * Vulkan version, one per line. The vendor id decides both the name and how the packed driver
 * version is split. Most tests pass in hand-made properties; the last one uses those of the driver
 * it runs on.
 */
#include "render/device_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

TEST(DeviceDescriptionTest, VendorNames) {
    // Ids without a name are printed in upper-case hexadecimal, padded to at least four digits, so
    // 1 becomes 0x0001 while 0x10005 keeps its five.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x1002, "AMD"},      {0x1010, "ImgTec"}, {0x10DE, "NVIDIA"},         {0x13B5, "ARM"},
        {0x5143, "Qualcomm"}, {0x8086, "Intel"},  {0x10005, "0x10005"},       {0x1AF4, "0x1AF4"},
        {0x1, "0x0001"},      {0, "0x0000"},      {0xFFFFFFFF, "0xFFFFFFFF"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(GraphicsVendorName(id), name) << id;
}

TEST(DeviceDescriptionTest, DriverVersionByVendor) {
    struct Case {
        uint32_t vendor;
        uint32_t version;
        const char* expected;
    };
    // The bit widths depend on the vendor: 0x10DE splits into 10, 8, 8 and 6 bits, 0x8086 into 18
    // and 14, and the others into 10, 10 and 12. All bits set shows the largest value of each
    // part. In the last layout the major part takes the top ten bits whole, so it reaches 1023.
    const Case cases[] = {
        {0x10DE, 518u << 22 | 192u << 14, "518.192.0.0"},
        {0x10DE, 535u << 22 | 113u << 14 | 1u << 6 | 5u, "535.113.1.5"},
        {0x10DE, 0xFFFFFFFF, "1023.255.255.63"},
        {0x8086, 102u << 14 | 245u, "102.245"},
        {0x8086, 0xFFFFFFFF, "262143.16383"},
        {0x1002, VK_MAKE_API_VERSION(0, 2, 0, 279), "2.0.279"},
        {0x10005, VK_MAKE_API_VERSION(0, 0, 0, 1), "0.0.1"},
        {0x1234, 0xFFFFFFFF, "1023.1023.4095"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphicsDriverVersionText(c.vendor, c.version), c.expected) << c.vendor;
}

TEST(DeviceDescriptionTest, FourLinesFromProperties) {
    VkPhysicalDeviceProperties p{};
    p.vendorID = 0x10DE;
    p.driverVersion = 518u << 22 | 192u << 14;
    p.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 277);
    // The angle brackets and the ampersand must come out unchanged, without escaping.
    std::strcpy(p.deviceName, "GeForce <RTX> & Co");
    EXPECT_EQ(DescribeGraphicsDevice(p),
              "Graphics Card Vendor: NVIDIA\n"
              "Graphics Card: GeForce <RTX> & Co\n"
              "Graphics Driver Version: 518.192.0.0\n"
              "Vulkan Version: 1.3.277\n");
}

TEST(DeviceDescriptionTest, UnterminatedNameIsCutAtItsField) {
    VkPhysicalDeviceProperties p{};
    p.vendorID = 0x9999;
    // Fills the whole array and leaves no terminating zero, so the length must be bounded by the
    // field. The line feed searched for below proves that the name stops there.
    std::memset(p.deviceName, 'N', sizeof(p.deviceName));
    const std::string text = DescribeGraphicsDevice(p);
    EXPECT_NE(text.find("Graphics Card: " + std::string(sizeof(p.deviceName), 'N') + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("Graphics Card Vendor: 0x9999\n"), std::string::npos);
    // The properties are zeroed and the vendor is unknown, so the three-part layout applies.
    EXPECT_NE(text.find("Graphics Driver Version: 0.0.0\n"), std::string::npos);
}

// The software driver the tests run on reports the Mesa vendor id, which has no name in the table.
using DeviceDescriptionGpuTest = testing::GpuTest;

TEST_F(DeviceDescriptionGpuTest, SoftwareDriverVendorInHexadecimal) {
    ASSERT_TRUE(ready);
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(ctx.physicalDevice, &p);
    const std::string text = DescribeGraphicsDevice(p);
    EXPECT_NE(text.find("Graphics Card Vendor: 0x10005\n"), std::string::npos) << text;
    // Only the start of the name and the major version are compared, as the rest varies between
    // driver builds.
    EXPECT_NE(text.find("Graphics Card: llvmpipe"), std::string::npos) << text;
    EXPECT_NE(text.find("Vulkan Version: 1."), std::string::npos) << text;
}

}  // namespace
}  // namespace kt::render
