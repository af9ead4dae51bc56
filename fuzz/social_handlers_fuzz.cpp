// Simulator messages of chat, instant messages, script dialogs and permission questions, decoded
// from arbitrary bodies and run through the session's handlers into the real heads-up display,
// chat, dialog and permission documents. The newest overlay line must read back as the text it
// came from, with no element made from that text; a button dialog must give one button per
// label. Input: one byte choosing the message, then its body.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "bench/rml_bench_support.h"
#include "fuzz/fuzz_support.h"
#include "msg/social_messages.h"
#include "rml/core.h"
#include "session/chat_handlers.h"
#include "session/script_handlers.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "ui/chat_floater.h"
#include "ui/script_dialog_floater.h"

namespace {

void Fail(const std::string& what) {
    std::fprintf(stderr, "social handlers broken: %s\n", what.c_str());
    std::abort();
}

struct World {
    kt::session::SessionState state;
    std::unique_ptr<kt::ui::ChatFloater> chat;
};

World& Get() {
    static rml_bench::QuietSystem system;
    static rml_bench::NullRenderInterface render;
    static World* world = [] {
        std::filesystem::current_path(KT_SOURCE_DIR);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        auto* w = new World();
        Rml::Context* context = Rml::CreateContext("main", {1280, 720});
        w->state.uiContext = context;
        w->state.hudDocument = context->LoadDocument("UI/hud.rml");
        w->chat = std::make_unique<kt::ui::ChatFloater>();
        if (!w->state.hudDocument || !w->chat->Load(context)) Fail("a document did not load");
        // Lines are kept in memory only: no log folder.
        w->state.social.chat = w->chat.get();
        kt::session::InstallSocialWindowCallbacks(w->state);
        return w;
    }();
    return *world;
}

size_t CountElements(Rml::Element* element) {
    size_t n = 0;
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        Rml::Element* child = element->GetChild(i);
        if (child->GetTagName() != "#text") n += 1 + CountElements(child);
    }
    return n;
}

// The newest overlay line shows `text` (or, for an emote, the sender, a blank and the text).
void CheckOverlay(World& w) {
    const auto& lines = w.state.social.chatOverlayLines;
    Rml::Element* overlay = w.state.hudDocument->GetElementById("chat-overlay-messages");
    if (lines.empty()) return;
    if (overlay->GetNumChildren() != static_cast<int>(lines.size())) Fail("one block per line");
    size_t expected = 0;
    for (const auto& line : lines) expected += (line.chatType != 3 && !line.sender.empty()) ? 3 : 2;
    if (CountElements(overlay) != expected) Fail("an element came from a text");
    const auto& last = lines.back();
    Rml::Element* block = overlay->GetChild(overlay->GetNumChildren() - 1);
    Rml::ElementList spans;
    block->GetElementsByClassName(spans, "overlay-msg");
    if (spans.size() != 1) Fail("one message span");
    const std::string shown = spans[0]->GetInnerText();
    const std::string wanted = last.chatType == 3 ? last.sender + " " + last.text : last.text;
    if (shown != wanted) Fail("overlay text differs from its input");
}

void CheckDialog(World& w, const kt::msg::ScriptDialogMsg& dialog) {
    kt::ui::ScriptDialogFloater* window = w.state.social.scriptDialog.get();
    if (!window || window->IsTextBoxMode()) return;
    Rml::Element* container = window->GetDocument()->GetElementById("dialog-buttons-container");
    Rml::ElementList buttons;
    container->GetElementsByTagName(buttons, "button");
    if (buttons.size() != dialog.buttons.size()) Fail("not one button per label");
    for (size_t i = 0; i < dialog.buttons.size(); ++i) {
        Rml::Element* b = window->GetDocument()->GetElementById("sd-btn-" + std::to_string(i));
        if (!b || b->GetInnerText() != dialog.buttons[i]) Fail("a label reads back differently");
    }
}

}  // namespace

// The handlers log a line or more for each message; keep them off the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = Get();
    const std::span<const uint8_t> body(data + 1, size - 1);
    try {
        switch (data[0] % 4) {
            case 0:
                kt::session::OnChatFromSimulator(w.state,
                                                 kt::msg::DecodeChatFromSimulatorMsg(body));
                CheckOverlay(w);
                break;
            case 1:
                kt::session::OnImprovedInstantMessage(
                    w.state, kt::msg::DecodeImprovedInstantMessageMsg(body));
                CheckOverlay(w);
                break;
            case 2: {
                const kt::msg::ScriptDialogMsg dialog = kt::msg::DecodeScriptDialogMsg(body);
                kt::session::OnScriptDialog(w.state, dialog);
                CheckDialog(w, dialog);
                break;
            }
            default:
                kt::session::OnScriptQuestion(w.state, kt::msg::DecodeScriptQuestionMsg(body));
                if (w.state.social.queuedQuestions.size() > kt::session::kMaxQueuedScriptQuestions)
                    Fail("too many waiting questions");
                break;
        }
    } catch (const std::exception&) {
        // A cut body: the circuit drops such a message before any handler sees it.
    }
    return 0;
}
