// Feeds arbitrary bytes to the document reader and the inner-markup reader, then styles and
// lays out whatever they built.

#include <cstddef>
#include <cstdint>
#include <string>

#include "rml/core.h"

namespace {

class SilentSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const std::string&) override { return true; }
};

// One context serves all inputs; the interface is set before the library starts and the context is
// made last.
Rml::Context* Context() {
    static SilentSystem system;
    static Rml::Context* context = [] {
        Rml::SetSystemInterface(&system);
        Rml::Initialise();
        return Rml::CreateContext("fuzz", {640, 480});
    }();
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rml::Context* context = Context();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A null document means the text gave none, and the input moves on to the second reader.
    if (Rml::ElementDocument* doc = context->LoadDocumentFromMemory(text, "fuzz.rml")) {
        doc->Show();
        context->Update();
        doc->Close();
    }
    // Fixed markup supplies a known element, so the same bytes are also read as content inside a
    // div.
    if (Rml::ElementDocument* host =
            context->LoadDocumentFromMemory("<rml><body><div id='h'></div></body></rml>")) {
        host->Show();
        host->GetElementById("h")->SetInnerRML(text);
        context->Update();
        (void)host->GetInnerRML();
        host->Close();
    }
    // Runs after both closes, so the context gets a pass with them closed before the next input.
    context->Update();
    return 0;
}
