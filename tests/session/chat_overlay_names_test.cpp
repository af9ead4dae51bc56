#include <gtest/gtest.h>

#include <string>

#include "session/chat_handlers.h"
#include "tests/session/social_world.h"

namespace kt::session::testing {
namespace {

using ChatOverlayNames = SocialWorld;

// A sender's name is grid text: whatever markup it holds shows as text in the heads-up display
// and never becomes an element of it, in a spoken line as in an emote (where the name leads the
// message) and from an object as from an avatar.
TEST_F(ChatOverlayNames, MarkupInASendersNameShowsAsText) {
    struct Case {
        const char* what;
        ChatOverlayLine line;
        std::string text;  // what the overlay line reads
    };
    const Case cases[] = {
        {"an avatar's spoken line", {"<b>x</b>", "hello", 1, 1, 0}, "<b>x</b>: hello"},
        {"an avatar's emote", {"<b>x</b>", "waves", 1, 3, 0}, "<b>x</b> waves"},
        {"an object's line",
         {"<i>Box</i><img src='a.png'/>", "ping", 2, 1, 0},
         "<i>Box</i><img src='a.png'/>: ping"},
        {"an object's emote", {"<i>Box</i>", "<b>spins</b>", 2, 3, 0}, "<i>Box</i> <b>spins</b>"},
    };
    for (const Case& c : cases) {
        state.social.chatOverlayLines.clear();
        ChatOverlayLine line = c.line;
        line.time = clockNs.load();
        PushChatOverlayLine(state, line);
        Rml::Element* overlay = state.hudDocument->GetElementById("chat-overlay-messages");
        ASSERT_NE(overlay, nullptr);
        ASSERT_EQ(overlay->GetNumChildren(), 1) << c.what;
        for (const char* tag : {"b", "i", "img"}) {
            Rml::ElementList found;
            overlay->GetElementsByTagName(found, tag);
            EXPECT_TRUE(found.empty()) << c.what << ": the sender's name put a <" << tag
                                       << "> element into the heads-up display: " << OverlayRml();
        }
        std::string shown;
        Rml::ElementList spans;
        overlay->GetElementsByTagName(spans, "span");
        for (Rml::Element* span : spans) {
            if (!shown.empty()) shown += " ";
            for (int i = 0; i < span->GetNumChildren(); ++i)
                if (span->GetChild(i)->IsTextNode())
                    shown += static_cast<Rml::ElementText*>(span->GetChild(i))->GetText();
        }
        EXPECT_EQ(shown, c.text) << c.what << ": the overlay does not read as the line was sent";
    }
}

}  // namespace
}  // namespace kt::session::testing
