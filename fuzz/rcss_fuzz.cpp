// Feeds arbitrary bytes to the style-sheet reader and the style-attribute reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "rml/core.h"
#include "rml/style.h"

namespace {

class SilentSystem : public Rml::SystemInterface {
public:
    // Drops the text, so malformed input does not flood the fuzzer's output.
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the pointer handed over below stays valid from one input to the next.
    static SilentSystem system;
    Rml::SetSystemInterface(&system);
    // Built with an explicit length, so zero bytes inside the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    Rml::StyleSheet sheet;
    sheet.Parse(text, "fuzz.rcss");
    Rml::PropertyList properties;
    Rml::ParseDeclarationBlock(text, properties);
    Rml::Colourb colour;
    Rml::ParseColour(text, colour);
    return 0;
}
