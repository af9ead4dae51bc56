#pragma once
// Library start-up and shut-down, the installed interfaces, contexts and font faces.

#include "rml/context.h"
#include "rml/element_document.h"
#include "rml/event.h"
#include "rml/form_controls.h"
#include "rml/input.h"
#include "rml/render_interface.h"
#include "rml/system_interface.h"
#include "rml/types.h"

namespace Rml {

// Installs the host's interfaces; they must outlive the library's use of them.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

bool Initialise();
// Destroys every context (their documents, geometry and textures go back through the render
// interface) and every font face.
void Shutdown();

// Null when the name is taken or the library is not initialised. Without a render interface
// of its own the context draws through the installed one.
Context* CreateContext(const String& name, Vector2i dimensions,
                       RenderInterface* render_interface = nullptr,
                       TextInputHandler* text_input_handler = nullptr);
Context* GetContext(const String& name);
bool RemoveContext(const String& name);

// Loads a TrueType or OpenType face. With weight Auto the face's own weight is used.
bool LoadFontFace(const String& file_path, bool fallback_face = false,
                  Style::FontWeight weight = Style::FontWeight::Auto, int face_index = 0);

}  // namespace Rml
