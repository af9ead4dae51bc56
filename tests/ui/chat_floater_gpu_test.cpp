// The chat window as a person sees it: the real document and theme drawn by the interface
// manager on the GPU, one frame read back from the screen and kept as a PNG.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/temp_folder.h"
#include "tests/ui/ui_device.h"
#include "ui/chat_floater.h"

namespace kt::ui {
namespace {

using testing::Near;
using testing::Rgb;

// These ids are fixed because the tabs are looked up by the text form of an id.
const Uuid kBob = Uuid::FromString("11111111-0000-0000-0000-000000000001");
const Uuid kGroup = Uuid::FromString("33333333-0000-0000-0000-000000000003");
const Uuid kAgent = Uuid::FromString("0123abcd-4567-89ab-cdef-0123456789ab");

// Colours as they are expected on the screen. They have to follow the theme: a changed theme
// colour needs the same change here.
constexpr Rgb kPanel{0x1e, 0x24, 0x30};
constexpr Rgb kHeader{0x2b, 0x33, 0x42};
constexpr Rgb kLine{0x3a, 0x44, 0x56};
constexpr Rgb kActiveTab{0x24, 0x32, 0x4a};
constexpr Rgb kAccent{0x4d, 0xa3, 0xff};
constexpr Rgb kUnreadTab{0x3a, 0x33, 0x22};
constexpr Rgb kUnreadText{0xff, 0xd1, 0x66};

// Source type 1 gets a new random id per call, so each such line comes from another speaker. Type
// 2 has no id of its own but an owner, kAgent, through whom it is named. Type 0 has neither.
msg::ChatFromSimulatorMsg Nearby(const std::string& from, const std::string& text,
                                 uint8_t sourceType, int chatType) {
    msg::ChatFromSimulatorMsg m;
    m.fromName = from;
    m.message = text;
    m.sourceType = sourceType;
    m.chatType = static_cast<msg::ChatType>(chatType);
    m.sourceId = sourceType == 1 ? Uuid::Random() : Uuid();
    m.ownerId = sourceType == 2 ? kAgent : Uuid();
    return m;
}

class ChatWindowScreenshot : public testing::UiDevice {
protected:
    void TearDown() override {
        chat.reset();  // documents go before the interface manager
        UiDevice::TearDown();
    }
    // Pixels of `region` within `tolerance` of `colour`.
    int CountNear(Rml::Element* e, const Rgb& colour, int tolerance) {
        // The box is cut to whole pixels and scanned in full, background included, so the result
        // says how much of a colour is there but not where.
        int count = 0;
        const auto left = static_cast<uint32_t>(e->GetAbsoluteLeft());
        const auto top = static_cast<uint32_t>(e->GetAbsoluteTop());
        for (uint32_t y = top; y < top + static_cast<uint32_t>(e->GetOffsetHeight()); ++y)
            for (uint32_t x = left; x < left + static_cast<uint32_t>(e->GetOffsetWidth()); ++x)
                if (Near(At(x, y), colour, tolerance)) ++count;
        return count;
    }
    // Finds a tab by its session attribute, which is the id as text, or "nearby" for the nearby
    // chat.
    Rml::Element* Tab(const std::string& session) {
        Rml::ElementList tabs;
        chat->GetDocument()->GetElementsByClassName(tabs, "chat-tab");
        for (Rml::Element* t : tabs)
            if (t->GetAttribute<std::string>("data-session", "") == session) return t;
        return nullptr;
    }
    // Reads one screen pixel at an offset from the element's top left corner. The offsets are not
    // checked against its size.
    Rgb Inside(Rml::Element* e, int dx, int dy) {
        return At(static_cast<uint32_t>(e->GetAbsoluteLeft()) + dx,
                  static_cast<uint32_t>(e->GetAbsoluteTop()) + dy);
    }

