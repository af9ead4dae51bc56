/*
 * Turns the raw numbers of a Vulkan device's properties into readable lines. The vendor id picks
 * both the maker's name and the way the driver version is unpacked, since the packing differs by
 * vendor, and the version texts are all joined by one dotted-number helper.
 */
#include "render/device_description.h"

#include <cstdio>
#include <cstring>

namespace kt::render {

namespace {

constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr uint32_t kVendorIntel = 0x8086;

struct VendorName {
    uint32_t id;
    const char* name;
};

constexpr VendorName kVendors[] = {
    {0x1002, "AMD"}, {0x1010, "ImgTec"},   {kVendorNvidia, "NVIDIA"},
    {0x13B5, "ARM"}, {0x5143, "Qualcomm"}, {kVendorIntel, "Intel"},
};

// The separator goes in only once there is text, and to_string gives at least one digit, so a
// leading 0 still gets its dot: {0, 5} gives "0.5".
std::string Dotted(std::initializer_list<uint32_t> parts) {
    std::string out;
    for (uint32_t part : parts) {
        if (!out.empty()) out += '.';
        out += std::to_string(part);
    }
    return out;
}

}  // namespace

std::string GraphicsVendorName(uint32_t vendorId) {
    for (const VendorName& v : kVendors)
        if (v.id == vendorId) return v.name;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%04X", vendorId);
    return buf;
}

std::string GraphicsDriverVersionText(uint32_t vendorId, uint32_t v) {
    // Example for the Intel split below: 1656895 is 101 * 16384 + 2111 and gives "101.2111".
    if (vendorId == kVendorNvidia)
        return Dotted({v >> 22, (v >> 14) & 0xFF, (v >> 6) & 0xFF, v & 0x3F});
    if (vendorId == kVendorIntel) return Dotted({v >> 14, v & 0x3FFF});
    return VulkanVersionText(v);
}

// Example: 0x00403000 gives 1, 3 and 0, so "1.3.0".
std::string VulkanVersionText(uint32_t a) {
    return Dotted({a >> 22, (a >> 12) & 0x3FF, a & 0xFFF});
}

std::string DescribeGraphicsDevice(const VkPhysicalDeviceProperties& properties) {
    // The name comes from the driver; it is read only up to the end of its fixed-size field.
    const size_t nameLength = strnlen(properties.deviceName, sizeof(properties.deviceName));
    std::string out;
    out += "Graphics Card Vendor: " + GraphicsVendorName(properties.vendorID) + "\n";
    out += "Graphics Card: " + std::string(properties.deviceName, nameLength) + "\n";
    out += "Graphics Driver Version: " +
           GraphicsDriverVersionText(properties.vendorID, properties.driverVersion) + "\n";
    out += "Vulkan Version: " + VulkanVersionText(properties.apiVersion) + "\n";
    return out;
}

}  // namespace kt::render
