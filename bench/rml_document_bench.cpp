// Loading a 500-line chat history document, and restyling after class changes.

#include <benchmark/benchmark.h>

#include "rml_bench_support.h"

namespace {

// Each benchmark brings the library up for itself: interfaces first, then Initialise, then a 1280
// x 720 context. The history is checked for 500 children before timing starts, so a failed load is
// reported as an error, not as a fast result. The interfaces are locals, and every exit calls
// Shutdown before they go out of scope.
void LoadChatDocument(benchmark::State& state) {
    rml_bench::QuietSystem system;
    rml_bench::NullRenderInterface render;
    Rml::SetSystemInterface(&system);
    Rml::SetRenderInterface(&render);
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("bench", {1280, 720});
    const std::string rml = rml_bench::ChatDocument(500);
    // The input is what it claims: the document loads with its 500 lines.
    Rml::ElementDocument* probe = context->LoadDocumentFromMemory(rml, "chat.rml");
    Rml::Element* lines = probe ? probe->GetElementById("chat-history") : nullptr;
    if (!lines || lines->GetNumChildren() != 500) {
        state.SkipWithError("the chat document does not load with 500 lines");
        Rml::Shutdown();
        return;
    }
    probe->Close();
    context->Update();
    for (auto _ : state) {
        Rml::ElementDocument* doc = context->LoadDocumentFromMemory(rml, "chat.rml");
        doc->Show();
        context->Update();
        doc->Close();
        // Close only queues the document; this second update releases it, so documents do not pile
        // up across iterations and teardown is timed too.
        context->Update();
    }
    state.counters["documents_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Rml::Shutdown();
}
BENCHMARK(LoadChatDocument)->Unit(benchmark::kMillisecond);

void HundredClassChanges(benchmark::State& state) {
    rml_bench::QuietSystem system;
    rml_bench::NullRenderInterface render;
    Rml::SetSystemInterface(&system);
    Rml::SetRenderInterface(&render);
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("bench", {1280, 720});
    Rml::ElementDocument* doc =
        context->LoadDocumentFromMemory(rml_bench::ChatDocument(500), "chat.rml");
    doc->Show();
    context->Update();
    Rml::Element* history = doc->GetElementById("chat-history");
    if (!history || history->GetNumChildren() != 500) {
        state.SkipWithError("the chat document does not hold 500 lines");
        Rml::Shutdown();
        return;
    }
    // Read after the first update, so the rate leaves out the styling done while loading.
    const long long before = context->StyleRecomputations();
    bool on = true;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // 37 shares no factor with 500, so the 100 indices are distinct and scattered: i = 13
            // gives 481, i = 14 wraps to 18.
            history->GetChild((i * 37) % 500)->SetClass("highlight", on);
            // Updating after each change keeps the 100 restyles from merging into one.
            context->Update();
        }
        // The next pass undoes this one on the same lines, so every SetClass call is a real
        // change.
        on = !on;
    }
    state.counters["style_recomputations_per_second"] = benchmark::Counter(
        static_cast<double>(context->StyleRecomputations() - before), benchmark::Counter::kIsRate);
    Rml::Shutdown();
}
BENCHMARK(HundredClassChanges)->Unit(benchmark::kMillisecond);

}  // namespace
