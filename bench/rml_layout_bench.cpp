// Layout of a 1280 x 720 context with five floaters and a 500-line chat history, and the cost
// of appending one chat line (relayout and geometry), in microseconds per operation.

#include <benchmark/benchmark.h>

#include "rml_bench_support.h"

namespace {

struct Screen {
    rml_bench::QuietSystem system;
    rml_bench::NullRenderInterface render;
    Rml::Context* context = nullptr;
    Rml::Element* history = nullptr;
    Screen() {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        rml_bench::LoadFonts();
        context = Rml::CreateContext("bench", {1280, 720});
        for (int i = 0; i < 5; ++i)
            context->LoadDocumentFromMemory(rml_bench::FloaterDocument(i), "floater.rml")->Show();
        Rml::ElementDocument* chat =
            context->LoadDocumentFromMemory(rml_bench::ChatDocument(500), "chat.rml");
        chat->Show();
        history = chat->GetElementById("chat-history");
        context->Update();
        context->Render();
    }
    ~Screen() { Rml::Shutdown(); }
    // The input is what it claims: five floaters and the chat document with its 500 lines.
    bool Ready(benchmark::State& state) const {
        if (history && history->GetNumChildren() == 500 && context->GetNumDocuments() == 6)
            return true;
        state.SkipWithError("the screen does not hold five floaters and a 500-line history");
        return false;
    }
};

void MarkAll(Rml::Element* e) {
    e->MarkLayoutDirty();
    for (int i = 0; i < e->GetNumChildren(); ++i) MarkAll(e->GetChild(i));
}

// Every box laid out from nothing, as after loading.
void FullLayout(benchmark::State& state) {
    Screen screen;
    if (!screen.Ready(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        MarkAll(screen.context->GetRootElement());
        state.ResumeTiming();
        screen.context->Update();
    }
}
BENCHMARK(FullLayout)->Unit(benchmark::kMicrosecond);

// A new context height: the documents change size, unchanged content keeps its boxes.
void LayoutWholeScreen(benchmark::State& state) {
    Screen screen;
    if (!screen.Ready(state)) return;
    bool tall = false;
    for (auto _ : state) {
        tall = !tall;
        screen.context->SetDimensions({1280, tall ? 721 : 720});
        screen.context->Update();
    }
}
BENCHMARK(LayoutWholeScreen)->Unit(benchmark::kMicrosecond);

void AppendChatLine(benchmark::State& state) {
    Screen screen;
    if (!screen.Ready(state)) return;
    int n = 500;
    for (auto _ : state) {
        Rml::ElementPtr line = Rml::CreateElement("div");
        Rml::Element* added = screen.history->AppendChild(std::move(line));
        added->SetInnerRML(rml_bench::ChatLine(n++));
        screen.history->SetScrollTop(screen.history->GetScrollHeight());
        screen.context->Render();
        state.PauseTiming();
        // Keep the history at 500 lines, as the window does.
        screen.history->RemoveChild(screen.history->GetFirstChild());
        screen.context->Update();
        state.ResumeTiming();
    }
    state.counters["draws_per_frame"] =
        static_cast<double>(screen.render.draws) / static_cast<double>(state.iterations() + 1);
}
BENCHMARK(AppendChatLine)->Unit(benchmark::kMicrosecond);

void RenderFrame(benchmark::State& state) {
    Screen screen;
    if (!screen.Ready(state)) return;
    const long long before = screen.render.draws;
    for (auto _ : state) screen.context->Render();
    state.counters["draws_per_frame"] =
        static_cast<double>(screen.render.draws - before) / static_cast<double>(state.iterations());
}
BENCHMARK(RenderFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
