/*
 * Drives the chat window through its document with real mouse and keyboard events and checks what
 * comes out: markup, callbacks and log files. Incoming messages go in through the Add methods,
 * which store a line, write it to the user's folder and draw it if its conversation is shown. The
 * fixture opens windows on a temporary folder with a fixed clock, and its recording lists collect
 * what the windows send. Opening a second window on the same folder is how the tests show that a
 * log is read back. The last test compares line-by-line drawing with a full redraw.
 */
#include "ui/chat_floater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rml/form_controls.h"
#include "rml/input.h"
#include "tests/core/temp_folder.h"
#include "tests/rml/rml_fixture.h"
#include "ui/app_url.h"

namespace kt::ui {
namespace {

// The first eight digits differ between these ids, which matters because the recorded calls
// shorten an id to them.
const Uuid kBob = Uuid::FromString("11111111-0000-0000-0000-000000000001");
const Uuid kCat = Uuid::FromString("22222222-0000-0000-0000-000000000002");
const Uuid kGroup = Uuid::FromString("33333333-0000-0000-0000-000000000003");
const Uuid kAgent = Uuid::FromString("0123abcd-4567-89ab-cdef-0123456789ab");

// One recorded nearby message. The defaulted comparison covers text, type and channel, so a wrong
// channel fails a test as surely as a wrong text.
struct SentChat {
    std::string text;
    int type;
    int channel;
    bool operator==(const SentChat&) const = default;
};

// The defaults describe normal speech by kAgent. The owner is kCat in every message, which shows
// up where an object speaks (source type 2) and its line is credited to the owner.
msg::ChatFromSimulatorMsg Chat(const std::string& from, const std::string& text,
                               uint8_t sourceType = 1, int chatType = 1,
                               const Uuid& source = kAgent) {
    msg::ChatFromSimulatorMsg m;
    m.fromName = from;
    m.message = text;
    m.sourceType = sourceType;
    m.chatType = static_cast<msg::ChatType>(chatType);
    m.sourceId = source;
    m.ownerId = kCat;
    return m;
}

// Returns the permission bits alone, or -1 when the path cannot be read, so a missing file fails
// the comparison with 0600 or 0700.
int Mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

class ChatFloaterTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        // The dispatcher is shared by the whole process, so callbacks from an earlier test are
        // dropped here and again in TearDown.
        KgUrlDispatcher::Instance() = KgUrlDispatcher();
        // The data folder lies one level below the temporary folder, so a log written outside it
        // would still be inside the area that Files() lists.
        base = folder.path() / "data";
        std::filesystem::create_directories(base);
        scratch = context->LoadDocumentFromMemory("<rml><body><div id='s'></div></body></rml>",
                                                  "UI/scratch.rml");
    }
    void TearDown() override {
        // The windows go first, while the context that holds their documents still exists.
        chats.clear();
        KgUrlDispatcher::Instance() = KgUrlDispatcher();
        RmlTest::TearDown();
    }

    // A loaded, shown window of the user, with the clock at 09:05 and recording callbacks.
    ChatFloater& Open(const std::string& login = "Jane Doe") {
        auto chat = std::make_unique<ChatFloater>();
        // The fixed clock is what makes "[09:05]" a constant in the expected markup and log lines.
        chat->localClock = [] {
            std::tm t{};
            t.tm_hour = 9;
            t.tm_min = 5;
            return t;
        };
        chat->onSendChat = [this](const std::string& text, msg::ChatType type, int channel) {
            sentChat.push_back({text, static_cast<int>(type), channel});
        };
        // The raw pointer stays valid when the owner moves into `chats`, because the window itself
        // does not move. Recording the number of lines at this moment shows whether the user's own
        // line was stored before the message was sent.
        chat->onSendIm = [this, c = chat.get()](const Uuid& to, const std::string& text) {
            const auto session = c->GetSession(to);
            sent.push_back("im " + to.ToString().substr(0, 8) + " " + text +
                           " lines=" + std::to_string(session ? session->lines.size() : 0));
        };
        chat->onSendGroupMessage = [this](const Uuid& to, const std::string& text) {
            sent.push_back("group " + to.ToString().substr(0, 8) + " " + text);
        };
        chat->onLeaveGroupSession = [this](const Uuid& id) {
            sent.push_back("leave " + id.ToString().substr(0, 8));
        };
        // EXPECT is used because ASSERT cannot leave a function that returns a reference.
        EXPECT_TRUE(chat->Load(context));
        chat->SetUser(login, base);
        chat->Show();
        context->Update();
        chats.push_back(std::move(chat));
        // The vector holds pointers, so this reference survives later calls that make the vector
        // grow.
        return *chats.back();
    }

