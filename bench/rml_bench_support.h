/*
 * Lets documents be laid out and rendered by RmlUi without a GPU or window, so that timings cover
 * the library's own work. DocumentScreen owns the two interfaces, registers them, starts the
 * library and opens the context; text from ChatDocument or FloaterDocument can then be loaded into
 * that context. Rendering it ends in NullRenderInterface, which counts draw calls and discards the
 * geometry. RmlUi's state is global to the process, so only one screen may exist at a time.
 */
#pragma once
// Shared by the document benchmarks: a render interface that only hands out handles, and the
// chat history markup.

#include <filesystem>
#include <string>

#include "rml/core.h"

namespace rml_bench {

class NullRenderInterface : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>,
                                                Rml::Span<const int>) override {
        return next++;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {
        ++draws;
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i& size, const std::string&) override {
        // Every image is reported as 16 x 16 without its file being opened, so layout gets a fixed
        // size and no decoding is timed.
        size = {16, 16};
        return next++;
    }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override {
        return next++;
    }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}
    // Geometry and textures draw from this one counter, which starts at 1 because RmlUi takes a
    // zero handle as a failure.
    std::uintptr_t next = 1;
    long long draws = 0;
};

class QuietSystem : public Rml::SystemInterface {
public:
    // Returning true tells RmlUi to carry on; false would ask it to break into the debugger.
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
};

inline std::string ChatLine(int i) {
    return "<div class=\"chat-line \"><span class=\"chat-time\">[12:" + std::to_string(i % 60) +
           "]</span> <span class=\"chat-sender chat-sender-agent chat-sender-clickable\" "
           "data-kgurl=\"kgurl://agent/00000000-0000-0000-0000-000000000000/about\">Resident " +
           std::to_string(i) + ":</span> <span class=\"chat-msg\">message number " +
           std::to_string(i) +
           " with a few more words so that it wraps inside the window</span></div>";
}

// The history box is 440px high with 16px lines, so about 27 lines of text fit and longer
// histories scroll.
inline std::string ChatDocument(int lines) {
    std::string history;
    for (int i = 0; i < lines; ++i) history += ChatLine(i);
    return "<rml><head><style>"
           "body { font-family: 'DejaVu Sans'; font-size: 13px; color: #e0e0e0; }"
           "#floater-window { position: absolute; left: 40px; top: 60px; width: 320px; height: "
           "520px; "
           "background-color: #1e1e28e0; border: 1px #505060; }"
           "#chat-history { height: 440px; overflow-y: auto; padding: 4px; }"
           ".chat-line { line-height: 16px; } .chat-time { color: #808080; } .highlight { "
           "background-color: #404000; }"
           "</style></head><body id='floater-chat'><div id='floater-window'><div "
           "id='floater-header'>Nearby Chat</div>"
           "<div id='chat-history'>" +
           history + "</div><input id='chat-input' type='text'/></div></body></rml>";
}

// Windows are 240px wide but placed 180px apart, so neighbours overlap: index 0 starts at 60px and
// index 1 at 240px.
inline std::string FloaterDocument(int index) {
    const std::string left = std::to_string(60 + index * 180);
    std::string rows;
    for (int i = 0; i < 20; ++i)
        rows += "<div class='row'><span class='name'>Item " + std::to_string(i) +
                "</span><button>Open</button></div>";
    return "<rml><head><style>"
           "body { font-family: 'DejaVu Sans'; font-size: 12px; color: #ffffff; }"
           "#floater-window { position: absolute; top: 80px; width: 240px; height: 400px; "
           "overflow: auto; "
           "background-color: #202030; border: 1px #606080; border-radius: 4px; }"
           ".row { display: flex; justify-content: space-between; padding: 2px 4px; }"
           "</style></head><body><div id='floater-window' style='left: " +
           left + "px'>" + rows + "</div></body></rml>";
}

inline void LoadFonts() {
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"})
        Rml::LoadFontFace(std::string("/usr/share/fonts/truetype/dejavu/") + f);
}

// A document library set up on the null renderer with the DejaVu faces and one 1280 x 720
// context, documents read from the source tree; shut down when the screen goes. Window members of
// a derived screen are destroyed before this base shuts the library down.
struct DocumentScreen {
    QuietSystem system;
    NullRenderInterface render;
    Rml::Context* context = nullptr;
    DocumentScreen() {
        // Relative document paths resolve against the working directory, which changes for the
        // whole process and is not restored.
        std::filesystem::current_path(KT_SOURCE_DIR);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        // Both interfaces have to be set before this call, and fonts can be loaded only after it.
        Rml::Initialise();
        LoadFonts();
        context = Rml::CreateContext("bench", {1280, 720});
    }
    // Runs before the members are destroyed, so both interfaces are still alive while RmlUi
    // releases its resources; it also destroys the context.
    ~DocumentScreen() { Rml::Shutdown(); }
    // RmlUi keeps the addresses of system and render, and a copy would shut the library down a
    // second time.
    DocumentScreen(const DocumentScreen&) = delete;
    DocumentScreen& operator=(const DocumentScreen&) = delete;
};

}  // namespace rml_bench
