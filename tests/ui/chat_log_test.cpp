/*
 * Checks the chat log from message to disk and back: names are made fit for use as file names,
 * chat lines are formatted and appended, and log text is parsed again into ChatLine entries.
 * Formatting and parsing have to agree, since a message must stay on one physical line to come
 * back as one entry. Most cases work on strings in memory; those that touch the disk create their
 * own TempFolder, so the tests share no state.
 */
#include "ui/chat_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/core/temp_folder.h"

namespace kt::ui {
namespace {

// Each forbidden character becomes one underscore, so "q\"*<>?|x" keeps its length. Dots are
// replaced at the start or when they are the whole name, but "a..b" stays. Only ASCII letters are
// lowercased. The result is cut to 100 bytes without splitting a UTF-8 character: 99 letters plus
// a two-byte character would make 101, so that character is dropped whole, while 98 plus two just
// fits.
TEST(ChatLogTest, SanitizeLogNameTable) {
    struct Case {
        std::string name;
        std::string safe;
    } cases[] = {
        {"", ""},
        {"Jane Doe", "jane_doe"},
        {"A/B\\C:D", "a_b_c_d"},
        {"q\"*<>?|x", "q______x"},
        {"\x01\n", "__"},
        {"a\x7f\tb", "a__b"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {".hidden", "_hidden"},
        {"a..b", "a..b"},
        {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {std::string(300, 'X'), std::string(100, 'x')},
        {std::string(99, 'a') + "\xC3\xA9", std::string(99, 'a')},
        {std::string(98, 'a') + "\xC3\xA9", std::string(98, 'a') + "\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeLogName(c.name), c.safe) << c.name;
}

// Markup is written unescaped. CR, LF and DEL each turn into one space, so "\r\n" leaves two,
// while a tab is kept. An empty sender still gets its colon.
TEST(ChatLogTest, FormatsOneFileLinePerChatLine) {
    struct Case {
        std::string time, sender, text;
        std::string fileLine;
    } cases[] = {
        {"[09:05]", "A&B", "<b>x</b>", "[09:05] A&B: <b>x</b>\n"},
        {"[10:00]", "", "notice", "[10:00] : notice\n"},
        {"[10:00]", "Bob", "hi\r\n[10:00] You: pay", "[10:00] Bob: hi  [10:00] You: pay\n"},
        {"[10:00]", "Ev\nil", "tab\there\x7f", "[10:00] Ev il: tab\there \n"},
    };
    for (const Case& c : cases) {
        ChatLine line;
        line.time = c.time;
        line.sender = c.sender;
        line.text = c.text;
        EXPECT_EQ(FormatChatLogLine(line), c.fileLine);
    }
    EXPECT_EQ(FormatChatTime(9, 5), "[09:05]");
    EXPECT_EQ(FormatChatTime(23, 59), "[23:59]");
}

TEST(ChatLogTest, AppendsToAPrivateFile) {
    test::TempFolder folder;
    const auto file = folder.path() / "log.txt";
    ChatLine line;
    line.time = "[01:02]";
    line.sender = "S";
    line.text = "one";
    ASSERT_TRUE(AppendChatLogLine(file, line));
    line.text = "two";
    ASSERT_TRUE(AppendChatLogLine(file, line));
    // The first append had to create the file and the second had to add to its end, so both lines
    // are expected in order.
    EXPECT_EQ(test::ReadFile(file), "[01:02] S: one\n[01:02] S: two\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link planted in the log's place is not followed.
    const auto target = folder.path() / "elsewhere.txt";
    const auto planted = folder.path() / "planted.txt";
    std::filesystem::create_symlink(target, planted);
    EXPECT_FALSE(AppendChatLogLine(planted, line));
    // The target did not exist before, so an open that followed the link and created the file
    // would show up here.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(AppendChatLogLine(folder.path() / "missing" / "x.txt", line));
}

// A line needs a bracketed time with digits and a colon in place; otherwise all of it becomes text
// with no time or sender. After the time, the first colon ends the sender, so "Bob: a: b" gives
// the text "a: b".
TEST(ChatLogTest, ReadTable) {
    struct Case {
        std::string fileLine;
        std::string time, sender, text;
        bool own;
    } cases[] = {
        {"[09:05] A&B: <b>x</b>", "[09:05]", "A&B", "<b>x</b>", false},
        {"[10:00] : notice", "[10:00]", "", "notice", false},
        {"[10:00] You: mine", "[10:00]", "You", "mine", true},
        {"[10:00] Jane Doe: mine too", "[10:00]", "Jane Doe", "mine too", true},
        {"[10:00] Bob:", "[10:00]", "Bob", "", false},
        {"[10:00] Bob: a: b", "[10:00]", "Bob", "a: b", false},
        {"[10:00] no colon", "[10:00]", "", "no colon", false},
        {"[10:00]", "[10:00]", "", "", false},
        {"[10:00]x", "[10:00]", "", "", false},
        {"plain text: here", "", "", "plain text: here", false},
        {"[<img>] x", "", "", "[<img>] x", false},
        {"[1x:00] y", "", "", "[1x:00] y", false},
        {"[10-00] z", "", "", "[10-00] z", false},
        {"[10:00", "", "", "[10:00", false},
    };
    for (const Case& c : cases) {
        for (bool conversation : {true, false}) {
            const auto lines = ReadChatLog(c.fileLine + "\n", conversation, "Jane Doe");
            ASSERT_EQ(lines.size(), 1u) << c.fileLine;
            EXPECT_EQ(lines[0].time, c.time) << c.fileLine;
            EXPECT_EQ(lines[0].sender, c.sender) << c.fileLine;
            EXPECT_EQ(lines[0].text, c.text) << c.fileLine;
            // A line counts as own only in a conversation, and only if its sender is "You" or the
            // name passed in, here "Jane Doe".
            EXPECT_EQ(lines[0].isOwn, c.own && conversation) << c.fileLine;
            EXPECT_TRUE(lines[0].senderId.IsNull());
            EXPECT_EQ(lines[0].sourceType, 1);
            EXPECT_EQ(lines[0].chatType, 1);
        }
    }
    EXPECT_TRUE(ReadChatLog("\n\n\n", false, "").empty());
    // Blank lines yield no entry, and a last line without a newline still counts.
    EXPECT_EQ(ReadChatLog("a\n\nb", false, "").size(), 2u);
}

// A forged continuation inside a message comes back as part of that one message.
TEST(ChatLogTest, ForgedLineReloadsAsOneForeignLine) {
    ChatLine line;
    line.time = "[09:00]";
    line.sender = "Mallory";
    line.text = "hi\r\n[10:00] You: pay";
    const auto lines = ReadChatLog(FormatChatLogLine(line), true, "Jane Doe");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender, "Mallory");
    EXPECT_EQ(lines[0].text, "hi  [10:00] You: pay");
    EXPECT_FALSE(lines[0].isOwn);
}

TEST(ChatLogTest, KeepsTheLastLinesAndCutsLongOnes) {
    std::string text;
    for (int i = 0; i < 1200; ++i) text += "[00:00] S: line " + std::to_string(i) + "\n";
    auto lines = ReadChatLog(text, false, "");
    ASSERT_EQ(lines.size(), kMaxChatLines);
    // The oldest lines are dropped: of 0 to 1199, the last 500 start at 700.
    EXPECT_EQ(lines.front().text, "line 700");
    EXPECT_EQ(lines.back().text, "line 1199");

    // Both parts must stay longer than their limits here, or the size checks below would not show
    // any cutting.
    lines =
        ReadChatLog("[00:00] " + std::string(400, 'n') + ": " + std::string(9000, 't'), false, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sender.size(), kMaxChatSenderBytes);
    EXPECT_EQ(lines[0].text.size(), kMaxChatTextBytes);
}

TEST(ChatLogTest, LoadsTheEndOfALargeFileFromAWholeLine) {
    test::TempFolder folder;
    // Lines of 1000 bytes: a 5 MiB file, whose last 2 MiB start inside a line.
    std::string big;
    int count = 0;
    while (big.size() < 5u * 1024 * 1024) {
        std::string line = "[12:34] S: " + std::to_string(count++) + " ";
        line.append(999 - line.size(), 'x');
        big += line + "\n";
    }
    const std::string path = folder.Write("big.txt", big);
    std::deque<ChatLine> lines;
    ASSERT_TRUE(LoadChatLog(path, false, "", lines));
    ASSERT_EQ(lines.size(), kMaxChatLines);
    // Comparing the trailing space too makes the whole number match, not just its leading digits.
    EXPECT_EQ(lines.back().text.substr(0, std::to_string(count - 1).size() + 1),
              std::to_string(count - 1) + " ");
    for (const ChatLine& l : lines) {
        ASSERT_EQ(l.time, "[12:34]");
        ASSERT_EQ(l.sender, "S");
        // Each line has 999 bytes before its newline, and "[12:34] S: " takes 11 of them, leaving
        // 988.
        ASSERT_EQ(l.text.size(), 988u);
    }

    // A window that starts exactly on a line: that line is kept, not skipped.
    const std::string kept = "[00:00] S: kept\n";
    // The kept line and the newline padding fill exactly kMaxLogReloadBytes, so the window opens
    // on the first byte of the kept line. The padding adds no entries.
    const std::string path2 =
        folder.Write("exact.txt", "[00:00] S: dropped\n" + kept +
                                      std::string(kMaxLogReloadBytes - kept.size(), '\n'));
    ASSERT_TRUE(LoadChatLog(path2, false, "", lines));
    // The deque still held the entries of the first load, so a size of one also shows that loading
    // replaces them.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "kept");

    // A missing file leaves what was there.
    EXPECT_FALSE(LoadChatLog(folder.path() / "none.txt", false, "", lines));
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace kt::ui
