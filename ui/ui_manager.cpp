/*
 * Runs the life cycle of the interface library and passes input, updates and drawing to its one
 * context. Initialize brings up the render interface, the library, the context and the fonts in
 * that order, and undoes the finished steps when a later one fails. context_ is null outside that
 * span, which turns the forwarding calls into no-ops that return false or null. In each frame,
 * Render hands the command buffer to the render interface before the context draws through it.
 */
#include "ui/ui_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "render/vulkan_context.h"

namespace kt::ui {

namespace {

struct FontFace {
    const char* path;
    const char* failure;
};

// Also serves LoadFonts as the list of faces to skip in its directory scan. The comparison is by
// plain string, so a path here must be spelled "UI/Fonts/" plus the file name. Each failure text
// carries its own line end.
constexpr FontFace kFontFaces[] = {
    {"UI/Fonts/DejaVuSans.ttf", "UiManager: failed to load font face -- text will not render\n"},
    {"UI/Fonts/DejaVuSans-Bold.ttf",
     "UiManager: failed to load DejaVuSans-Bold -- bold text falls back to regular\n"},
    {"UI/Fonts/DejaVuSans-Oblique.ttf",
     "UiManager: failed to load DejaVuSans-Oblique -- italic text (emotes) falls back to "
     "regular\n"},
    {"UI/Fonts/DejaVuSansMono.ttf",
     "UiManager: failed to load DejaVuSansMono -- script text will not render\n"},
    {"UI/Fonts/DejaVuSansMono-Bold.ttf",
     "UiManager: failed to load DejaVuSansMono-Bold -- bold code falls back to regular\n"},
    {"UI/Fonts/Font Awesome 7 Free-Solid-900.otf",
     "UiManager: failed to load Font Awesome face -- icon glyphs will not render\n"},
};

// True when the walk from `element` up through its parents meets one of the ids.
bool WalkFindsId(const Rml::Element* element, std::initializer_list<const char*> ids) {
    // The element itself is tested first, so hovering the named element counts as well as hovering
    // something inside it.
    for (const Rml::Element* e = element; e; e = e->GetParentNode()) {
        for (const char* id : ids)
            if (e->GetId() == id) return true;
    }
    return false;
}

}  // namespace

const char* LogPrefix(Rml::Log::Type type) {
    switch (type) {
        case Rml::Log::LT_ERROR:
            return "RmlUi ERROR";
        case Rml::Log::LT_ASSERT:
            return "RmlUi ASSERT";
        case Rml::Log::LT_WARNING:
            return "RmlUi WARNING";
        default:
            return "RmlUi";
    }
}

// Seconds since the first call, not since program start, so the first result is close to 0. The
// origin is shared by all instances and set once even if threads race for it. A steady clock keeps
// the result from jumping when the system time is changed.
double RmlSystemInterface::GetElapsedTime() {
    static std::once_flag once;
    static std::chrono::steady_clock::time_point origin;
    std::call_once(once, [] { origin = std::chrono::steady_clock::now(); });
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - origin)
                        .count();
    // The count is in whole nanoseconds until here: 1500000000 gives 1.5.
    return static_cast<double>(ns) / 1e9;
}

bool RmlSystemInterface::LogMessage(Rml::Log::Type type, const std::string& message) {
    std::printf("%s: %s\n", LogPrefix(type), message.c_str());
    return true;
}

UiManager::UiManager() = default;
UiManager::~UiManager() = default;

bool UiManager::Initialize(render::VulkanContext& context, VkRenderPass renderPass, int width,
                           int height) {
    // A repeated call succeeds without looking at its arguments; a different render pass takes
    // effect only after Shutdown.
    if (initialized_) return true;
    if (!renderInterface_.Initialize(context, renderPass)) {
        std::printf("UiManager: RmlRenderInterface::Initialize failed\n");
        // What the interface made before it failed is released here, not left to leak.
        renderInterface_.Shutdown(context);
        return false;
    }
    // Both interfaces are registered before the library starts, so that it has them from its first
    // step. It receives the addresses of members, so this object must stay in place until Shutdown
    // clears them.
    Rml::SetSystemInterface(&systemInterface_);
    Rml::SetRenderInterface(&renderInterface_);
    if (!Rml::Initialise()) {
        std::printf("UiManager: Rml::Initialise failed\n");
        renderInterface_.Shutdown(context);
        return false;
    }
    context_ = Rml::CreateContext("main", {width, height}, nullptr, nullptr);
    if (!context_) {
        std::printf("UiManager: Rml::CreateContext failed\n");
        // The library is running by now, so it goes down first, while the render interface it was
        // given still exists.
        Rml::Shutdown();
        renderInterface_.Shutdown(context);
        return false;
    }
    // A font that fails to load is only logged; initialization still succeeds.
    LoadFonts();
    initialized_ = true;
    return true;
}

