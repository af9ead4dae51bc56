// The script editor colours the whole text on every change: the highlighter's speed on a 64 KiB
// script, and one keystroke in a 2,000-line script as the editor handles it (highlight, replace
// the coloured copy, update the document).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/rml_bench_support.h"
#include "rml/core.h"
#include "ui/lsl_highlight.h"

namespace {

kt::ScriptSyntax Syntax() {
    kt::ScriptSyntax s;
    for (const char* w : {"if", "else", "for", "while", "return", "default", "state", "jump"})
        s.controls[w];
    for (const char* w : {"integer", "float", "string", "key", "vector", "rotation", "list"})
        s.types[w];
    for (const char* w : {"state_entry", "touch_start", "listen", "timer", "changed"}) s.events[w];
    for (const char* w : {"TRUE", "FALSE", "PI", "ZERO_VECTOR", "PUBLIC_CHANNEL"}) s.constants[w];
    for (const char* w : {"llSay", "llListen", "llSetTimerEvent", "llGetPos", "llSetText"})
        s.functions[w];
    return s;
}

std::string ScriptLine(int i) {
    switch (i % 6) {
        case 0:
            return "    integer count" + std::to_string(i) + " = " + std::to_string(i) + ";";
        case 1:
            return "    // keep the <total> & report it";
        case 2:
            return "    llSay(PUBLIC_CHANNEL, \"Line " + std::to_string(i) + " says \\\"hi\\\"\");";
        case 3:
            return "    if (count > 1.5e3) { llSetTimerEvent(0.25); }";
        case 4:
            return "    vector v = <1.0, 2.0, 3.0> * PI;";
        default:
            return "    /* block */ float f = llGetPos().z;";
    }
}

std::string Script(size_t minBytes, int minLines) {
    std::string text = "default\n{\n    state_entry()\n    {\n";
    for (int i = 0; text.size() < minBytes || i < minLines; ++i) text += ScriptLine(i) + "\n";
    return text + "    }\n}\n";
}

void HighlightThroughput(benchmark::State& state) {
    const std::string script = Script(64 * 1024, 0);
    const kt::ScriptSyntax syntax = Syntax();
    for (auto _ : state) benchmark::DoNotOptimize(kt::ui::HighlightLsl(script, syntax));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(script.size()));
}
BENCHMARK(HighlightThroughput);

void KeystrokeInLongScript(benchmark::State& state) {
    // The editor's real document, with its style sheet, from the source tree.
    std::filesystem::current_path(KT_SOURCE_DIR);
    rml_bench::NullRenderInterface render;
    rml_bench::QuietSystem system;
    Rml::SetRenderInterface(&render);
    Rml::SetSystemInterface(&system);
    Rml::Initialise();
    Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    Rml::Context* context = Rml::CreateContext("bench", {1280, 720});
    Rml::ElementDocument* doc = context->LoadDocument("UI/script_editor.rml");
    Rml::Element* highlight = doc ? doc->GetElementById("script-highlight") : nullptr;
    if (!highlight) {
        state.SkipWithError("UI/script_editor.rml did not load");
        Rml::Shutdown();
        return;
    }
    doc->Show();
    const kt::ScriptSyntax syntax = Syntax();
    std::string script = Script(0, 2000);
    highlight->SetInnerRML(kt::ui::HighlightLsl(script, syntax));
    context->Update();
    size_t at = script.size() / 2;
    for (auto _ : state) {
        script.insert(at++, 1, 'x');
        highlight->SetInnerRML(kt::ui::HighlightLsl(script, syntax));
        context->Update();
    }
    doc->Close();
    Rml::Shutdown();
}
BENCHMARK(KeystrokeInLongScript)->Unit(benchmark::kMillisecond);

}  // namespace