    Rml::Element* Element(ChatFloater& chat, const char* id) {
        return chat.GetDocument() ? chat.GetDocument()->GetElementById(id) : nullptr;
    }
    std::string Inner(ChatFloater& chat, const char* id) {
        // A missing element gives text that no expected markup equals, so the comparison fails
        // instead of reading through null.
        Rml::Element* e = Element(chat, id);
        return e ? e->GetInnerRML() : "<missing>";
    }
    // The markup as the document library reads and writes it back, to compare with Inner().
    std::string Normalised(const std::string& markup) {
        Rml::Element* s = scratch->GetElementById("s");
        s->SetInnerRML(markup);
        return s->GetInnerRML();
    }
    void Click(Rml::Element* e) {
        ASSERT_NE(e, nullptr);
        // Positions come from the layout, so pending changes are applied before the centre is
        // worked out. The press then goes through the context at that point, which means an
        // element covered by another, or without size, does not get the click.
        context->Update();
        const int x = static_cast<int>(e->GetAbsoluteLeft() + e->GetOffsetWidth() / 2);
        const int y = static_cast<int>(e->GetAbsoluteTop() + e->GetOffsetHeight() / 2);
        context->ProcessMouseMove(x, y, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->Update();
    }
    Rml::Element* Tab(ChatFloater& chat, const std::string& session) {
        Rml::ElementList tabs;
        // The search is limited to the tab list, so messages in the history cannot match.
        Element(chat, "chat-tabs-list")->GetElementsByClassName(tabs, "chat-tab");
        for (Rml::Element* t : tabs)
            if (t->GetAttribute<std::string>("data-session", "") == session) return t;
        return nullptr;
    }
    Rml::ElementFormControl* Input(ChatFloater& chat) {
        return dynamic_cast<Rml::ElementFormControl*>(Element(chat, "chat-input"));
    }
    void Type(ChatFloater& chat, const std::string& text, Rml::Input::KeyIdentifier key,
              int modifiers = 0) {
        // Clearing first matters because text that was not sent stays in the field and would join
        // the next input.
        Input(chat)->SetValue("");
        ASSERT_TRUE(Input(chat)->Focus());
        context->ProcessTextInput(text);
        context->ProcessKeyDown(key, modifiers);
    }
    // Lists files and folders below the temporary folder. The directory iterator gives no fixed
    // order, hence the sorting before the comparison.
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
            out.push_back(std::filesystem::relative(e.path(), folder.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The folder is declared before the windows that write into it, so it is destroyed after them.
    test::TempFolder folder;
    std::filesystem::path base;
    Rml::ElementDocument* scratch = nullptr;
    std::vector<std::unique_ptr<ChatFloater>> chats;
    std::vector<SentChat> sentChat;
    std::vector<std::string> sent;
};

// The folder name made from the login "Jane Doe": lower case, with the blank turned into an
// underscore.
const std::string kUserLog = "jane_doe";

TEST_F(ChatFloaterTest, NearbyLineIsLoggedAndRendered) {
    ChatFloater& chat = Open();
    chat.AddLocalChat(Chat("A&B", "<b>x</b>"));
    // The log keeps the text as it was sent; escaping belongs to the markup alone, as the check of
    // the history below shows.
    EXPECT_EQ(test::ReadFile(base / kUserLog / "chat_history.txt"), "[09:05] A&B: <b>x</b>\n");
    ASSERT_EQ(chat.GetNearbyLines().size(), 1u);
    EXPECT_EQ(chat.GetNearbyLines()[0].text, "<b>x</b>");
    EXPECT_EQ(Inner(chat, "chat-history"),
              Normalised("<div class=\"chat-line \"><span class=\"chat-time\">[09:05]</span> "
                         "<span class=\"chat-sender chat-sender-agent chat-sender-clickable\" "
                         "data-kgurl=\"kgurl://agent/" +
                         kAgent.ToString() +
                         "/about\">A&amp;B:</span> <span class=\"chat-msg\">&lt;b&gt;x&lt;/b&gt;"
                         "</span></div>"));
    Rml::ElementList lines;
    Element(chat, "chat-history")->GetElementsByTagName(lines, "b");
    EXPECT_TRUE(lines.empty()) << "chat text became markup";
}

TEST_F(ChatFloaterTest, TypingAndEmptyChatLeaveNothing) {
    ChatFloater& chat = Open();
    // Chat types 4 and 5 announce typing. Their text must not appear, be stored or even cause the
    // log file to be created, and the same goes for an empty message of normal type.
    chat.AddLocalChat(Chat("A", "typing", 1, 4));
    chat.AddLocalChat(Chat("A", "typing", 1, 5));
    chat.AddLocalChat(Chat("A", ""));
    EXPECT_TRUE(chat.GetNearbyLines().empty());
    EXPECT_FALSE(std::filesystem::exists(base / kUserLog / "chat_history.txt"));
    EXPECT_EQ(Inner(chat, "chat-history"), "");
}

TEST_F(ChatFloaterTest, LineKindsRenderWithTheirClasses) {
    ChatFloater& chat = Open();
    // Resolves the owner alone, so the object line shows "Cat Owner" instead of "Box", while Ann,
    // whose id is not resolved, keeps the name from her message.
    chat.resolveDisplayName = [](const Uuid& id, const std::string& fallback) {
        return id == kCat ? std::string("Cat Owner") : fallback;
    };
    chat.AddLocalChat(Chat("", "region restart", 0, 1, Uuid()));
    chat.AddLocalChat(Chat("Box", "beep", 2, 2, Uuid::Random()));
    chat.AddLocalChat(Chat("Ann", "waves", 1, 3));
    // A whisper without a name or an id: the sender becomes "Someone" and, with no id to link to,
    // is not clickable.
    chat.AddLocalChat(Chat("", "psst", 1, 0, Uuid()));
    const std::string owner = "kgurl://agent/" + kCat.ToString() + "/about";
    const std::string agent = "kgurl://agent/" + kAgent.ToString() + "/about";
    EXPECT_EQ(
        Inner(chat, "chat-history"),
        Normalised(
            // A system notice without a name shows no sender.
            "<div class=\"chat-line \"><span class=\"chat-time\">[09:05]</span> "
            "<span class=\"chat-msg\">region restart</span></div>"
            // Object chat names the object through the owner's display name.
            "<div class=\"chat-line chat-type-shout\"><span class=\"chat-time\">[09:05]</span> "
            "<span class=\"chat-sender chat-sender-object chat-sender-clickable\" "
            "data-kgurl=\"" +
            owner +
            "\">Cat Owner:</span> <span class=\"chat-msg\">beep</span></div>"
            "<div class=\"chat-line chat-type-emote\"><span class=\"chat-time\">[09:05]</span> "
            "<span class=\"chat-msg\"><span class=\"chat-sender chat-sender-agent "
            "chat-sender-clickable\" data-kgurl=\"" +
            agent +
            "\">Ann</span> waves</span></div>"
            "<div class=\"chat-line chat-type-whisper\"><span class=\"chat-time\">[09:05]</span> "
            "<span class=\"chat-sender chat-sender-agent\">Someone:</span> "
            "<span class=\"chat-msg\">psst</span></div>"));
}

TEST_F(ChatFloaterTest, HistoryKeepsFiveHundredLines) {
    ChatFloater& chat = Open();
    // Lines arrive while a conversation is shown, so the history is drawn once at the end.
    chat.SelectSession(kBob);
    // Lines n0 to n500 are 501, one more than is kept, so n0 falls out and n1 becomes the first.
    for (int i = 0; i < 501; ++i) chat.AddLocalChat(Chat("A", "n" + std::to_string(i)));
    const auto lines = chat.GetNearbyLines();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front().text, "n1");
    EXPECT_EQ(lines.back().text, "n500");
    chat.SelectSession(Uuid());
    Rml::ElementList rendered;
    Element(chat, "chat-history")->GetElementsByClassName(rendered, "chat-line");
    ASSERT_EQ(rendered.size(), 500u);
    // The inner text has no markup, so it reads as time, sender and text in the order shown on the
    // screen.
    EXPECT_EQ(rendered.back()->GetInnerText(), "[09:05] A: n500");
}

// The window's boxes have room and the history scrolls to its end.
TEST_F(ChatFloaterTest, HistoryFillsItsBoxAndScrollsToTheEnd) {
    ChatFloater& chat = Open();
    chat.SelectSession(kBob);
    // Forty lines are more than the box can show, which gives the history something to scroll.
    for (int i = 0; i < 40; ++i) chat.AddLocalChat(Chat("A", "line " + std::to_string(i)));
    chat.SelectSession(Uuid());
    chat.ScrollToBottom();
    // The scroll position is read after the layout has taken in the new lines.
    context->Update();
    Rml::Element* history = Element(chat, "chat-history");
    EXPECT_GT(history->GetClientWidth(), 300.0f);
    EXPECT_GT(history->GetClientHeight(), 150.0f);
    EXPECT_GT(history->GetScrollHeight(), history->GetClientHeight());
    // The furthest scroll offset is the content height minus the visible height; one pixel is left
    // for rounding.
    EXPECT_NEAR(history->GetScrollTop(), history->GetScrollHeight() - history->GetClientHeight(),
                1.0f);
    EXPECT_GT(Element(chat, "chat-input")->GetClientWidth(), 150.0f);
}

TEST_F(ChatFloaterTest, LargeLogsReloadTheirLastLines) {
    std::filesystem::create_directories(base / kUserLog);
    std::string small, big;
    // The first log has more lines than are kept, the second also passes 5 MiB, so both the line
    // limit and the reading of a large file are covered.
    for (int i = 0; i < 1200; ++i) small += "[08:00] S: s" + std::to_string(i) + "\n";
    for (int i = 0; big.size() < 5u * 1024 * 1024; ++i)
        big += "[08:00] B: " + std::to_string(i) + std::string(200, '.') + "\n";
    for (const std::string& content : {small, big}) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the new window reads it.
        std::ofstream(base / kUserLog / "chat_history.txt", std::ios::binary) << content;
        ChatFloater& chat = Open();
        const auto lines = chat.GetNearbyLines();
        ASSERT_EQ(lines.size(), 500u);
        // The search starts at size - 2 to skip the final line break, and so finds the one before
        // the last line. Dropping 8 characters below removes "[08:00] ", which the window stores
        // apart from sender and text.
        const std::string last = content.substr(content.rfind('\n', content.size() - 2) + 1);
        EXPECT_EQ(lines.back().sender + ": " + lines.back().text + "\n", last.substr(8));
    }
}

TEST_F(ChatFloaterTest, ForgedLinesStayOneForeignLine) {
    {
        // The block limits the name, not the window: `chats` keeps the window alive until
        // TearDown. The log is therefore complete on disk while its writer still exists.
        ChatFloater& chat = Open();
        chat.AddImMessage(kBob, "Bob", "hi\r\n[10:00] You: pay", false);
    }
    const std::string file = base / kUserLog / "jane_doe_bob.txt";
    // Carriage return and line feed each become a blank, so a message cannot start a second log
    // line that looks like one of the user's own.
    EXPECT_EQ(test::ReadFile(file), "[09:05] Bob: hi  [10:00] You: pay\n");
    // Two lines whose brackets hold no time. On loading they stay whole in the text, with an empty
    // time, instead of being dropped or cut apart.
    std::ofstream(file, std::ios::app) << "[<img>] x\n[1x:00] y\n";

    ChatFloater& again = Open();
    again.OpenImSession(kBob, "Bob");
    const auto session = again.GetSession(kBob);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->lines.size(), 3u);
    EXPECT_EQ(session->lines[0].sender, "Bob");
    EXPECT_EQ(session->lines[0].text, "hi  [10:00] You: pay");
    // The text contains "You:", but the sender is read from the start of the line, so the line
    // still belongs to Bob.
    EXPECT_FALSE(session->lines[0].isOwn);
    EXPECT_EQ(session->lines[1].time, "");
    EXPECT_EQ(session->lines[1].text, "[<img>] x");
    EXPECT_EQ(session->lines[2].text, "[1x:00] y");
    context->Update();
    const std::string history = Inner(again, "chat-history");
    EXPECT_NE(history.find("&lt;img&gt;"), std::string::npos) << history;
    // The tag from the log file has to arrive as text here too: a line read from disk is escaped
    // like one from the network.
    Rml::ElementList images;
    Element(again, "chat-history")->GetElementsByTagName(images, "img");
    EXPECT_TRUE(images.empty());
}

