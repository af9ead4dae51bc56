/*
 * Holds the library's global state: the host's interfaces, the font engine and the contexts, which
 * it owns. The interface setters work before Initialise, while contexts and fonts need it first.
 * Shutdown destroys the contexts and the engine but keeps the interface pointers, so a later
 * Initialise can go on with them.
 */
#include "rml/core.h"

#include <memory>
#include <vector>

#include "rml/font_engine.h"

namespace Rml {
namespace {

struct Library {
    SystemInterface* system_interface = nullptr;
    RenderInterface* render_interface = nullptr;
    bool initialised = false;
    std::vector<std::unique_ptr<Context>> contexts;
    std::unique_ptr<FontEngine> fonts;
};

Library& State() {
    // Built on first use, so callers do not depend on the order of static initialisation.
    static Library library;
    return library;
}

}  // namespace

void SetSystemInterface(SystemInterface* system_interface) {
    State().system_interface = system_interface;
}
SystemInterface* GetSystemInterface() { return State().system_interface; }
void SetRenderInterface(RenderInterface* render_interface) {
    State().render_interface = render_interface;
}
RenderInterface* GetRenderInterface() { return State().render_interface; }
FontEngine* GetFontEngine() { return State().fonts.get(); }

bool Initialise() {
    Library& s = State();
    // A repeated call keeps the existing engine and its loaded faces.
    if (s.initialised) return true;
    s.fonts = std::make_unique<FontEngine>();
    s.initialised = true;
    return true;
}

void Shutdown() {
    Library& s = State();
    // Contexts first: their elements and renderers hand geometry and textures back.
    s.contexts.clear();
    s.fonts.reset();
    s.initialised = false;
}

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface,
                       TextInputHandler*) {
    Library& s = State();
    // Names are unique: a name in use gives null, not the existing context.
    if (!s.initialised || GetContext(name)) return nullptr;
    // The default render interface is picked now; a later SetRenderInterface does not reach
    // existing contexts.
    s.contexts.push_back(std::make_unique<Context>(
        name, dimensions, render_interface ? render_interface : s.render_interface));
    return s.contexts.back().get();
}

Context* GetContext(const String& name) {
    for (const auto& c : State().contexts)
        if (c->GetName() == name) return c.get();
    return nullptr;
}

bool RemoveContext(const String& name) {
    auto& contexts = State().contexts;
    for (auto it = contexts.begin(); it != contexts.end(); ++it) {
        if ((*it)->GetName() == name) {
            // Destroys the context with its documents, so pointers to them end here.
            contexts.erase(it);
            return true;
        }
    }
    return false;
}

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight,
                  int face_index) {
    FontEngine* fonts = GetFontEngine();
    // Without an engine, before Initialise or after Shutdown, this returns false.
    return fonts && fonts->LoadFace(file_path, fallback_face, weight, face_index);
}

}  // namespace Rml
