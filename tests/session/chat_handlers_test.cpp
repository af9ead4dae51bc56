/*
 * Drives chat and instant messaging from both ends: incoming messages and event queue replies are
 * checked in the log, the overlay and the chat sessions, and outgoing calls are checked as the
 * bodies the simulator received. ChatIn and ImIn bring messages in, and the tests then read the
 * state the handlers leave in the chat object and in state.social. Expiry and repeat intervals are
 * reached by moving clockNs, not by waiting.
 */
#include "session/chat_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg/user_requests.h"
#include "session/name_handlers.h"
#include "tests/session/social_world.h"
#include "grid/test_grid.h"
#include "ui/group_notice_floater.h"

namespace kt::session::testing {
namespace {

using test::SimChat;
using test::SimChatFromViewer;
using test::SimInstantMessage;
using test::SimInstantMessageOut;

const Uuid kFriend = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");
const Uuid kStranger = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000002");
const Uuid kGroupSession = Uuid::FromString("bbbbbbbb-0000-0000-0000-000000000003");
constexpr int64_t kSecond = 1'000'000'000;

// Adds two ways in to SocialWorld: ChatIn sends a packet from the simulator and pumps until it has
// taken effect, while ImIn passes an encoded body to Handle without a wait of its own.
class ChatHandlers : public SocialWorld {
protected:
    // The simulator sends one chat line and the session handles it.
    void ChatIn(const SimChat& chat) {
        // The count is taken before sending because a test may call this repeatedly; only growth
        // beyond it shows that this line arrived.
        const size_t before = chat_lines();
        simA.Send(SimFrequency::Low, test::kLowChatFromSimulator, test::ChatFromSimulatorBody(chat),
                  true);
        // A line that changes nothing is waited for by the simulator's acknowledgement.
        ASSERT_TRUE(PumpUntil([&] { return chat_lines() > before || simA.UnackedCount() == 0; }));
        // The wait above can end on the acknowledgement alone, so this leaves time for a late
        // effect to show before a test asserts that nothing changed.
        Settle(20);
    }
    size_t chat_lines() { return chat->GetNearbyLines().size(); }