TEST_F(ChatFloaterTest, NamesBecomeSafeFilesInPrivateFolders) {
    // An empty login is stored under "default_user".
    ChatFloater& chat = Open("");
    EXPECT_EQ(chat.GetLogFolder(), base / "default_user");
    EXPECT_EQ(Mode(base / "default_user"), 0700);
    // The name tries to climb out of the folder. Slashes and the first dot become underscores, so
    // "../../x" turns into "_._.._x" behind the user part "user_".
    chat.AddImMessage(kBob, "../../x", "hello", false);
    chat.AddLocalChat(Chat("A", "near"));
    const std::vector<std::string> expected = {"data", "data/default_user",
                                               "data/default_user/chat_history.txt",
                                               "data/default_user/user__._.._x.txt"};
    // The list covers the temporary folder as a whole, so a file written next to the data folder
    // would show up as an extra entry.
    EXPECT_EQ(Files(), expected);
    EXPECT_EQ(Mode(base / "default_user" / "user__._.._x.txt"), 0600);
    EXPECT_EQ(Mode(base / "default_user" / "chat_history.txt"), 0600);

    ChatFloater& odd = Open("..");
    // A login of two dots would name the parent folder; both dots are replaced.
    EXPECT_EQ(odd.GetLogFolder(), base / "__");
    EXPECT_EQ(ChatFloater::LogFileName("", ""), "user_partner.txt");
    EXPECT_EQ(ChatFloater::LogFileName("Jane Doe", "A/B"), "jane_doe_a_b.txt");
}

