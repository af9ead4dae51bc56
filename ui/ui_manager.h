#pragma once
// The one owner of the document library: its clock and log, the Vulkan render interface, the
// single context "main" in which every document lives, and the font faces.

#include <vulkan/vulkan.h>

#include <string>

#include "rml/core.h"
#include "ui/rml_render_interface.h"

namespace kt::render {
struct VulkanContext;
}

namespace kt::ui {

class RmlSystemInterface : public Rml::SystemInterface {
public:
    // Seconds since the first call (a steady clock; the origin is taken once, thread-safely).
    double GetElapsedTime() override;
    // One line "<prefix>: <message>" on standard output; always true, so the library goes on
    // after an assertion.
    bool LogMessage(Rml::Log::Type type, const std::string& message) override;
};

// "RmlUi ERROR", "RmlUi ASSERT", "RmlUi WARNING", or "RmlUi" for every other type.
const char* LogPrefix(Rml::Log::Type type);

class UiManager {
public:
    UiManager();
    ~UiManager();
    UiManager(const UiManager&) = delete;
    UiManager& operator=(const UiManager&) = delete;

    // Starts the render interface and the library, creates the context "main" at width x
    // height and loads the font faces. False (with its log line) when the interface, the
    // library or the context cannot be started; a missing font face only logs.
    bool Initialize(render::VulkanContext& context, VkRenderPass renderPass, int width, int height);
    // Loads a document without showing it; null without a context or when it cannot be loaded.
    Rml::ElementDocument* LoadDocument(const std::string& path);

    // Each forwards to the context and returns its answer (true when the interface did not
    // consume the event), or false without a context.
    bool ProcessKeyDown(Rml::Input::KeyIdentifier key, int modifiers);
    bool ProcessKeyUp(Rml::Input::KeyIdentifier key, int modifiers);
    bool ProcessMouseButtonDown(int button, int modifiers);
    bool ProcessMouseButtonUp(int button, int modifiers);
    bool ProcessMouseMove(int x, int y, int modifiers);
    bool ProcessMouseWheel(float delta, int modifiers);
    bool ProcessTextInput(const std::string& text);

    void Update();
    // Draws every shown document into the command buffer, inside the main render pass.
    void Render(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height);
    void SetDimensions(int width, int height);
    // Whether the pointer is over an interactive part of the interface: any document except
    // the empty parts of the heads-up display and of the pie menu outside its root.
    bool IsMouseOverUi() const;
    // Shuts the library and the render interface down; a second call does nothing.
    void Shutdown(render::VulkanContext& context);

    Rml::Context* GetContext() const { return context_; }
    RmlRenderInterface& GetRenderInterface() { return renderInterface_; }
    bool IsInitialized() const { return initialized_; }

private:
    void LoadFonts();

    RmlSystemInterface systemInterface_;
    RmlRenderInterface renderInterface_;
    Rml::Context* context_ = nullptr;
    bool initialized_ = false;
};

}  // namespace kt::ui