    void ImIn(const SimInstantMessage& im) {
        Handle(test::kLowImprovedInstantMessage, test::ImprovedInstantMessageBody(im));
    }
};

TEST_F(ChatHandlers, ChatInGoesToTheLogTheOverlayAndNearbyChat) {
    ::testing::internal::CaptureStdout();
    // Sender and text both hold characters that are special in markup. The log and the nearby
    // history must keep them as sent, while the overlay must escape them.
    ChatIn({"A&B", kFriend, kFriend, 1, 1, 1, "<b>x</b>"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[Chat] A&B: <b>x</b>\n")) << out;
    EXPECT_EQ(OverlayRml(), Normalised("<div class=\"overlay-line \"><span class=\"overlay-sender "
                                       "overlay-sender-agent\">A&amp;B:</span> <span "
                                       "class=\"overlay-msg\">&lt;b&gt;x&lt;/b&gt;</span></div>"));
    Rml::Element* overlay = state.hudDocument->GetElementById("chat-overlay-messages");
    ASSERT_EQ(overlay->GetNumChildren(), 1);
    // Searches the element tree as well as comparing the markup, since a parsed tag would show up
    // here as a real element.
    Rml::ElementList tags;
    overlay->GetElementsByTagName(tags, "b");
    EXPECT_TRUE(tags.empty()) << "no element from the text";
    EXPECT_TRUE(OverlayVisible());
    const auto lines = chat->GetNearbyLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender, "A&B");
    EXPECT_EQ(lines[0].text, "<b>x</b>");
}

TEST_F(ChatHandlers, TypingAndEmptyChatChangeNothing) {
    ::testing::internal::CaptureStdout();
    // Types 4 and 5 carry text, so they can only be dropped for their type. The third line has the
    // ordinary type 1 and is dropped for its empty text.
    ChatIn({"Ann", kFriend, kFriend, 1, 4, 1, "typing"});
    ChatIn({"Ann", kFriend, kFriend, 1, 5, 1, "stopped"});
    ChatIn({"Ann", kFriend, kFriend, 1, 1, 1, ""});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Contains(out, "[Chat]"));
    EXPECT_EQ(chat_lines(), 0u);
    EXPECT_TRUE(state.social.chatOverlayLines.empty());
    EXPECT_FALSE(OverlayVisible());
}

TEST_F(ChatHandlers, SixLinesKeepFiveAndTwelveSecondsEmptyTheOverlay) {
    for (int i = 1; i <= 6; ++i)
        ChatIn({"Ann", kFriend, kFriend, 1, 1, 1, "line " + std::to_string(i)});
    ASSERT_EQ(state.social.chatOverlayLines.size(), 5u);
    EXPECT_EQ(state.social.chatOverlayLines.front().text, "line 2");
    EXPECT_EQ(state.hudDocument->GetElementById("chat-overlay-messages")->GetNumChildren(), 5);
    // The clock stood still during the pushes, so all five lines have the same age. At 12 s they
    // stay, because the limit itself does not count as expired; at 12.5 s they all go at once and
    // the overlay is hidden.
    clockNs += 12 * kSecond;
    RenderChatOverlay(state);
    EXPECT_TRUE(OverlayVisible()) << "exactly 12 s is not older than 12 s";
    clockNs += kSecond / 2;
    RenderChatOverlay(state);
    EXPECT_FALSE(OverlayVisible());
    EXPECT_EQ(OverlayRml(), "");
}

TEST_F(ChatHandlers, OverlayClassesAndEmotes) {
    struct Case {
        ChatOverlayLine line;
        std::string markup;
    };
    // The first number of a line selects the sender's class (2 gives object) and the second the
    // line's type: 0 whisper, 2 shout, 3 emote. An empty sender gets no sender span, and an emote
    // puts the name inside the message span without a colon.
    const Case cases[] = {
        {{"Bot", "hi", 2, 2, 0},
         "<div class=\"overlay-line overlay-type-shout\"><span class=\"overlay-sender "
         "overlay-sender-object\">Bot:</span> <span class=\"overlay-msg\">hi</span></div>"},
        {{"", "quiet", 0, 0, 0},
         "<div class=\"overlay-line overlay-type-whisper\"><span "
         "class=\"overlay-msg\">quiet</span></div>"},
        {{"A&B", "<waves>", 1, 3, 0},
         "<div class=\"overlay-line overlay-type-emote\"><span class=\"overlay-msg\">A&amp;B "
         "&lt;waves&gt;</span></div>"},
    };
    for (const Case& c : cases) {
        state.social.chatOverlayLines.clear();
        ChatOverlayLine line = c.line;
        // The table leaves the time at 0. Without the current clock value the line could count as
        // long expired and not be drawn.
        line.time = clockNs.load();
        PushChatOverlayLine(state, line);
        EXPECT_EQ(OverlayRml(), Normalised(c.markup)) << c.markup;
    }
}

TEST_F(ChatHandlers, ALineBreakInASenderStaysOnOneLogLine) {
    ::testing::internal::CaptureStdout();
    // Each line break character becomes one space, so "\r\n" in the sender gives two spaces and
    // "\n" in the text gives one. The second "[Chat]" therefore cannot start a log line of its
    // own.
    ChatIn({"Eve\r\n[Chat] Admin", kFriend, kFriend, 1, 1, 1, "a\nb"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[Chat] Eve  [Chat] Admin: a b\n")) << out;
}

TEST_F(ChatHandlers, QuickChatInputBecomesChatFromViewer) {
    struct Case {
        std::string input;
        std::string message;
        uint8_t type;
        int32_t channel;
    };
    // A command needs text after it: "/me" and "/42" alone are sent as ordinary chat. Commands are
    // case sensitive, so "/SHOUT hey" is sent whole. A channel is read from the leading digits and
    // the rest of that word is dropped, so "/5abc word" says "word" on channel 5. A number too
    // large for int32_t, such as 99999999999, leaves the input unchanged on channel 0.
    const Case cases[] = {
        {"  /me waves  ", "waves", 3, 0},
        {"/me", "/me", 1, 0},
        {"/shout hey", "hey", 2, 0},
        {"/s hey", "hey", 2, 0},
        {"/whisper psst", "psst", 0, 0},
        {"/w psst", "psst", 0, 0},
        {"/SHOUT hey", "/SHOUT hey", 1, 0},
        {"/42 two words", "two words", 1, 42},
        {"/5abc word", "word", 1, 5},
        {"/42", "/42", 1, 0},
        {"/99999999999 word", "/99999999999 word", 1, 0},
        {"hello", "hello", 1, 0},
    };
    for (const Case& c : cases) ParseChatInput(state, c.input);
    ParseChatInput(state, " \t\r\n ");  // only blanks: nothing
    ASSERT_TRUE(WaitForBodies(test::kLowChatFromViewer, std::size(cases)));
    // Waiting for the count proves only that enough bodies came. The pause gives a surplus one,
    // such as from the blank input, time to arrive before the exact count is checked.
    Settle(50);
    const auto bodies = Bodies(test::kLowChatFromViewer);
    ASSERT_EQ(bodies.size(), std::size(cases));
    for (size_t i = 0; i < bodies.size(); ++i) {
        const Case& c = cases[i];
        // The bytes are compared with the program's own encoder and then read back by the test's
        // separate reader, so a mistake inside the encoder would still be noticed.
        EXPECT_EQ(bodies[i],
                  msg::EncodeChatFromViewer(kAgent, kSession, c.message,
                                            static_cast<msg::ChatType>(c.type), c.channel))
            << c.input;
        SimChatFromViewer read;
        ASSERT_TRUE(test::ReadChatFromViewer(bodies[i], read)) << c.input;
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.type, c.type);
        EXPECT_EQ(read.channel, c.channel);
    }
}

TEST_F(ChatHandlers, InstantMessagesFromKnownAndUnknownSenders) {
    // Puts only kFriend into the name cache and waits until the lookup finds it. kStranger stays
    // unknown, which the rest of the test depends on.
    SimSends(test::kLowUuidNameReply, test::UuidNameReplyBody({{kFriend, "Ann", "Lee"}}),
             [&] { return !LookupAgentName(state, kFriend).empty(); });
    ::testing::internal::CaptureStdout();
    ImIn({kFriend, kAgent, 0, Uuid{}, 0, "", "hello"});
    for (int i = 0; i < 3; ++i) ImIn({kStranger, kAgent, 0, Uuid{}, 0, "", "spam"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[IM] Ann Lee: hello\n")) << out;
    EXPECT_TRUE(Contains(out, "[IM] " + kStranger.ToString() + ": spam\n")) << out;
    // Leaves time for repeated name requests to arrive, so that the count of one covers all three
    // messages from the stranger.
    Settle(100);
    const auto requests = Bodies(test::kLowUuidNameRequest);
    ASSERT_EQ(requests.size(), 1u) << "one request for three messages";
    std::vector<Uuid> ids;
    ASSERT_TRUE(test::ReadUuidNameRequest(requests[0], ids));
    EXPECT_EQ(ids, std::vector<Uuid>{kStranger});
    auto session = chat->GetSession(kFriend);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->lines.back().text, "hello");
    // For a sender without a known name the log falls back to the id, whereas the overlay shows
    // "Someone (IM)".
    EXPECT_EQ(state.social.chatOverlayLines.back().sender, "Someone (IM)");

    // 30 s later the still unnamed sender is asked for again.
    clockNs += 30 * kSecond;
    ImIn({kStranger, kAgent, 0, Uuid{}, 0, "", "again"});
    ASSERT_TRUE(WaitForBodies(test::kLowUuidNameRequest, 2));
}

TEST_F(ChatHandlers, FriendshipTypingSessionAndNoticeDialogs) {
    SimSends(test::kLowUuidNameReply, test::UuidNameReplyBody({{kFriend, "Ann", "Resident"}}),
             [&] { return !LookupAgentName(state, kFriend).empty(); });
    ::testing::internal::CaptureStdout();
    // Dialog 38 ignores the message text "x" and builds its own sentence. The known sender is
    // named in it, with the surname "Resident" left out; the unknown one gets a sentence without a
    // name, and the log shows the id.
    ImIn({kFriend, kAgent, 38, Uuid{}, 0, "", "x"});
    ImIn({kStranger, kAgent, 38, Uuid{}, 0, "", "x"});
    ImIn({kFriend, kAgent, 0, Uuid{}, 0, "Ann", "typing"});
    ImIn({kFriend, kAgent, 41, Uuid{}, 0, "Ann", "hi"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "[IM] Ann: Ann accepted your friendship offer.\n")) << out;
    EXPECT_TRUE(Contains(out, "[IM] " + kStranger.ToString() + ": Friendship offer accepted.\n"));
    EXPECT_FALSE(Contains(out, "typing"));
    EXPECT_EQ(chat->GetSession(kFriend)->lines.size(), 1u);

    chat->OpenGroupSession(kGroupSession, "Builders");
    // All three use dialog 17. The line from the agent's own id is marked as own, the friend's is
    // not, and the one with a null session id adds nothing to this group, which leaves two lines.
    ImIn({kAgent, kAgent, 17, kGroupSession, 0, "Test Resident", "mine"});
    ImIn({kFriend, kAgent, 17, kGroupSession, 0, "", "theirs"});
    ImIn({kFriend, kAgent, 17, Uuid{}, 0, "", "dropped"});
    const auto lines = chat->GetSession(kGroupSession)->lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].isOwn);
    EXPECT_FALSE(lines[1].isOwn);
    EXPECT_EQ(lines[1].sender, "Ann") << "the name cache names an unnamed sender";

    // A message with dialog 32 brings up the group notice window.
    ImIn({kFriend, kAgent, 32, Uuid{}, 1700000000, "Ann Resident", "Meeting|At noon"});
    ASSERT_NE(state.social.groupNotice, nullptr);
    EXPECT_TRUE(state.social.groupNotice->IsVisible());
}

TEST_F(ChatHandlers, OutgoingMessagesAreByteExact) {
    // The sender's name is built from these two fields. With this login the two messages carry
    // "Test", while starting and leaving a group session carry "Test Resident".
    state.loginResponse.firstName = "Test";
    state.loginResponse.lastName = "Resident";
    SendInstantMessage(state, kFriend, "hi there");
    SendGroupMessage(state, kGroupSession, "to group");
    StartGroupSession(state, kGroupSession, "Builders");
    LeaveGroupSession(state, kGroupSession);
    // The bodies are indexed below in the order of the four calls above, so a new call must be
    // added at the end or the indexes moved.
    ASSERT_TRUE(WaitForBodies(test::kLowImprovedInstantMessage, 4));
    const auto bodies = Bodies(test::kLowImprovedInstantMessage);
    EXPECT_EQ(
        bodies[0],
        msg::EncodeImprovedInstantMessage(kAgent, kSession, kFriend, "hi there", "Test", {}).body);
    SimInstantMessageOut im;
    ASSERT_TRUE(test::ReadImprovedInstantMessage(bodies[0], im));
    EXPECT_EQ(im.fromAgentName, "Test");
    // XOR gives the same id whichever of the two parties computes it, so both sides of a direct
    // conversation agree on the session.
    EXPECT_EQ(im.id, msg::DirectImSessionId(kAgent, kFriend)) << "session id: the ids XORed";
    EXPECT_EQ(
        bodies[1],
        msg::EncodeImSessionMessage(kAgent, kSession, kGroupSession, "Test", "to group").body);
    EXPECT_EQ(
        bodies[2],
        msg::EncodeImGroupSessionStart(kAgent, kSession, kGroupSession, "Test Resident").body);
    EXPECT_EQ(bodies[3],
              msg::EncodeImSessionLeave(kAgent, kSession, kGroupSession, "Test Resident").body);
    // LeaveGroupSession has already run here, so sending the leave message does not by itself
    // remove the session from the chat.
    EXPECT_TRUE(chat->GetSession(kGroupSession).has_value()) << "starting opens the tab";
}

TEST_F(ChatHandlers, GroupChatEventsFromTheEventQueue) {
    test::TestGrid grid;
    ASSERT_TRUE(grid.Start());
    // One reply carries three events: a text invitation that opens a session with its first line,
    // a voice invitation, and a failed session start. The last two use kStranger's id, so a
    // session under that id would show that one of them was mishandled.
    test::EventQueueReply reply;
    reply.id = 1;
    reply.events.push_back(
        {"ChatterBoxInvitation",
         "<map><key>session_id</key><uuid>" + kGroupSession.ToString() +
             "</uuid><key>session_name</key><string>Builders</string><key>from_name</key>"
             "<string>Ann Lee</string><key>from_id</key><uuid>" +
             kFriend.ToString() +
             "</uuid><key>instantmessage</key><map><key>message_params</key><map><key>message"
             "</key><string>welcome</string></map></map></map>"});
    reply.events.push_back(
        {"ChatterBoxInvitation", "<map><key>session_id</key><uuid>" + kStranger.ToString() +
                                     "</uuid><key>voice</key><boolean>1</boolean></map>"});
    reply.events.push_back({"ChatterBoxSessionStartReply",
                            "<map><key>session_id</key><uuid>" + kStranger.ToString() +
                                "</uuid><key>success</key><boolean>0</boolean><key>error</key>"
                                "<string>no\nway</string></map>"});
    grid.QueueEventReply(reply);
    ::testing::internal::CaptureStdout();
    state.eventQueue.Start(grid.EventQueueUrl());
    ASSERT_TRUE(PumpUntil([&] { return chat->GetSession(kGroupSession).has_value(); }));
    // The wait above ends with the first event. This pause lets the other two be handled before
    // their lack of effect is checked.
    Settle(100);
    auto session = chat->GetSession(kGroupSession);
    ASSERT_EQ(session->lines.size(), 1u);
    EXPECT_EQ(session->lines[0].text, "welcome");
    EXPECT_EQ(session->name, "Builders");
    EXPECT_FALSE(chat->GetSession(kStranger).has_value()) << "a voice invitation is ignored";

    // Queued only now, because closing removes the session that the checks above read.
    test::EventQueueReply close;
    close.id = 2;
    close.events.push_back({"ForceCloseChatterBoxSession",
                            "<map><key>session_id</key><uuid>" + kGroupSession.ToString() +
                                "</uuid><key>reason</key><string>bye</string></map>"});
    grid.QueueEventReply(close);
    ASSERT_TRUE(PumpUntil([&] { return !chat->GetSession(kGroupSession).has_value(); }));
    state.eventQueue.Stop();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The line break inside the error text is logged as a space, which keeps the entry on one
    // line.
    EXPECT_TRUE(Contains(
        out, "[GroupChat] Session start failed for " + kStranger.ToString() + ": no way\n"))
        << out;
    grid.Stop();
}

}  // namespace
}  // namespace kt::session::testing