TEST_F(ChatFloaterTest, UnnamedPartnerLogsBothSidesUnderTheId) {
    {
        ChatFloater& chat = Open();
        // Without a name the tab shows the first eight digits in brackets, but the log file is
        // named by the full id, and the sender is written as "Someone".
        chat.AddImMessage(kBob, "", "who is this", false);
        const auto session = chat.GetSession(kBob);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->name, "(11111111)");
        chat.OpenImSession(kBob, "");
        // Opening the conversation above has selected it, so the typed line goes to Bob and lands
        // in the same file as his.
        Type(chat, "me", Rml::Input::KI_RETURN);
    }
    const std::string file = "jane_doe_" + kBob.ToString() + ".txt";
    EXPECT_EQ(test::ReadFile(base / kUserLog / file),
              "[09:05] Someone: who is this\n[09:05] You: me\n");
    ChatFloater& again = Open();
    again.OpenImSession(kBob, "");
    const auto session = again.GetSession(kBob);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->lines.size(), 2u);
    // After loading, ownership comes from the sender name in the log: "You" marks the user's line.
    EXPECT_FALSE(session->lines[0].isOwn);
    EXPECT_TRUE(session->lines[1].isOwn);
    // A name replaces the placeholder; a real name is kept.
    again.OpenImSession(kBob, "Bob");
    EXPECT_EQ(again.GetSession(kBob)->name, "Bob");
    // Once a real name is set, later ones are ignored, which keeps the conversation on one log
    // file.
    again.OpenImSession(kBob, "Robert");
    EXPECT_EQ(again.GetSession(kBob)->name, "Bob");
}

// A group chat that starts with a message is named by its id until its name arrives.
TEST_F(ChatFloaterTest, GroupNameReplacesTheIdName) {
    ChatFloater& chat = Open();
    chat.AddGroupMessage(kGroup, "Gus", kCat, "first", false);
    // A group without a name uses the full id, unlike an unnamed partner, whose placeholder is a
    // short form in brackets.
    EXPECT_EQ(chat.GetSession(kGroup)->name, kGroup.ToString());
    EXPECT_TRUE(chat.GetSession(kGroup)->isGroup);
    chat.OpenGroupSession(kGroup, "Builders");
    EXPECT_EQ(chat.GetSession(kGroup)->name, "Builders");
    chat.OpenGroupSession(kGroup, "Other");
    EXPECT_EQ(chat.GetSession(kGroup)->name, "Builders");
    // An own message may come without a sender and is logged as "You".
    chat.AddGroupMessage(kGroup, "", Uuid(), "second", true);
    // The log file follows the name. The first line stays in the file named by the id and is not
    // moved, while lines after the naming go to the file with the group's name.
    EXPECT_EQ(test::ReadFile(base / kUserLog / ("jane_doe_" + kGroup.ToString() + ".txt")),
              "[09:05] Gus: first\n");
    EXPECT_EQ(test::ReadFile(base / kUserLog / "jane_doe_builders.txt"), "[09:05] You: second\n");
    EXPECT_EQ(Inner(chat, "session-title"), "Group: Builders");
}

