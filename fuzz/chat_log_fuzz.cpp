// Feeds arbitrary bytes to the chat log reader and the log-name sanitiser: at most the history's
// line limit comes back, every time is empty or "[dd:dd]", senders and texts keep their bounds,
// a timed line written back reads as itself, and a sanitised name can never leave its folder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/chat_log.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

bool IsTime(const std::string& time) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return time.size() == 7 && time[0] == '[' && digit(time[1]) && digit(time[2]) &&
           time[3] == ':' && digit(time[4]) && digit(time[5]) && time[6] == ']';
}

bool HoldsControlByte(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kt::ui;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool conversation = size > 0 && (data[0] & 1);
    const auto lines = ReadChatLog(text, conversation, "Jane Doe");
    if (lines.size() > kMaxChatLines) Fail("too many lines", std::to_string(lines.size()));
    for (const ChatLine& line : lines) {
        if (!line.time.empty() && !IsTime(line.time)) Fail("time", line.time);
        if (line.sender.size() > kMaxChatSenderBytes) Fail("sender size", line.sender);
        if (line.text.size() > kMaxChatTextBytes) Fail("text size", line.text);
        if (line.text.find('\n') != std::string::npos) Fail("newline in text", line.text);
        if (!conversation && line.isOwn) Fail("own nearby line", line.text);
        if (line.time.empty() || HoldsControlByte(line.sender) || HoldsControlByte(line.text))
            continue;
        const auto again = ReadChatLog(FormatChatLogLine(line), conversation, "Jane Doe");
        if (again.size() != 1 || again[0].time != line.time || again[0].sender != line.sender ||
            again[0].text != line.text || again[0].isOwn != line.isOwn)
            Fail("line does not read back as itself", FormatChatLogLine(line));
    }

    const std::string name = SanitizeLogName(text);
    if (name.size() > kMaxLogNameBytes) Fail("name size", name);
    if (!name.empty() && name[0] == '.') Fail("leading dot", name);
    for (char c : name) {
        if (c == '/' || c == '\\' || HoldsControlByte(std::string(1, c))) Fail("name byte", name);
    }
    return 0;
}
