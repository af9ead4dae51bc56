#pragma once
// Chat lines and the plain-text logs that hold them: one file for nearby chat and one per
// conversation, appended line by line and read back to refill a window's history.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace kt::ui {

// Lines a history keeps in memory; older ones stay in the log only.
inline constexpr size_t kMaxChatLines = 500;
// Incoming texts and senders are cut to these sizes (on UTF-8 boundaries) before they are held,
// so a peer cannot grow memory or a log line without bound.
inline constexpr size_t kMaxChatTextBytes = 4096;
inline constexpr size_t kMaxChatSenderBytes = 255;
// A file name made from a name stays well below the file systems' name limit.
inline constexpr size_t kMaxLogNameBytes = 100;
// A reload reads no more than the end of a log.
inline constexpr size_t kMaxLogReloadBytes = 2 * 1024 * 1024;

struct ChatLine {
    std::string time;        // "[hh:mm]", or empty for a reloaded line that had none
    std::string sender;      // a name, "You", "Someone" or empty
    Uuid senderId;           // null when unidentified (every reloaded line)
    std::string text;        // as received, unescaped
    uint8_t sourceType = 1;  // 0 system, 1 agent, 2 object
    uint8_t chatType = 1;    // 0 whisper, 1 normal, 2 shout, 3 emote
    bool isOwn = false;
};

// A name made safe as a file or folder name: blanks, separators, wildcards and other characters
// that file systems refuse (" * / : < > ? \ |) and control bytes become "_"; ASCII letters are
// lowered; a name of dots only becomes underscores and a leading dot becomes "_" (no hidden
// files, no way out of the folder); the result is cut at kMaxLogNameBytes bytes on a UTF-8
// boundary. An empty name stays empty.
std::string SanitizeLogName(std::string_view name);

// "[hh:mm]" of a local time.
std::string FormatChatTime(int hour, int minute);

// One log line: time, a blank, sender, ": ", text and a newline. CR, LF, the other control bytes
// but tab, and 0x7f in sender and text are written as blanks, so one chat line is one file line
// and no text can start a line of its own.
std::string FormatChatLogLine(const ChatLine& line);

// Appends one line to a log, creating it with mode 0600 (owner only) when missing. The file is
// opened for appending, so concurrent writers never overwrite each other, and a link in its place
// is not followed. False when the file cannot be opened or written.
bool AppendChatLogLine(const std::filesystem::path& file, const ChatLine& line);

// Reads log text into lines, oldest first, keeping the last kMaxChatLines. Empty lines are
// skipped. A line beginning with "[dd:dd]" (two digits, a colon, two digits) has that time; the
// rest from its ninth byte splits at the first ":" into sender and text (the byte after the colon
// is dropped). Any other line is text only. With `conversation` set, a line is the user's own
// when its sender is "You" or `userName`. Senders and texts are cut like incoming ones.
std::deque<ChatLine> ReadChatLog(std::string_view text, bool conversation,
                                 const std::string& userName);

// Reads at most the last kMaxLogReloadBytes of a log file, from its first whole line, through
// ReadChatLog. False when the file cannot be opened (the lines are then left untouched).
bool LoadChatLog(const std::filesystem::path& file, bool conversation, const std::string& userName,
                 std::deque<ChatLine>& lines);

}  // namespace kt::ui
