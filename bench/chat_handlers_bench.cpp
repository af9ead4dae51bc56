// Nearby chat as it arrives: ChatFromSimulator bodies decoded and handled, each line logged,
// added to the real chat window, which already shows a 500-line history, and shown in the
// heads-up display's overlay of five lines; microseconds and messages per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/rml_bench_support.h"
#include "msg/social_messages.h"
#include "session/chat_handlers.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "ui/chat_floater.h"

namespace {

void PutText1(std::vector<uint8_t>& b, const std::string& s) {
    b.push_back(static_cast<uint8_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

std::vector<uint8_t> ChatBody(int i) {
    std::vector<uint8_t> b;
    PutText1(b, "Resident " + std::to_string(i % 7));
    b.insert(b.end(), 32, 0x11);   // source and owner ids
    b.insert(b.end(), {1, 1, 1});  // agent, normal, audible
    b.insert(b.end(), 12, 0);      // position
    const std::string text = "chat line " + std::to_string(i) + " with <markup> & \"quotes\"";
    b.push_back(static_cast<uint8_t>(text.size() + 1));
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The screen: the heads-up display and the chat window, both shown, on a session whose chat
// handlers are installed. Windows go before the document library.
struct ChatScreen : rml_bench::DocumentScreen {
    kt::session::SessionState session;
    kt::ui::ChatFloater chat;
    bool loaded = false;
    ChatScreen() {
        session.uiContext = context;
        session.hudDocument = context->LoadDocument("UI/hud.rml");
        loaded = session.hudDocument != nullptr && chat.Load(context);
        if (!loaded) return;
        session.hudDocument->Show();
        chat.Show();
        session.social.chat = &chat;
        kt::session::InstallSocialWindowCallbacks(session);
    }
    ~ChatScreen() { kt::session::DestroySocialWindows(session); }
};

void ChatFromSimulatorThroughHandlerOverlayAndWindow(benchmark::State& state) {
    ChatScreen screen;
    if (!screen.loaded) {
        state.SkipWithError("UI/hud.rml or UI/chat.rml did not load");
        return;
    }
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < 64; ++i) bodies.push_back(ChatBody(i));
    // The input is what it claims: each body decodes to a shown chat line.
    const kt::msg::ChatFromSimulatorMsg probe = kt::msg::DecodeChatFromSimulatorMsg(bodies[3]);
    if (probe.message.rfind("chat line 3 ", 0) != 0 || probe.fromName != "Resident 3") {
        state.SkipWithError("chat bodies do not decode as built");
        return;
    }
    // The handler logs each line; the log goes nowhere while measuring.
    std::ofstream quiet("/dev/null");
    std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
    size_t i = 0;
    // The window shows nearby chat with its 500 lines and the overlay its five before timing.
    for (; i < 500; ++i)
        kt::session::OnChatFromSimulator(
            screen.session, kt::msg::DecodeChatFromSimulatorMsg(bodies[i % bodies.size()]));
    screen.context->Update();
    Rml::Element* history = screen.chat.GetDocument()->GetElementById("chat-history");
    Rml::Element* overlay = screen.session.hudDocument->GetElementById("chat-overlay-messages");
    if (!history || history->GetNumChildren() != 500 ||
        screen.chat.GetNearbyLines().size() != 500 || !overlay || overlay->GetNumChildren() != 5) {
        std::cout.rdbuf(console);
        state.SkipWithError("the window does not show 500 lines and the overlay five");
        return;
    }
    for (auto _ : state) {
        kt::session::OnChatFromSimulator(
            screen.session, kt::msg::DecodeChatFromSimulatorMsg(bodies[i++ % bodies.size()]));
        screen.context->Update();
    }
    std::cout.rdbuf(console);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (screen.session.social.chatOverlayLines.size() != 5 || overlay->GetNumChildren() != 5 ||
        history->GetNumChildren() != 500)
        state.SkipWithError("the overlay does not show five lines or the window 500");
}
BENCHMARK(ChatFromSimulatorThroughHandlerOverlayAndWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
