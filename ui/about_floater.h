#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "ui/floater.h"

namespace kt::ui {

// What the session knows about where the user is, for the About text.
struct AboutInfo {
    std::string gridName;   // the login endpoint's address
    std::string loginName;  // first and last name joined by a blank
    std::string regionName;
    uint32_t regionX = 0;  // grid coordinates, in regions (global metres / 256)
    uint32_t regionY = 0;
    float localX = 0.0f;  // the avatar's position in the region, metres
    float localY = 0.0f;
    float localZ = 0.0f;
    std::string simHost;
    uint16_t simPort = 0;
    std::string simVersion;  // as the region reported it, shown as is
};

// What the machine is, each line's text after its label.
struct AboutMachine {
    std::string processor;
    std::string memory;  // "<n> MB" or "unknown"
    std::string osName;
    std::string osVersion;
    // The four graphics lines, each ended by "\n"; empty while no device is known.
    std::string graphicsLines;
    std::string j2cVersion;
    std::string httpLibrary;
};

// The About text: the viewer and its version, where the user is logged in and standing, and the
// machine, one line each, every line ended by "\n".
std::string BuildAboutText(const AboutInfo& info, const AboutMachine& machine);

// The About window: the text above as plain text, rebuilt whenever the window is shown or its
// inputs change, and a Copy button that puts it on the clipboard. Main thread only.
class AboutFloater : public Floater {
public:
    AboutFloater();
    ~AboutFloater() override;

    void SetInfo(const AboutInfo& info);
    void SetPhysicalDevice(VkPhysicalDevice device);
    // The text with this machine's facts, read now.
    std::string BuildText() const;
    void Refresh();

    void OnShow() override;
    void OnLoaded() override;

private:
    class ClickListener : public Rml::EventListener {
    public:
        explicit ClickListener(AboutFloater* owner) : owner_(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        AboutFloater* owner_;
    };

    AboutInfo info;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    ClickListener clickListener{this};
};

}  // namespace kt::ui