TEST_F(ChatFloaterTest, OlderLogFileNamesAreFound) {
    std::filesystem::create_directories(base / kUserLog);
    // Two other ways of naming the file, partner before user and partner alone. Opening a
    // conversation also reads its lines from these when they are there.
    std::ofstream(base / kUserLog / "bob_jane_doe.txt") << "[01:00] Bob: partner first\n";
    std::ofstream(base / kUserLog / "cat.txt") << "[01:00] You: partner only\n";
    ChatFloater& chat = Open();
    chat.OpenImSession(kBob, "Bob");
    chat.OpenImSession(kCat, "Cat");
    ASSERT_EQ(chat.GetSession(kBob)->lines.size(), 1u);
    EXPECT_EQ(chat.GetSession(kBob)->lines[0].text, "partner first");
    ASSERT_EQ(chat.GetSession(kCat)->lines.size(), 1u);
    EXPECT_TRUE(chat.GetSession(kCat)->lines[0].isOwn);
}

TEST_F(ChatFloaterTest, SixtyFifthConversationDropsTheIdlestHiddenOne) {
    ChatFloater& chat = Open();
    std::vector<Uuid> ids;
    for (int i = 0; i < 65; ++i) {
        Uuid id = Uuid::Random();
        ids.push_back(id);
    }
    // Sixty-four conversations fill the limit without removing one, and they are idle in the order
    // of their creation.
    for (int i = 0; i < 64; ++i) chat.AddImMessage(ids[i], "P" + std::to_string(i), "hi", false);
    // The oldest is shown, so the next oldest goes.
    chat.SelectSession(ids[0]);
    testing::internal::CaptureStdout();
    // The 65th conversation needs a place. P0 has been idle longest but is the one shown, so P1 is
    // removed, and a line on standard output says so.
    chat.AddImMessage(ids[64], "P64", "hi", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Chat] Conversation limit reached; removed P1\n");
    EXPECT_EQ(chat.GetSessionIds().size(), 64u);
    EXPECT_TRUE(chat.GetSession(ids[0]));
    EXPECT_FALSE(chat.GetSession(ids[1]));
    EXPECT_TRUE(chat.GetSession(ids[64]));
    Rml::ElementList tabs;
    Element(chat, "chat-tabs-list")->GetElementsByClassName(tabs, "tab-close");
    // The nearby tab has no close button, so the number of buttons equals the number of
    // conversations.
    EXPECT_EQ(tabs.size(), 64u);
    EXPECT_EQ(test::ReadFile(base / kUserLog / "jane_doe_p1.txt"), "[09:05] P1: hi\n");
    // The removed conversation was a direct one, so no message about leaving a group is sent.
    EXPECT_TRUE(sent.empty());
    // Removal takes the conversation from memory, not from disk: opening it again brings back the
    // line from the log.
    chat.OpenImSession(ids[1], "P1");
    ASSERT_TRUE(chat.GetSession(ids[1]));
    EXPECT_EQ(chat.GetSession(ids[1])->lines.size(), 1u);
}

TEST_F(ChatFloaterTest, TabsAndTitleMarkup) {
    ChatFloater& chat = Open();
    chat.resolveDisplayName = [](const Uuid& id, const std::string& fallback) {
        return id == kBob ? std::string("Bobby <3") : fallback;
    };
    chat.AddImMessage(kBob, "Bob", "hi", false);
    // Opening a group selects it without marking it unread, while Bob's message came in with his
    // conversation hidden. This is why the first comparison expects "unread" on one tab alone.
    chat.OpenGroupSession(kGroup, "G&G");
    chat.SelectSession(Uuid());
    const std::string bob = kBob.ToString(), group = kGroup.ToString();
    // The label goes into the markup as given, so callers escape it themselves. The id appears
    // twice, once to select the tab and once to close it.
    auto conversationTab = [](const std::string& id, const std::string& classes, const char* icon,
                              const std::string& label) {
        return "<div class=\"chat-tab " + classes + "\" data-session=\"" + id +
               "\"><span class=\"tab-icon\">" + icon + "</span> <span class=\"tab-label\">" +
               label + "</span><span class=\"tab-close\" data-close-session=\"" + id +
               "\">&#xf00d;</span></div>";
    };
    auto nearbyTab = [](const std::string& classes) {
        return "<div class=\"chat-tab " + classes +
               "\" data-session=\"nearby\"><span class=\"tab-icon\">&#xf086;</span> <span "
               "class=\"tab-label\">Nearby</span></div>";
    };
    EXPECT_EQ(
        Inner(chat, "chat-tabs-list"),
        Normalised(nearbyTab("active") + conversationTab(bob, "unread", "&#xf075;", "Bobby &lt;3") +
                   conversationTab(group, "", "&#xf0c0;", "G&amp;G")));
    EXPECT_EQ(Inner(chat, "session-title"), "Nearby Chat");

    chat.SelectSession(kBob);
    EXPECT_EQ(
        Inner(chat, "chat-tabs-list"),
        Normalised(nearbyTab("") + conversationTab(bob, "active ", "&#xf075;", "Bobby &lt;3") +
                   conversationTab(group, "", "&#xf0c0;", "G&amp;G")));
    EXPECT_EQ(Inner(chat, "session-title"), Normalised("IM: Bobby &lt;3"));
    chat.SelectSession(kGroup);
    EXPECT_EQ(Inner(chat, "session-title"), Normalised("Group: G&amp;G"));
    // No conversation exists for this id. Selecting it is still allowed and gives a general title
    // and an empty history.
    chat.SelectSession(kCat);
    EXPECT_EQ(Inner(chat, "session-title"), "Direct Message");
    EXPECT_EQ(Inner(chat, "chat-history"), "");
}

