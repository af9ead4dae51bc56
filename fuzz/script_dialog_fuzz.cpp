// Shows script dialogs with arbitrary labels and message in the real dialog document: every
// label gets one button whose text is the label exactly, and the message reads back unchanged.
// Input: the message, then the labels, separated by zero bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/rml_bench_support.h"
#include "rml/core.h"
#include "ui/script_dialog_floater.h"

namespace {

void Fail(const std::string& what) {
    std::fprintf(stderr, "script dialog broken: %s\n", what.c_str());
    std::abort();
}

kt::ui::ScriptDialogFloater* Window() {
    static rml_bench::QuietSystem system;
    static rml_bench::NullRenderInterface render;
    static kt::ui::ScriptDialogFloater* floater = [] {
        // The document and its style sheet are read from the source tree.
        std::filesystem::current_path(KT_SOURCE_DIR);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        Rml::Context* context = Rml::CreateContext("fuzz", {1280, 720});
        auto* f = new kt::ui::ScriptDialogFloater();
        if (!f->Load(context)) Fail("document did not load");
        return f;
    }();
    return floater;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The window logs every answer; the fuzzer's output stays readable without them.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    kt::msg::ScriptDialogMsg dialog;
    dialog.message = parts[0];
    dialog.objectName = parts.size() > 1 ? parts[1] : "";
    dialog.buttons.assign(parts.begin() + 1, parts.end());

    kt::ui::ScriptDialogFloater* floater = Window();
    floater->Show(dialog, [](int, const std::string&) {});
    Rml::ElementDocument* doc = floater->GetDocument();
    doc->GetContext()->Update();

    if (doc->GetElementById("dialog-message-text")->GetInnerText() != dialog.message)
        Fail("message text differs");
    Rml::ElementList buttons;
    doc->GetElementsByClassName(buttons, "dialog-btn");
    const std::size_t expected = floater->IsTextBoxMode() ? 0 : dialog.buttons.size();
    if (buttons.size() != expected) Fail("button count differs");
    for (std::size_t i = 0; i < expected; ++i) {
        Rml::Element* button = doc->GetElementById("sd-btn-" + std::to_string(i));
        if (!button || button->GetInnerText() != dialog.buttons[i])
            Fail("label " + std::to_string(i) + " differs");
    }
    return 0;
}
