#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace kt::render {

// The graphics card's maker by PCI vendor id ("AMD", "NVIDIA", "Intel", ...); an id the table does
// not know as "0x%04X" (lavapipe's 0x10005 keeps all its digits).
std::string GraphicsVendorName(uint32_t vendorId);

// The driver version as its vendor packs it: NVIDIA in four parts (10.8.8.6 bits), Intel in two
// (18.14 bits), every other vendor in Vulkan's three-part form.
std::string GraphicsDriverVersionText(uint32_t vendorId, uint32_t driverVersion);

// A Vulkan version as major.minor.patch.
std::string VulkanVersionText(uint32_t apiVersion);

// The About window's four device lines, each ended by "\n": "Graphics Card Vendor: ",
// "Graphics Card: ", "Graphics Driver Version: " and "Vulkan Version: ".
std::string DescribeGraphicsDevice(const VkPhysicalDeviceProperties& properties);

}  // namespace kt::render