void UiManager::LoadFonts() {
    for (const FontFace& face : kFontFaces) {
        if (!Rml::LoadFontFace(face.path, false, Rml::Style::FontWeight::Auto, 0))
            std::printf("%s", face.failure);
    }
    // Further faces that documents name by family (put beside the faces above) load too, in
    // name order, so a style sheet can use them without a code change.
    std::vector<std::string> extra;
    std::error_code ec;
    // With the error code, a missing directory gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("UI/Fonts", ec)) {
        const std::string ext = entry.path().extension().string();
        // The comparison is case-sensitive: a file ending in ".TTF" is passed over.
        if (ext != ".ttf" && ext != ".otf") continue;
        const std::string path = "UI/Fonts/" + entry.path().filename().string();
        // Faces from the fixed list were tried above, so they are left out here and not loaded
        // twice.
        const bool known = std::any_of(std::begin(kFontFaces), std::end(kFontFaces),
                                       [&](const FontFace& f) { return path == f.path; });
        if (!known) extra.push_back(path);
    }
    // Directory order is unspecified; sorting makes the load order the same on every run.
    std::sort(extra.begin(), extra.end());
    for (const std::string& path : extra) {
        if (!Rml::LoadFontFace(path, false, Rml::Style::FontWeight::Auto, 0))
            std::printf("UiManager: failed to load font face %s\n", path.c_str());
    }
}

Rml::ElementDocument* UiManager::LoadDocument(const std::string& path) {
    return context_ ? context_->LoadDocument(path) : nullptr;
}

// Like the other input calls below, hands back the context's own result unchanged. Before
// Initialize and after Shutdown the event goes nowhere and the result is false.
bool UiManager::ProcessKeyDown(Rml::Input::KeyIdentifier key, int modifiers) {
    return context_ && context_->ProcessKeyDown(key, modifiers);
}
bool UiManager::ProcessKeyUp(Rml::Input::KeyIdentifier key, int modifiers) {
    return context_ && context_->ProcessKeyUp(key, modifiers);
}
bool UiManager::ProcessMouseButtonDown(int button, int modifiers) {
    return context_ && context_->ProcessMouseButtonDown(button, modifiers);
}
bool UiManager::ProcessMouseButtonUp(int button, int modifiers) {
    return context_ && context_->ProcessMouseButtonUp(button, modifiers);
}
bool UiManager::ProcessMouseMove(int x, int y, int modifiers) {
    return context_ && context_->ProcessMouseMove(x, y, modifiers);
}
bool UiManager::ProcessMouseWheel(float delta, int modifiers) {
    return context_ && context_->ProcessMouseWheel(delta, modifiers);
}
bool UiManager::ProcessTextInput(const std::string& text) {
    return context_ && context_->ProcessTextInput(text);
}

void UiManager::Update() {
    if (context_) context_->Update();
}

void UiManager::Render(VkCommandBuffer commandBuffer, uint32_t width, uint32_t height) {
    if (!context_) return;
    // Must precede the context's Render, whose drawing goes through this interface and needs the
    // frame's command buffer and size.
    renderInterface_.BeginFrame(commandBuffer, width, height);
    context_->Render();
}

void UiManager::SetDimensions(int width, int height) {
    if (context_) context_->SetDimensions({width, height});
}

// Tells whether the pointer is on something that belongs to the interface rather than the scene
// behind it. It relies on the hover element the context holds, so it reflects the input processed
// so far.
bool UiManager::IsMouseOverUi() const {
    if (!context_) return false;
    const Rml::Element* hover = context_->GetHoverElement();
    // The root element is the context's background and does not count as interface.
    if (!hover || hover == context_->GetRootElement()) return false;
    const Rml::ElementDocument* document = hover->GetOwnerDocument();
    if (!document) return true;
    // Only the two bars of this document count. Hovering a button inside "top-bar" gives true,
    // while an element elsewhere in the same document gives false.
    if (document->GetId() == "hud") return WalkFindsId(hover, {"top-bar", "bottom-bar"});
    // Recognised by its id or by its source, so a document loaded from a path containing
    // "pie_menu" matches without the id. Only the menu's root and what lies in it count.
    if (document->GetId() == "pie-menu-doc" ||
        document->GetSourceURL().find("pie_menu") != std::string::npos)
        return WalkFindsId(hover, {"pie-menu-root"});
    return true;
}

void UiManager::Shutdown(render::VulkanContext& context) {
    // Makes a second call harmless, and also a call after a failed Initialize, which has already
    // released what it made.
    if (!initialized_) return;
    // The library stops first, while the render interface can still serve calls to release
    // resources. The context goes with it, so the pointer is cleared at once and later calls find
    // null. The registered addresses are withdrawn last, and Initialize may then run again.
    Rml::Shutdown();
    context_ = nullptr;
    renderInterface_.Shutdown(context);
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
    initialized_ = false;
}

}  // namespace kt::ui