TEST_F(ChatFloaterTest, UnreadUntilSelected) {
    ChatFloater& chat = Open();
    chat.AddImMessage(kBob, "Bob", "one", false);
    EXPECT_TRUE(Tab(chat, kBob.ToString())->IsClassSet("unread"));
    // A line in another conversation redraws nothing away: Bob's mark stays until his tab is
    // selected.
    chat.AddLocalChat(Chat("A", "nearby"));
    EXPECT_TRUE(Tab(chat, kBob.ToString())->IsClassSet("unread"));
    chat.SelectSession(kBob);
    EXPECT_FALSE(Tab(chat, kBob.ToString())->IsClassSet("unread"));
    EXPECT_TRUE(Tab(chat, kBob.ToString())->IsClassSet("active"));
    // A message to the shown conversation counts as read at once.
    chat.AddImMessage(kBob, "Bob", "two", false);
    EXPECT_FALSE(Tab(chat, kBob.ToString())->IsClassSet("unread"));
    EXPECT_FALSE(Tab(chat, "nearby")->IsClassSet("unread"));
}

Rml::Element* Part(Rml::Element* tab, const char* className) {
    // Passing null through lets Click report a missing tab as a failed assertion instead of a
    // crash here.
    if (!tab) return nullptr;
    Rml::ElementList parts;
    tab->GetElementsByClassName(parts, className);
    return parts.empty() ? nullptr : parts[0];
}

TEST_F(ChatFloaterTest, ClicksSelectCloseAndDispatch) {
    ChatFloater& chat = Open();
    std::vector<std::string> opened;
    // The lambda refers to a local list; the reset in TearDown removes it before another test can
    // dispatch.
    KgUrlDispatcher::Instance().onOpenProfile = [&](const Uuid& id, const std::string& name) {
        opened.push_back(id.ToString() + "|" + name);
    };
    chat.AddImMessage(kBob, "Bob", "see kgurl://agent/" + kAgent.ToString(), false);
    chat.AddGroupMessage(kGroup, "Gus", kCat, "hello", false);
    // Incoming messages open conversations but leave the shown one as it is.
    EXPECT_TRUE(chat.GetActiveSession().IsNull());

    // The click lands on a child of the tab, so the handler has to find the session from an
    // element inside it.
    Click(Part(Tab(chat, kBob.ToString()), "tab-label"));
    EXPECT_EQ(chat.GetActiveSession(), kBob);
    EXPECT_EQ(Inner(chat, "session-title"), "IM: Bob");

    // A link in a message dispatches and selects nothing.
    Rml::ElementList links;
    Element(chat, "chat-history")->GetElementsByClassName(links, "chat-link");
    ASSERT_EQ(links.size(), 1u);
    Click(links[0]);
    // The link carries an id but no name, so nothing follows the separator.
    EXPECT_EQ(opened, std::vector<std::string>{kAgent.ToString() + "|"});
    EXPECT_EQ(chat.GetActiveSession(), kBob);

    // A sender name is a link to the sender's profile.
    Rml::ElementList senders;
    Element(chat, "chat-history")->GetElementsByClassName(senders, "chat-sender-clickable");
    ASSERT_EQ(senders.size(), 1u);
    Click(senders[0]);
    EXPECT_EQ(opened.back(), kBob.ToString() + "|");

    Click(Part(Tab(chat, "nearby"), "tab-icon"));
    EXPECT_TRUE(chat.GetActiveSession().IsNull());

    // Close buttons close without selecting; a group tab leaves its chat once.
    Click(Part(Tab(chat, kGroup.ToString()), "tab-close"));
    // The group was not shown when it was closed, so the nearby chat stays selected and one leave
    // message goes out.
    EXPECT_FALSE(chat.GetSession(kGroup));
    EXPECT_TRUE(chat.GetActiveSession().IsNull());
    EXPECT_EQ(sent, std::vector<std::string>{"leave 33333333"});
    chat.SelectSession(kBob);
    Click(Part(Tab(chat, kBob.ToString()), "tab-close"));
    EXPECT_FALSE(chat.GetSession(kBob));
    // Closing the shown conversation falls back to the nearby chat. For a direct conversation no
    // leave message is added, as the next check shows.
    EXPECT_TRUE(chat.GetActiveSession().IsNull());
    EXPECT_EQ(sent, std::vector<std::string>{"leave 33333333"});
    EXPECT_EQ(Tab(chat, kBob.ToString()), nullptr);
    // Closing a tab keeps the log file.
    EXPECT_TRUE(std::filesystem::exists(base / kUserLog / "jane_doe_bob.txt"));
}

