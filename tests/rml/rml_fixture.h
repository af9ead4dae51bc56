/*
 * Gives the tests a running library without a window or graphics device. RmlTest installs the two
 * interfaces, starts the library and opens a 1280 by 720 context before each test, then shuts it
 * down afterwards. The render interface stores what it is asked to do in public members that tests
 * read directly. Its maps of live handles double as a leak check: a release removes the entry, so
 * both must be empty after shutdown.
 */
#pragma once
// A started library with one context and a render interface that records every call.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rml/core.h"

namespace rml_test {

struct RecordedGeometry {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
};

// Scissor state reaches the renderer through separate calls, so each draw keeps a copy of the
// state in force when it was made.
struct DrawCall {
    Rml::CompiledGeometryHandle geometry;
    Rml::Vector2f translation;
    Rml::TextureHandle texture;
    bool scissor_enabled;
    Rml::Rectanglei scissor;
};

class RecordingRenderInterface : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                Rml::Span<const int> indices) override {
        const Rml::CompiledGeometryHandle h = next_geometry++;
        // The spans do not own their data, so vertices and indices are copied for later checks.
        geometry[h] = {{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
        ++compiled;
        return h;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle g, Rml::Vector2f translation,
                        Rml::TextureHandle texture) override {
        EXPECT_TRUE(geometry.count(g)) << "drawing released geometry " << g;
        draws.push_back({g, translation, texture, scissor_enabled, scissor});
    }
    void ReleaseGeometry(Rml::CompiledGeometryHandle g) override {
        // erase returns the number of entries removed, so a second release or an unknown handle
        // gives 0 and fails the test.
        EXPECT_EQ(geometry.erase(g), 1u) << "geometry released twice " << g;
    }
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dimensions, const std::string& source) override {
        // Recorded before the lookup, so requests that fail are listed as well.
        loads.push_back(source);
        // Cuts the query off: pic.png?v=2 is looked up as pic.png. Without a question mark find
        // returns npos and the whole string is used.
        auto it = known_images.find(source.substr(0, source.find('?')));
        if (it == known_images.end()) return 0;
        dimensions = it->second;
        // Stored with the query, so two variants of one image stay distinguishable.
        textures[next_texture] = source;
        return next_texture++;
    }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source,
                                       Rml::Vector2i dimensions) override {
        // Four bytes per pixel. The cast makes the product size_t arithmetic instead of int.
        EXPECT_EQ(source.size(), static_cast<std::size_t>(dimensions.x) * dimensions.y * 4);
        ++generated;
        textures[next_texture] = "generated";
        return next_texture++;
    }
    void ReleaseTexture(Rml::TextureHandle t) override {
        EXPECT_EQ(textures.erase(t), 1u) << "texture released twice " << t;
    }
    void EnableScissorRegion(bool enable) override { scissor_enabled = enable; }
    void SetScissorRegion(Rml::Rectanglei region) override { scissor = region; }

    // Only the draws are per frame. Geometry and textures have to stay, because later frames draw
    // with the same handles.
    void ClearFrame() { draws.clear(); }

    std::map<Rml::CompiledGeometryHandle, RecordedGeometry> geometry;
    std::map<Rml::TextureHandle, std::string> textures;
    std::map<std::string, Rml::Vector2i> known_images;
    std::vector<DrawCall> draws;
    std::vector<std::string> loads;
    Rml::CompiledGeometryHandle next_geometry = 1;
    Rml::TextureHandle next_texture = 2;
    int compiled = 0;
    int generated = 0;
    bool scissor_enabled = false;
    Rml::Rectanglei scissor;
};

// Keeps log lines for checks instead of printing them.
class QuietSystemInterface : public Rml::SystemInterface {
public:
    // The clock stands still unless a test changes now, so results do not depend on real time.
    double GetElapsedTime() override { return now; }
    bool LogMessage(Rml::Log::Type type, const std::string& message) override {
        messages.emplace_back(type, message);
        return true;
    }
    bool Logged(Rml::Log::Type type) const {
        for (const auto& m : messages)
            if (m.first == type) return true;
        return false;
    }
    double now = 100.0;
    std::vector<std::pair<Rml::Log::Type, std::string>> messages;
};

inline std::string DejaVu(const char* file) {
    return std::string("/usr/share/fonts/truetype/dejavu/") + file;
}

class RmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The interfaces are set before Initialise, because the library uses them from its start.
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("main", {1280, 720});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // Shutdown comes first because it releases the remaining geometry and textures through the
        // render interface. The pointers are cleared last, since both objects are members and end
        // with the fixture.
        Rml::Shutdown();
        EXPECT_TRUE(render.geometry.empty()) << "geometry left after shutdown";
        EXPECT_TRUE(render.textures.empty()) << "textures left after shutdown";
        Rml::SetSystemInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
    }
    void LoadFonts() {
        ASSERT_TRUE(Rml::LoadFontFace(DejaVu("DejaVuSans.ttf")));
        ASSERT_TRUE(Rml::LoadFontFace(DejaVu("DejaVuSans-Bold.ttf")));
        ASSERT_TRUE(Rml::LoadFontFace(DejaVu("DejaVuSansMono.ttf")));
    }
    // Wraps the fragment in a full document, shows it and runs one Update, so tests can query
    // layout at once. The given source path is the base for relative image names. Update also runs
    // when loading returns null.
    Rml::ElementDocument* Load(const std::string& body, const std::string& style = "") {
        Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
            "<rml><head><style>" + style + "</style></head><body>" + body + "</body></rml>",
            "tests/rml/data/memory.rml");
        if (doc) doc->Show();
        context->Update();
        return doc;
    }

    QuietSystemInterface system;
    RecordingRenderInterface render;
    Rml::Context* context = nullptr;
};

// Records the events it receives as "type:current-id:phase".
class Recorder : public Rml::EventListener {
public:
    explicit Recorder(std::vector<std::string>* log, std::string tag = "")
        : log_(log), tag_(std::move(tag)) {}
    // The entry is written before the stop flags act, so an event that this listener stops still
    // appears in the log.
    void ProcessEvent(Rml::Event& event) override {
        Rml::Element* current = event.GetCurrentElement();
        log_->push_back(tag_ + event.GetType() + ":" + (current ? current->GetId() : "?") + ":" +
                        std::to_string(static_cast<int>(event.GetPhase())));
        if (stop) event.StopPropagation();
        if (stop_immediate) event.StopImmediatePropagation();
    }
    // Keeps the id rather than the pointer, so the list stays readable after the element is
    // destroyed.
    void OnDetach(Rml::Element* element) override { detached.push_back(element->GetId()); }
    bool stop = false;
    bool stop_immediate = false;
    std::vector<std::string> detached;

private:
    // Not owned, and it must outlive the recorder. Several recorders can share one log, with the
    // tag telling their entries apart.
    std::vector<std::string>* log_;
    std::string tag_;
};

}  // namespace rml_test
