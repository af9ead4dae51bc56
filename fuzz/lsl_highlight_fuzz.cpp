// Feeds arbitrary script text to the highlighter and reads its markup back: only line divs and
// token spans may appear, and the text they hold must be the input. An edit of the same bytes (up
// to seven bytes cut from the middle, as the first byte says, and a comment opened at the end
// when its top bit is set), coloured line by line, must give the markup and line starts that
// colouring the edited text whole gives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    if (size > 1) {
        const size_t at = size / 2;
        const size_t cut = std::min<size_t>(data[0] % 8, size - at);
        const std::string edited =
            text.substr(0, at) + text.substr(at + cut, size) + (data[0] & 0x80 ? "/*" : "");
        std::vector<size_t> starts;
        const std::string before = kt::ui::HighlightLsl(text, Syntax(), &starts);
        const size_t lines = starts.size();
        const kt::ui::LslHighlightChange change =
            kt::ui::UpdateLslHighlight(text, edited, Syntax(), starts);
        std::vector<size_t> wholeStarts;
        const std::string whole = kt::ui::HighlightLsl(edited, Syntax(), &wholeStarts);
        // The markup before the first changed line element and after the last one stays.
        const std::string open = "<div class=\"script-highlight-line\">";
        std::vector<size_t> offsets;
        for (size_t p = before.find(open); p != std::string::npos; p = before.find(open, p + 1))
            offsets.push_back(p);
        offsets.push_back(before.size());
        if (change.first + change.removed > lines || starts != wholeStarts) {
            std::fprintf(stderr, "edited line starts differ from the whole colouring\n");
            std::abort();
        }
        const std::string joined = before.substr(0, offsets[change.first]) + change.markup +
                                   before.substr(offsets[change.first + change.removed]);
        if (joined != whole) {
            std::fprintf(stderr, "edited markup differs from the whole colouring\n");
            std::abort();
        }
    }
    return 0;
}