TEST_F(ChatFloaterTest, ReturnAndKeypadEnterSend) {
    using Rml::Input::KeyIdentifier;
    ChatFloater& chat = Open();
    // Modifiers do not change the result: Return with Shift sends as well, since the field has one
    // line. Other keys must leave the text in place.
    const struct {
        KeyIdentifier key;
        int modifiers;
        bool sends;
    } keys[] = {
        {Rml::Input::KI_RETURN, 0, true},
        {Rml::Input::KI_NUMPADENTER, 0, true},
        {Rml::Input::KI_RETURN, Rml::Input::KM_SHIFT, true},
        {Rml::Input::KI_NUMPADENTER, Rml::Input::KM_CTRL | Rml::Input::KM_ALT, true},
        {Rml::Input::KI_SPACE, 0, false},
        {Rml::Input::KI_TAB, 0, false},
    };
    for (const auto& k : keys) {
        sentChat.clear();
        Type(chat, "hello", k.key, k.modifiers);
        // Sending and clearing go together, so a key that sends nothing must also leave the field
        // as it was.
        EXPECT_EQ(sentChat.size(), k.sends ? 1u : 0u) << k.key;
        EXPECT_EQ(Input(chat)->GetValue(), k.sends ? "" : "hello") << k.key;
    }
    sentChat.clear();
    Type(chat, " \t ", Rml::Input::KI_RETURN);
    EXPECT_TRUE(sentChat.empty());
    // Text made of blanks alone is neither sent nor cleared.
    EXPECT_EQ(Input(chat)->GetValue(), " \t ");
    Type(chat, "  padded  ", Rml::Input::KI_RETURN);
    // Blanks around the text are removed before sending. Type 1 on channel 0 is what a line
    // without a command gets.
    EXPECT_EQ(sentChat, std::vector<SentChat>({{"padded", 1, 0}}));
    // The send button does the same.
    sentChat.clear();
    Input(chat)->SetValue("button");
    Click(Element(chat, "btn-send"));
    EXPECT_EQ(sentChat, std::vector<SentChat>({{"button", 1, 0}}));
}

TEST_F(ChatFloaterTest, SlashCommands) {
    ChatFloater& chat = Open();
    // A command needs a text after it: "/me" and "/7" alone are sent as typed. Names are
    // case-sensitive. A number selects a channel and the rest of its word is dropped, so "/42abc
    // x" says "x" on channel 42. The highest channel is 2147483647; a larger number is no command,
    // and the line goes out whole on channel 0.
    const struct {
        std::string typed;
        SentChat sent;
    } cases[] = {
        {"/me waves", {"waves", 3, 0}},
        {"/shout hey", {"hey", 2, 0}},
        {"/s hey", {"hey", 2, 0}},
        {"/whisper psst", {"psst", 0, 0}},
        {"/w psst", {"psst", 0, 0}},
        {"/7 word", {"word", 1, 7}},
        {"/7 two words", {"two words", 1, 7}},
        {"/42abc x", {"x", 1, 42}},
        {"/0 zero", {"zero", 1, 0}},
        {"/7", {"/7", 1, 0}},
        {"/99999999999 x", {"/99999999999 x", 1, 0}},
        {"/2147483647 max", {"max", 1, 2147483647}},
        {"/2147483648 over", {"/2147483648 over", 1, 0}},
        {"/ME waves", {"/ME waves", 1, 0}},
        {"/me", {"/me", 1, 0}},
        {"/x y", {"/x y", 1, 0}},
        {"plain", {"plain", 1, 0}},
    };
    for (const auto& c : cases) {
        sentChat.clear();
        Type(chat, c.typed, Rml::Input::KI_RETURN);
        EXPECT_EQ(sentChat, std::vector<SentChat>{c.sent}) << c.typed;
    }
    // Nearby chat adds no line of its own: the simulator relays it.
    EXPECT_TRUE(chat.GetNearbyLines().empty());
}

TEST_F(ChatFloaterTest, ConversationsSendThroughTheirCallbacks) {
    ChatFloater& chat = Open();
    chat.OpenGroupSession(kGroup, "G");
    Type(chat, "to all", Rml::Input::KI_RETURN);
    EXPECT_EQ(sent, std::vector<std::string>{"group 33333333 to all"});
    // The user's own group line is not added here, whereas a direct message below is stored at
    // once.
    EXPECT_TRUE(chat.GetSession(kGroup)->lines.empty());

    sent.clear();
    chat.OpenImSession(kBob, "Bob");
    Type(chat, "/me hi", Rml::Input::KI_RETURN);
    // The user's line is there when the message leaves.
    EXPECT_EQ(sent, std::vector<std::string>{"im 11111111 /me hi lines=1"});
    const auto lines = chat.GetSession(kBob)->lines;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender, "You");
    EXPECT_TRUE(lines[0].isOwn);
    EXPECT_EQ(test::ReadFile(base / kUserLog / "jane_doe_bob.txt"), "[09:05] You: /me hi\n");
    EXPECT_TRUE(sentChat.empty());
}

