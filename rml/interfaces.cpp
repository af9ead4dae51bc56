/*
 * Gives the system and render interfaces working defaults and provides two shared helpers, logging
 * and whole-file reading. Log::Message hands a message to the installed system interface, or to a
 * temporary default one when none is installed. ReadFileOrLog reports a failed open through that
 * same route. The optional rendering calls defined here do nothing, and those that return a handle
 * return 0.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "rml/core.h"
#include "rml/render_interface.h"
#include "rml/system_interface.h"

namespace Rml {

SystemInterface::~SystemInterface() = default;

double SystemInterface::GetElapsedTime() {
    using Clock = std::chrono::steady_clock;
    // The origin is fixed by the first call, which therefore returns about 0. The steady clock
    // keeps later results from running backwards when the system time is changed.
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration<double>(Clock::now() - origin).count();
}

int SystemInterface::TranslateString(String& translated, const String& input) {
    translated = input;
    return 0;
}

void SystemInterface::JoinPath(String& translated_path, const String& document_path,
                               const String& path) {
    // A leading slash or backslash, a "://" anywhere or a drive prefix such as "C:/" makes the
    // path stand alone, so it is returned unchanged.
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    const bool has_scheme = path.find("://") != String::npos;
    const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    if (absolute || has_scheme || drive) {
        translated_path = path;
        return;
    }
    // The document's folder keeps its trailing slash: "ui/menu.rml" with "a.png" gives "ui/a.png".
    const size_t slash = document_path.find_last_of("/\\");
    translated_path = slash == String::npos ? path : document_path.substr(0, slash + 1) + path;
}

bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    // Indexed by type, so the order must match the enum. Index 0 and out-of-range types print a
    // plain "[rml]" prefix.
    static const char* const names[] = {"", "ERROR", "ASSERT", "WARNING", "INFO", "DEBUG"};
    const char* name = type >= 0 && type < Log::LT_MAX ? names[type] : "";
    std::fprintf(stderr, "[rml%s%s] %s\n", *name ? " " : "", name, message.c_str());
    return true;
}

void SystemInterface::SetMouseCursor(const String&) {}
// The text stays in this object, so copy and paste work within the program only.
void SystemInterface::SetClipboardText(const String& text) { clipboard_ = text; }
void SystemInterface::GetClipboardText(String& text) { text = clipboard_; }
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

namespace Log {
void Message(Type type, const String& message) {
    if (SystemInterface* system = GetSystemInterface()) {
        system->LogMessage(type, message);
        return;
    }
    SystemInterface fallback;
    fallback.LogMessage(type, message);
}
}  // namespace Log

bool ReadFileOrLog(const String& path, const String& what, String& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Log::Message(Log::LT_ERROR, "Failed to open " + what + " '" + path + "'");
        return false;
    }
    std::ostringstream stream;
    stream << file.rdbuf();
    // An empty file still succeeds, with empty content; after a failed open, content is left
    // untouched.
    content = stream.str();
    return true;
}

RenderInterface::~RenderInterface() = default;
void RenderInterface::EnableClipMask(bool) {}
void RenderInterface::RenderToClipMask(ClipMaskOperation, CompiledGeometryHandle, Vector2f) {}
void RenderInterface::SetTransform(const Matrix4f*) {}
LayerHandle RenderInterface::PushLayer() { return 0; }
void RenderInterface::CompositeLayers(LayerHandle, LayerHandle, BlendMode,
                                      Span<const CompiledFilterHandle>) {}
void RenderInterface::PopLayer() {}
TextureHandle RenderInterface::SaveLayerAsTexture() { return 0; }
CompiledFilterHandle RenderInterface::SaveLayerAsMaskImage() { return 0; }
CompiledFilterHandle RenderInterface::CompileFilter(const String&, const Dictionary&) { return 0; }
void RenderInterface::ReleaseFilter(CompiledFilterHandle) {}
CompiledShaderHandle RenderInterface::CompileShader(const String&, const Dictionary&) { return 0; }
void RenderInterface::RenderShader(CompiledShaderHandle, CompiledGeometryHandle, Vector2f,
                                   TextureHandle) {}
void RenderInterface::ReleaseShader(CompiledShaderHandle) {}

TextInputHandler::~TextInputHandler() = default;

}  // namespace Rml
