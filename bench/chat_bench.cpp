// The chat window: the linkifier's speed on chat text with links; one history of 500 linked
// lines drawn whole into the real chat document and laid out, as switching conversations or new
// display names cost; and one new line shown in a window that already shows 500, as each line of
// nearby chat costs (added, drawn, scrolled to and laid out).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/rml_bench_support.h"
#include "rml/core.h"
#include "ui/app_url.h"
#include "ui/chat_floater.h"

namespace {

const std::string kAgent = "0123abcd-4567-89ab-cdef-0123456789ab";

// Cycles through four shapes of line: a bare link among characters that need escaping, a labelled
// link, plain text, and a labelled link followed by a bare one in brackets. Message(5) is the
// second shape and ends in "in 5 minutes".
std::string Message(int i) {
    switch (i % 4) {
        case 0:
            return "hello kgurl://agent/" + kAgent + " are you at the <party> & the \"show\"?";
        case 1:
            return "[kgurl://teleport/Sandbox%20Island/128/64/25 meet me here] in " +
                   std::to_string(i) + " minutes";
        case 2:
            return "just some plain chat without any link in it, number " + std::to_string(i);
        default:
            return "[kelto://agent/" + kAgent + "/im message me] or see (kgurl://agent/" + kAgent +
                   ").";
    }
}

void LinkifyThroughput(benchmark::State& state) {
    std::string text;
    // Strings messages together until the text reaches 64 KiB, so one timed call covers many links
    // of each shape.
    for (int i = 0; text.size() < 64 * 1024; ++i) text += Message(i) + " ";
    // A fixed answer keeps the cost of looking up names out of the measurement.
    kt::ui::KgUrlDispatcher::Instance().resolveAgentName = [](const kt::Uuid&) {
        return std::string("Resident");
    };
    for (auto _ : state) benchmark::DoNotOptimize(kt::ui::LinkifyChatText(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    // The dispatcher is a single shared object, so it is put back to its default state; otherwise
    // the stub resolver would stay in place for the benchmarks that run afterwards.
    kt::ui::KgUrlDispatcher::Instance() = kt::ui::KgUrlDispatcher();
}
BENCHMARK(LinkifyThroughput);

void RenderHistoryOfLinkedLines(benchmark::State& state) {
    // The chat document is loaded by a path relative to the source folder.
    std::filesystem::current_path(KT_SOURCE_DIR);
    rml_bench::NullRenderInterface render;
    rml_bench::QuietSystem system;
    Rml::SetRenderInterface(&render);
    Rml::SetSystemInterface(&system);
    Rml::Initialise();
    Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    Rml::Context* context = Rml::CreateContext("bench", {1280, 720});
    {
        // The inner block destroys the window before Rml::Shutdown, while the library it uses is
        // still up.
        kt::ui::ChatFloater chat;
        if (!chat.Load(context)) {
            state.SkipWithError("UI/chat.rml did not load");
        } else {
            chat.Show();
            chat.resolveDisplayName = [](const kt::Uuid&, const std::string& fallback) {
                return fallback;
            };
            // Lines arrive while a conversation is shown, then nearby chat is drawn as a whole.
            chat.SelectSession(kt::Uuid::Random());
            for (int i = 0; i < 500; ++i) {
                kt::msg::ChatFromSimulatorMsg m;
                m.fromName = "Resident " + std::to_string(i);
                m.sourceId = kt::Uuid::Random();
                m.message = Message(i);
                chat.AddLocalChat(m);
            }
            // The null id stands for nearby chat, so this switch shows the 500 lines added above.
            chat.SelectSession(kt::Uuid());
            // Lays the window out once untimed, so the first iteration does not carry the cost of
            // the switch.
            context->Update();
            for (auto _ : state) {
                chat.RenderHistory();
                context->Update();
            }
        }
    }
    Rml::Shutdown();
}
BENCHMARK(RenderHistoryOfLinkedLines)->Unit(benchmark::kMicrosecond);

// The base class is built first, so its context is ready for Load here; the chat window, a member
// of the derived part, is destroyed before that base. When loaded is false the window was not
// shown, and the caller has to skip.
struct ChatScreen : rml_bench::DocumentScreen {
    kt::ui::ChatFloater chat;
    bool loaded = false;
    ChatScreen() {
        loaded = chat.Load(context);
        if (!loaded) return;
        chat.Show();
        chat.resolveDisplayName = [](const kt::Uuid&, const std::string& fallback) {
            return fallback;
        };
    }
};

kt::msg::ChatFromSimulatorMsg NearbyLine(int i) {
    kt::msg::ChatFromSimulatorMsg m;
    m.fromName = "Resident " + std::to_string(i % 50);
    m.sourceType = 1;
    m.sourceId = kt::Uuid::Random();
    // The number at the end tells the lines apart and lets the benchmark recognise the last one.
    m.message = Message(i) + " #" + std::to_string(i);
    return m;
}

void AddLineToLongHistory(benchmark::State& state) {
    ChatScreen screen;
    if (!screen.loaded) {
        state.SkipWithError("UI/chat.rml did not load");
        return;
    }
    // Filling the history and laying it out once happen before the timed loop, so each iteration
    // pays for a single new line.
    for (int i = 0; i < 500; ++i) screen.chat.AddLocalChat(NearbyLine(i));
    screen.context->Update();
    // The input is what it claims: nearby chat is shown and holds and shows 500 lines.
    Rml::Element* history = screen.chat.GetDocument()->GetElementById("chat-history");
    if (!history || history->GetNumChildren() != 500 ||
        screen.chat.GetNearbyLines().size() != 500 || !screen.chat.GetActiveSession().IsNull()) {
        state.SkipWithError("the window does not show a 500-line history");
        return;
    }
    // Numbering goes on from the 500 lines already there. As i is raised after each use, the last
    // line added carries i - 1: after 3 iterations i is 503 and the mark is " #502".
    int i = 500;
    for (auto _ : state) {
        screen.chat.AddLocalChat(NearbyLine(i++));
        screen.context->Update();
    }
    const std::string last = history->GetLastChild()->GetInnerText();
    const std::string mark = " #" + std::to_string(i - 1);
    // The count must still be 500, which means an old line left for each new one. The length is
    // tested before the subtraction, because an unsigned difference would wrap around when the
    // text is shorter than the mark.
    if (history->GetNumChildren() != 500 || last.size() < mark.size() ||
        last.compare(last.size() - mark.size(), mark.size(), mark) != 0)
        state.SkipWithError("the last line shown is not the last line added");
}
BENCHMARK(AddLineToLongHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