    // The chat writes its logs into this folder, so the folder is declared first and outlives it.
    test::TempFolder folder;
    std::unique_ptr<ChatFloater> chat;
};

TEST_F(ChatWindowScreenshot, ConversationsTabsAndLinkedLines) {
    ASSERT_TRUE(ready);
    chat = std::make_unique<ChatFloater>();
    ASSERT_TRUE(chat->Load(ui.GetContext()));
    chat->SetUser("Jane Doe", folder.path());
    // Only kAgent has a display name; other ids keep the name that came with the message.
    chat->resolveDisplayName = [](const Uuid& id, const std::string& fallback) {
        return id == kAgent ? std::string("Ann Owner") : fallback;
    };
    chat->SetPosition(40, 40);
    chat->SetSize(900, 620);
    chat->Show();

    // Nearby chat of every kind, with links.
    const std::string agentLink = "kgurl://agent/" + kAgent.ToString();
    const std::string texts[] = {
        "hello there, anyone around?",
        "see [kgurl://teleport/Sandbox%20Island/128/64/25 the sandbox] for the <event> & more",
    };
    // Twenty lines are four rounds of five kinds: speech, an object's shout with a labelled link,
    // an emote with a bare link, a system notice without a sender, and a whisper.
    for (int i = 0; i < 20; ++i) {
        switch (i % 5) {
            case 0:
                chat->AddLocalChat(Nearby("Resident " + std::to_string(i), texts[0], 1, 1));
                break;
            case 1:
                chat->AddLocalChat(Nearby("Greeter Box", texts[1], 2, 2));
                break;
            case 2:
                chat->AddLocalChat(Nearby("Dancer", "spins around " + agentLink, 1, 3));
                break;
            case 3:
                chat->AddLocalChat(Nearby("", "Region restart in 5 minutes", 0, 1));
                break;
            default:
                chat->AddLocalChat(Nearby("Whisperer", "psst, over here", 1, 0));
                break;
        }
    }
    chat->AddImMessage(kBob, "Bob Builder", "did you see [" + agentLink + "/im this] person?",
                       false);
    chat->AddImMessage(kBob, "You", "yes, kgurl://agent/" + kAgent.ToString(), true);
    // The group starts with a message and gets its name from the next call.
    chat->AddGroupMessage(kGroup, "Gus", kAgent, "meeting at noon", false);
    chat->OpenGroupSession(kGroup, "Builders Guild");
    chat->AddGroupMessage(kGroup, "Gus", kAgent, "bring the plans", false);
    // Bob has to be selected before the last group message, because a message to a hidden
    // conversation is what leaves the group tab unread for the checks below.
    chat->SelectSession(kBob);
    chat->AddGroupMessage(kGroup, "Gus", kAgent, "one more thing", false);

    Rml::Element* header = chat->GetDocument()->GetElementById("floater-header");
    ASSERT_NE(header, nullptr);
    // Layout has to be current before the header's position is read.
    ui.Update();
    // This point lies on the plain header background. It serves as the probe for both screenshots,
    // since the header looks the same whichever conversation is shown.
    const uint32_t hx = static_cast<uint32_t>(header->GetAbsoluteLeft()) + 200;
    const uint32_t hy = static_cast<uint32_t>(header->GetAbsoluteTop()) + 4;
    EXPECT_EQ(FrameAndWait(hx, hy, kHeader, 1), kHeader);
    SaveScreenshot("chat");

    Rml::Element* history = chat->GetDocument()->GetElementById("chat-history");
    // The probe sits 30 pixels from the right edge and 6 from the bottom, where the plain panel
    // background is expected.
    EXPECT_TRUE(Near(Inside(history, static_cast<int>(history->GetOffsetWidth()) - 30,
                            static_cast<int>(history->GetOffsetHeight()) - 6),
                     kPanel, 1));
    // The line between the tabs and the history.
    Rml::Element* sidebar = chat->GetDocument()->GetElementById("chat-sidebar");
    // The dividing line is the last pixel column of the sidebar, hence the width minus 1.
    EXPECT_EQ(Inside(sidebar, static_cast<int>(sidebar->GetOffsetWidth()) - 1, 300), kLine);
    // The shown conversation's tab: its background, and label text in the accent colour.
    Rml::Element* active = Tab(kBob.ToString());
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(Near(Inside(active, 3, 3), kActiveTab, 1));
    // Smoothed letter edges blend with the background, so the check asks for a minimum of pixels
    // close to the text colour instead of an exact number.
    EXPECT_GT(CountNear(active, kAccent, 12), 20);
    // The group tab is unread, with its own background and text colour, under its name.
    Rml::Element* unread = Tab(kGroup.ToString());
    ASSERT_NE(unread, nullptr);
    EXPECT_NE(unread->GetInnerText().find("Builders Guild"), std::string::npos);
    EXPECT_TRUE(Near(Inside(unread, 3, 3), kUnreadTab, 1));
    EXPECT_GT(CountNear(unread, kUnreadText, 12), 20);
    // The nearby tab is neither.
    Rml::Element* nearby = Tab("nearby");
    // A count of zero also rules out smoothed edges within the tolerance, so neither highlight
    // colour may appear in this tab.
    EXPECT_EQ(CountNear(nearby, kAccent, 12), 0);
    EXPECT_EQ(CountNear(nearby, kUnreadText, 12), 0);
    // Links in the history are drawn in the accent colour.
    EXPECT_GT(CountNear(history, kAccent, 12), 40);

    // Nearby chat: twenty lines of every kind, with their links.
    chat->SelectSession(Uuid());
    ui.Update();
    Rml::ElementList links;
    history->GetElementsByClassName(links, "chat-link");
    // Four shouts and four emotes carry one link each, which makes eight.
    ASSERT_GE(links.size(), 8u);
    EXPECT_EQ(FrameAndWait(hx, hy, kHeader, 1), kHeader);
    SaveScreenshot("chat_nearby");
    EXPECT_TRUE(Near(Inside(Tab("nearby"), 3, 3), kActiveTab, 1));
    // The eight links fill far more pixels than the conversation with Bob, hence the higher bound.
    EXPECT_GT(CountNear(history, kAccent, 12), 200);
    Rml::ElementList lines;
    history->GetElementsByClassName(lines, "chat-line");
    // One element per message: nothing was merged, dropped or split, links included.
    EXPECT_EQ(lines.size(), 20u);
}

}  // namespace
}  // namespace kt::ui