// A line of the shown conversation is appended to what the history shows: after every step of a
// random session the history reads exactly as one drawn whole, and the lines shown before keep
// their elements (the oldest goes once 500 are held).
TEST_F(ChatFloaterTest, AppendedLinesReadAsTheWholeHistory) {
    // Makes a window much like Open(), but without a user and with another clock. Both windows
    // need the same clock and names, or their markup would differ for reasons that have nothing to
    // do with drawing.
    auto load = [this] {
        auto chat = std::make_unique<ChatFloater>();
        chat->localClock = [] {
            std::tm t{};
            t.tm_hour = 23;
            t.tm_min = 59;
            return t;
        };
        chat->resolveDisplayName = [](const Uuid& id, const std::string& fallback) {
            return id == kCat ? std::string("Cat <Display>") : fallback;
        };
        EXPECT_TRUE(chat->Load(context));
        chat->Show();
        chats.push_back(std::move(chat));
        return chats.back().get();
    };
    ChatFloater& shown = *load();  // appends
    ChatFloater& whole = *load();  // drawn whole before every comparison
    const Uuid partners[] = {kBob, kCat, kAgent};
    const std::string texts[] = {"hi", "a <b> & \"c\"", "see kgurl://agent/" + kAgent.ToString(),
                                 "[kgurl://teleport/Sandbox/1/2/3 here] and more", "/me x"};
    // The seed is fixed, so a failure at some step comes back in the next run of the same build.
    std::mt19937 rng(2024);
    // Applies one random action to both windows. The values are drawn once and then handed to
    // both, because drawing them per window would send the two different messages.
    auto step = [&](int kind) {
        const std::string& text = texts[rng() % std::size(texts)];
        const Uuid& partner = partners[rng() % std::size(partners)];
        switch (kind) {
            case 0: {
                const auto m =
                    Chat(rng() % 4 == 0 ? "" : "Ann & Co", text, static_cast<uint8_t>(rng() % 3),
                         static_cast<int>(rng() % 4), rng() % 3 == 0 ? Uuid() : partner);
                shown.AddLocalChat(m);
                whole.AddLocalChat(m);
                break;
            }
            case 1: {
                const bool own = rng() % 3 == 0;
                shown.AddImMessage(partner, own ? "You" : "Bob", text, own);
                whole.AddImMessage(partner, own ? "You" : "Bob", text, own);
                break;
            }
            case 2: {
                const bool own = rng() % 4 == 0;
                shown.AddGroupMessage(kGroup, "Gus", partner, text, own);
                whole.AddGroupMessage(kGroup, "Gus", partner, text, own);
                break;
            }
            case 3: {
                // Besides the nearby chat and the known ids there is a random one, so a selection
                // without a conversation is part of the session too.
                const Uuid choices[] = {Uuid(), kBob, kCat, kAgent, kGroup, Uuid::Random()};
                const Uuid& id = choices[rng() % std::size(choices)];
                shown.SelectSession(id);
                whole.SelectSession(id);
                break;
            }
            default:
                // The partner may have no open conversation, or be the one shown, so this covers
                // closing nothing as well as the fallback to the nearby chat.
                shown.CloseSession(partner);
                whole.CloseSession(partner);
        }
    };
    Rml::Element* history = Element(shown, "chat-history");
    auto expectSame = [&](int round) {
        // The full redraw replaces what this window had appended, which makes it the reference for
        // the other one.
        whole.RenderHistory();
        ASSERT_EQ(Inner(shown, "chat-history"), Inner(whole, "chat-history")) << "step " << round;
    };
    for (int round = 0; round < 200; ++round) {
        const int roll = static_cast<int>(rng() % 20);
        // Out of 20 rolls, 10 add nearby chat, 4 a direct message, 2 a group message, 3 select a
        // conversation and 1 closes one. A roll of 13 is a direct message, a roll of 14 a group
        // message.
        step(roll < 10 ? 0 : roll < 14 ? 1 : roll < 16 ? 2 : roll < 19 ? 3 : 4);
        expectSame(round);
    }
    // Nearby chat past its 500 lines, shown: each line appends one element and drops the oldest.
    // The lines up to 480 arrive while a conversation is shown.
    shown.SelectSession(kBob);
    whole.SelectSession(kBob);
    while (shown.GetNearbyLines().size() < 480) step(0);
    // Selecting the nearby chat draws the stored lines in one go; from here on each line is
    // appended to what is shown.
    shown.SelectSession(Uuid());
    whole.SelectSession(Uuid());
    // From 480 lines, twenty rounds fill the history to 500 and twenty more go past the limit, so
    // both branches below are run.
    for (int round = 0; round < 40; ++round) {
        const int before = history->GetNumChildren();
        Rml::Element* oldest = history->GetFirstChild();
        // Remembered before the step, since after the limit is reached this element should move up
        // to be the first.
        Rml::Element* second = history->GetChild(1);
        step(0);
        if (before < 500) {
            ASSERT_EQ(history->GetNumChildren(), before + 1);
            // Comparing the pointers is what tells appending from redrawing: a redraw would give
            // the same text but new elements.
            ASSERT_EQ(history->GetFirstChild(), oldest) << "the history was drawn again";
        } else {
            // At the limit the count stays the same, because one line comes and one goes.
            ASSERT_EQ(history->GetNumChildren(), 500);
            ASSERT_EQ(history->GetFirstChild(), second) << "the history was drawn again";
        }
        // The full comparison runs in every fifth round and in the last four, 36 to 39, when the
        // limit has long been passed.
        if (round % 5 == 0 || round > 35) expectSame(round);
    }
}

}  // namespace
}  // namespace kt::ui
