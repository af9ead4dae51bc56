/*
 * Composes a plain-text report on the viewer, the session and the machine, shows it in a floater
 * and copies it to the clipboard on a click. The setters store session facts and the graphics
 * device, then refresh; loading and showing refresh too. Display and clipboard share one text
 * builder, which reads the stored state and queries the machine anew on each call.
 */
#include "ui/about_floater.h"

#include <SDL.h>
#include <openjpeg.h>

#include <charconv>
#include <cstdio>

#include "core/system_info.h"
#include "render/device_description.h"

namespace kt::ui {

namespace {

constexpr const char* kVersion = "0.1.5";

// One decimal, independent of the locale.
std::string OneDecimal(double value) {
    char buf[64];
    // to_chars writes no terminating zero, so the string's end comes from result.ptr.
    const auto result = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 1);
    return std::string(buf, result.ptr);
}

}  // namespace

std::string BuildAboutText(const AboutInfo& info, const AboutMachine& machine) {
    std::string text = std::string("RodarEzaded ") + kVersion + "\n";
    text += "The first independent viewer for KeltoGrid.\n\n";
    if (!info.gridName.empty()) text += "Grid: " + info.gridName + "\n";
    if (!info.loginName.empty()) text += "Logged in as: " + info.loginName + "\n";
    if (!info.regionName.empty()) {
        // Region indices become global coordinates in steps of 256: index 1000 with local 128.5
        // gives 256128.5. Converting to double before multiplying keeps the product out of integer
        // arithmetic.
        const double x = static_cast<double>(info.regionX) * 256.0 + info.localX;
        const double y = static_cast<double>(info.regionY) * 256.0 + info.localY;
        text += "You are at " + OneDecimal(x) + ", " + OneDecimal(y) + ", " +
                OneDecimal(info.localZ) + " in " + info.regionName + " (" +
                std::to_string(info.regionX) + ", " + std::to_string(info.regionY) + ")\n";
        // Nested under the region name, so a host without a named region is not printed.
        if (!info.simHost.empty())
            text += "located at " + info.simHost + ":" + std::to_string(info.simPort) + "\n";
    }
    if (!info.simVersion.empty()) text += info.simVersion + "\n";
    text += "\n";
    text += "CPU: " + machine.processor + "\n";
    text += "Memory: " + machine.memory + "\n";
    text += "OS: " + machine.osName + "\n";
    text += "OS Version: " + machine.osVersion + "\n";
    // The graphics text must bring its own final line break, unlike the other machine fields; the
    // break added after it makes the blank line.
    text += machine.graphicsLines.empty() ? std::string("Graphics: device not yet initialised\n")
                                          : machine.graphicsLines;
    text += "\n";
    text += "J2C Decoder Version: OpenJPEG " + machine.j2cVersion + "\n";
    text += "HTTP: " + machine.httpLibrary + "\n";
    text += "UI: Rml (built in)\n";
    return text;
}

AboutFloater::AboutFloater() : Floater("about", "UI/about.rml") {}

AboutFloater::~AboutFloater() {
    // The click listener is a member: it leaves the button before it is gone.
    if (Rml::ElementDocument* doc = GetDocument()) {
        // Event name, listener and capture flag repeat those given in OnLoaded, so that this
        // removes that same registration.
        if (Rml::Element* copy = doc->GetElementById("about-copy"))
            copy->RemoveEventListener("click", &clickListener, false);
    }
}

void AboutFloater::SetInfo(const AboutInfo& newInfo) {
    info = newInfo;
    Refresh();
}

void AboutFloater::SetPhysicalDevice(VkPhysicalDevice device) {
    physicalDevice = device;
    Refresh();
}

std::string AboutFloater::BuildText() const {
    AboutMachine machine;
    machine.processor = GetProcessorName();
    machine.memory = GetTotalMemoryText();
    machine.osName = GetPlatformName();
    machine.osVersion = GetOsVersionString();
    // With a null device graphicsLines stays empty, and BuildAboutText prints its placeholder
    // instead.
    if (physicalDevice != VK_NULL_HANDLE) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(physicalDevice, &properties);
        machine.graphicsLines = render::DescribeGraphicsDevice(properties);
    }
    machine.j2cVersion = opj_version();
    machine.httpLibrary = GetHttpLibraryText();
    return BuildAboutText(info, machine);
}

// Without a document this does nothing; the stored values wait for a later refresh.
void AboutFloater::Refresh() {
    Rml::ElementDocument* doc = GetDocument();
    Rml::Element* text = doc ? doc->GetElementById("about-text") : nullptr;
    // Region, grid and simulator texts come from the network: they go in as text, never markup.
    if (text) text->SetInnerText(BuildText());
}

void AboutFloater::OnShow() { Refresh(); }

void AboutFloater::OnLoaded() {
    SetPosition(260, 160);
    SetSize(520, 420);
    if (Rml::Element* copy = GetDocument()->GetElementById("about-copy"))
        copy->AddEventListener("click", &clickListener, false);
    // Shows what the setters stored before the document existed.
    Refresh();
}

void AboutFloater::ClickListener::ProcessEvent(Rml::Event& event) {
    // The current element is the one the listener is attached to, so a click on a child of the
    // button still passes the id check.
    Rml::Element* current = event.GetCurrentElement();
    if (!owner_ || !current || current->GetId() != "about-copy") return;
    const std::string text = owner_->BuildText();
    // SDL returns 0 on success; a failure is only logged, and the event is stopped either way.
    if (SDL_SetClipboardText(text.c_str()) != 0)
        std::printf("AboutFloater: clipboard copy failed: %s\n", SDL_GetError());
    event.StopPropagation();
}

}  // namespace kt::ui
