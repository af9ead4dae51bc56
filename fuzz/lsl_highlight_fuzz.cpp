// Feeds arbitrary script text to the highlighter and reads its markup back: only line divs and
// token spans may appear, and the text they hold must be the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rml/core.h"
#include "tests/ui/lsl_highlight_check.h"

namespace {

class SilentSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
};

const kt::ScriptSyntax& Syntax() {
    static const kt::ScriptSyntax syntax = [] {
        kt::ScriptSyntax s;
        for (const char* w : {"if", "else", "default", "state"}) s.controls[w];
        for (const char* w : {"integer", "string", "key"}) s.types[w];
        for (const char* w : {"state_entry", "touch_start", "x"}) s.events[w];
        for (const char* w : {"PI", "TRUE", "x"}) s.constants[w];
        for (const char* w : {"llSay", "if"}) s.functions[w];
        return s;
    }();
    return syntax;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentSystem system;
    static const bool started = [] {
        Rml::SetSystemInterface(&system);
        return Rml::Initialise();
    }();
    if (!started) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string problem = kt::ui::testing::CheckHighlightMarkup(text, Syntax());
    if (!problem.empty()) {
        std::fprintf(stderr, "highlight markup broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
