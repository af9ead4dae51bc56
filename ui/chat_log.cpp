/*
 * Turns chat lines into log text and back. AppendChatLogLine formats one line and adds it to the
 * end of a file; LoadChatLog reads the tail of such a file, and ReadChatLog splits it into lines
 * for a history. Writer and parser agree on a layout by byte position, so a change to
 * FormatChatLogLine needs the matching change in ParseLogLine. No state is kept between calls:
 * each append opens and closes the file.
 */
#include "ui/chat_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "core/log_text.h"
#include "core/utf8_text.h"

namespace kt::ui {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "[dd:dd]" at the start of a log line: only such a prefix is taken as a time, so a line whose
// text merely begins with a bracket cannot pose as a timed line.
bool HasTimePrefix(std::string_view line) {
    // The length test comes first, so positions 0 to 6 exist when they are read.
    return line.size() > 6 && line[0] == '[' && IsDigit(line[1]) && IsDigit(line[2]) &&
           line[3] == ':' && IsDigit(line[4]) && IsDigit(line[5]) && line[6] == ']';
}

ChatLine ParseLogLine(std::string_view line, bool conversation, const std::string& userName) {
    ChatLine parsed;
    if (HasTimePrefix(line)) {
        parsed.time = std::string(line.substr(0, 7));
        // Byte 7, the blank after the time, is skipped: "[12:34] Ann: hi" leaves "Ann: hi", whose
        // colon at 3 gives the sender "Ann" and, from byte 5, the text "hi".
        const std::string_view rest = line.size() > 8 ? line.substr(8) : std::string_view();
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            parsed.text = std::string(TruncateUtf8(rest, kMaxChatTextBytes));
        } else {
            parsed.sender = std::string(TruncateUtf8(rest.substr(0, colon), kMaxChatSenderBytes));
            const std::string_view text =
                rest.size() > colon + 2 ? rest.substr(colon + 2) : std::string_view();
            parsed.text = std::string(TruncateUtf8(text, kMaxChatTextBytes));
        }
    } else {
        parsed.text = std::string(TruncateUtf8(line, kMaxChatTextBytes));
    }
    // Nearby chat reloads with isOwn false, even for the sender "You".
    if (conversation) parsed.isOwn = parsed.sender == "You" || parsed.sender == userName;
    return parsed;
}

// A write may take only part of the bytes, so the rest is offered again. An interrupted call is
// retried, and a result of zero counts as failure so that the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::string SanitizeLogName(std::string_view name) {
    // Cutting once at the start is enough, because the replacements below are byte for byte and
    // keep the length.
    std::string out(TruncateUtf8(name, kMaxLogNameBytes));
    bool dotsOnly = !out.empty();
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case ' ':
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                // The unsigned copy keeps bytes from 0x80 up out of the control range where char
                // is signed; otherwise multi-byte UTF-8 characters would turn into underscores.
                c = byte < 0x20 || byte == 0x7f ? '_' : AsciiLower(c);
                break;
        }
        if (c != '.') dotsOnly = false;
    }
    if (dotsOnly) return std::string(out.size(), '_');
    if (!out.empty() && out[0] == '.') out[0] = '_';
    return out;
}

std::string FormatChatTime(int hour, int minute) {
    char text[16];
    std::snprintf(text, sizeof text, "[%02d:%02d]", hour % 100, minute % 100);
    return text;
}

std::string FormatChatLogLine(const ChatLine& line) {
    std::string sender = line.sender;
    std::string text = line.text;
    BlankControlBytes(sender, true);
    BlankControlBytes(text, true);
    std::string out;
    // The 4 covers the blank, the colon with its blank, and the newline.
    out.reserve(line.time.size() + sender.size() + text.size() + 4);
    out.append(line.time).append(" ").append(sender).append(": ").append(text).append("\n");
    return out;
}

bool AppendChatLogLine(const std::filesystem::path& file, const ChatLine& line) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, FormatChatLogLine(line));
    // The close stands first in the condition so that the descriptor is released even after a
    // failed write.
    return ::close(fd) == 0 && written;
}

std::deque<ChatLine> ReadChatLog(std::string_view text, bool conversation,
                                 const std::string& userName) {
    std::deque<ChatLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this passes the end of the text and stops the loop.
        start = end + 1;
        if (line.empty()) continue;
        lines.push_back(ParseLogLine(line, conversation, userName));
        if (lines.size() > kMaxChatLines) lines.pop_front();
    }
    return lines;
}

bool LoadChatLog(const std::filesystem::path& file, bool conversation, const std::string& userName,
                 std::deque<ChatLine>& lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    // One byte before the window tells whether the window starts on a whole line.
    const std::streamoff window = static_cast<std::streamoff>(kMaxLogReloadBytes);
    // With a window of 2097152 bytes, a file of 2097162 is read from byte 9. If that byte is a
    // newline, the whole window is kept; otherwise the search below drops the partial first line.
    const std::streamoff from = size > window ? size - window - 1 : 0;
    std::string bytes(static_cast<size_t>(size - from), '\0');
    in.seekg(from);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Keeps only what was really read, in case the file shrank after its size was taken.
    bytes.resize(static_cast<size_t>(in.gcount()));
    std::string_view view = bytes;
    if (from > 0) {
        const size_t newline = view.find('\n');
        // A tail without any newline yields no lines, yet the load still succeeds and empties the
        // caller's history.
        view = newline == std::string_view::npos ? std::string_view() : view.substr(newline + 1);
    }
    lines = ReadChatLog(view, conversation, userName);
    return true;
}

}  // namespace kt::ui
