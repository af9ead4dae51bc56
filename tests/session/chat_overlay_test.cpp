// The heads-up display's chat overlay as lines come and go: what it shows after each push and
// each refresh, against the same lines drawn into a fresh document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rml/element_document.h"
#include "session/chat_handlers.h"
#include "session/session_state.h"
#include "tests/rml/rml_fixture.h"

namespace kt::session {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

class ChatOverlay : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        for (SessionState* s : {&shown, &fresh}) s->social.now = [this] { return clockNs; };
        shown.hudDocument = context->LoadDocument("UI/hud.rml");
        ASSERT_NE(shown.hudDocument, nullptr);
        shown.hudDocument->Show();
    }
    static Rml::Element* Overlay(const SessionState& s) {
        return s.hudDocument->GetElementById("chat-overlay-messages");
    }
    // The same lines drawn by a document that never showed any.
    std::string Fresh() {
        if (fresh.hudDocument) fresh.hudDocument->Close();
        fresh.hudDocument = context->LoadDocument("UI/hud.rml");
        fresh.social.chatOverlayLines = shown.social.chatOverlayLines;
        RenderChatOverlay(fresh);
        return Overlay(fresh)->GetInnerRML();
    }

    SessionState shown;
    SessionState fresh;
    int64_t clockNs = 1'000 * kSecond;
};

// A new line adds one element and the oldest of six goes; the lines still shown keep theirs.
// After every push and refresh the overlay reads as the lines drawn afresh.
TEST_F(ChatOverlay, NewLinesAppendAndOldLinesLeave) {
    const std::string senders[] = {"", "Ann", "A&B <x>", "Box"};
    const std::string texts[] = {"hi", "<b>bold</b> & \"quoted\"", "o/", "waves"};
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        if (rng() % 4 == 0) {
            clockNs += static_cast<int64_t>(rng() % 8) * kSecond;
            RenderChatOverlay(shown);
        } else {
            Rml::Element* overlay = Overlay(shown);
            std::vector<Rml::Element*> before;
            for (int i = 0; i < overlay->GetNumChildren(); ++i)
                before.push_back(overlay->GetChild(i));
            const size_t held = shown.social.chatOverlayLines.size();
            const bool expiring =
                held > 0 &&
                static_cast<float>(clockNs - shown.social.chatOverlayLines.front().time) / 1e9f >
                    kOverlayLineSeconds;
            // Each text differs, so that each line's element is known (equal lines would be
            // interchangeable).
            PushChatOverlayLine(
                shown, {senders[rng() % 4], texts[rng() % 4] + " " + std::to_string(round),
                        static_cast<uint8_t>(rng() % 3), static_cast<uint8_t>(rng() % 4), clockNs});
            if (!expiring && before.size() == held) {
                // The lines kept are the same elements, in the same order, before the new one.
                const size_t dropped = held == kMaxOverlayLines ? 1 : 0;
                ASSERT_EQ(static_cast<size_t>(overlay->GetNumChildren()), held - dropped + 1);
                for (size_t i = dropped; i < before.size(); ++i)
                    ASSERT_EQ(overlay->GetChild(static_cast<int>(i - dropped)), before[i])
                        << "round " << round;
            }
        }
        ASSERT_EQ(Overlay(shown)->GetInnerRML(), Fresh()) << "round " << round;
        ASSERT_EQ(Overlay(shown)->IsClassSet("visible"), Overlay(fresh)->IsClassSet("visible"));
    }
    context->Update();
}

// Lines taken away other than by the overlay itself still leave it.
TEST_F(ChatOverlay, LinesClearedFromOutsideLeaveTheOverlay) {
    for (int i = 0; i < 3; ++i) PushChatOverlayLine(shown, {"Ann", "line", 1, 1, clockNs});
    shown.social.chatOverlayLines.clear();
    PushChatOverlayLine(shown, {"Bob", "alone", 1, 1, clockNs});
    EXPECT_EQ(Overlay(shown)->GetNumChildren(), 1);
    EXPECT_EQ(Overlay(shown)->GetInnerRML(), Fresh());
}

}  // namespace
}  // namespace kt::session
