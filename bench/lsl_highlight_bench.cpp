// The script editor's coloured copy: the highlighter's speed on a 64 KiB script; one keystroke
// typed into the editor's text area in the middle of a 2,000-line script, as a person types it
// (the text area takes the letter, the editor colours the change, the document is laid out);
// and, for comparison, the whole coloured copy of that script replaced after a keystroke.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bench/rml_bench_support.h"
#include "rml/core.h"
#include "rml/form_controls.h"
#include "ui/lsl_highlight.h"
#include "ui/script_editor_floater.h"

namespace {

// Generates LSL source of a chosen size from six repeating line shapes and times how its coloured
// copy is made and kept current. HighlightThroughput calls HighlightLsl alone, with no document.
// The two document benchmarks start from the same 2,000 body lines: one types into the editor held
// by EditorScreen, the other rewrites the script-highlight element directly, so their times can be
// set side by side. Both check their starting state before the timed loop, and the keystroke
// benchmark checks the outcome as well, so a broken setup reports an error and not a fast time.
kt::ScriptSyntax Syntax() {
    kt::ScriptSyntax s;
    // The index expression is there only to add the word as a key; nothing is assigned to the
    // entry.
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

// Any six lines in a row cover every case, so the mix of token kinds does not depend on the
// script's length. For example, i = 8 gives 8 % 6 = 2, a string with escaped quotes.
std::string ScriptLine(int i) {
    switch (i % 6) {
        case 0:
            return "    integer count" + std::to_string(i) + " = " + std::to_string(i) + ";";
        case 1:
            // The angle brackets and the ampersand have a meaning in RML, so this line shows as
            // written only if the highlighter escapes them.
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

// Members are destroyed before the base, so the editor goes while the DocumentScreen it was loaded
// into still exists. If Load fails, both pointers stay null and Ready() returns false.
struct EditorScreen : rml_bench::DocumentScreen {
    kt::ui::ScriptEditorFloater editor;
    Rml::ElementFormControlTextArea* area = nullptr;
    Rml::Element* highlight = nullptr;
    std::string script = Script(0, 2000);
    EditorScreen() {
        if (!editor.Load(context)) return;
        editor.SetSyntax(Syntax());
        const kt::Uuid item = kt::Uuid::Random();
        editor.Open(item, "Long script", kt::Uuid(), false);
        // Must carry the id given to Open, which ties the text to the script being edited.
        editor.OnScriptLoaded(item, script);
        Rml::ElementDocument* doc = editor.GetDocument();
        area = dynamic_cast<Rml::ElementFormControlTextArea*>(doc->GetElementById("script-text"));
        highlight = doc->GetElementById("script-highlight");
        if (area) area->Focus();
        context->Update();
    }
    // The input is what it claims: the text area holds the script and the coloured copy shows
    // each of its lines.
    bool Ready() const {
        return area && highlight && area->GetValue() == script &&
               highlight->GetNumChildren() >= 2000;
    }
};

void KeystrokeInLongScript(benchmark::State& state) {
    EditorScreen screen;
    if (!screen.Ready()) {
        state.SkipWithError("the editor does not show the 2,000-line script");
        return;
    }
    const int lines = screen.highlight->GetNumChildren();
    // A byte offset can serve as a caret position because the generated script is plain ASCII.
    int at = static_cast<int>(screen.script.size() / 2);
    for (auto _ : state) {
        screen.area->SetSelectionRange(at, at);
        screen.context->ProcessTextInput("x");
        screen.context->Update();
        // Steps past the x just typed, so the next one follows it and the run grows within one
        // line.
        ++at;
    }
    // Every keystroke reached the text, and the coloured copy reads as the text.
    std::string typed = screen.area->GetValue();
    const size_t expected = screen.script.size() + static_cast<size_t>(state.iterations());
    const bool reached = typed.size() == expected;
    // The copy holds its lines as child elements, so its inner text is compared with the text
    // stripped of line breaks.
    typed.erase(std::remove(typed.begin(), typed.end(), '\n'), typed.end());
    if (!reached || screen.highlight->GetNumChildren() != lines ||
        screen.highlight->GetInnerText() != typed)
        state.SkipWithError("the keystrokes did not reach the text and its coloured copy");
}
BENCHMARK(KeystrokeInLongScript)->Unit(benchmark::kMillisecond);

void RecolourWholeLongScript(benchmark::State& state) {
    rml_bench::DocumentScreen screen;
    Rml::ElementDocument* doc = screen.context->LoadDocument("UI/script_editor.rml");
    Rml::Element* highlight = doc ? doc->GetElementById("script-highlight") : nullptr;
    if (!highlight) {
        state.SkipWithError("UI/script_editor.rml did not load");
        return;
    }
    doc->Show();
    const kt::ScriptSyntax syntax = Syntax();
    std::string script = Script(0, 2000);
    highlight->SetInnerRML(kt::ui::HighlightLsl(script, syntax));
    screen.context->Update();
    if (highlight->GetNumChildren() < 2000) {
        state.SkipWithError("the coloured copy does not show 2,000 lines");
        return;
    }
    size_t at = script.size() / 2;
    for (auto _ : state) {
        // The insertion, the colouring of the whole script, the parsing of the new markup and the
        // layout all fall inside the timed loop.
        script.insert(at++, 1, 'x');
        highlight->SetInnerRML(kt::ui::HighlightLsl(script, syntax));
        screen.context->Update();
    }
}
BENCHMARK(RecolourWholeLongScript)->Unit(benchmark::kMillisecond);

}  // namespace
