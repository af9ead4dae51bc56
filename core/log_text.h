#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kt {

// The longest text from the grid or from other users that one log line carries.
inline constexpr size_t kMaxLogTextBytes = 1024;

// Makes text from outside (names, chat, links, region names, alerts) safe for one line of the
// log: every byte below 0x20 (CR and LF included, so a text cannot start a forged log line) and
// 0x7f becomes a blank, and the text is cut at kMaxLogTextBytes bytes without splitting a UTF-8
// sequence.
std::string SanitizeLogText(std::string_view text);

// A URL as a log line may show it: the user information before an "@" in the authority (a
// name and password) is dropped, then the text passes SanitizeLogText.
std::string UrlForLog(std::string_view url);

// Turns every byte below 0x20 and 0x7f into a blank, in place; tabs stay when `keepTab` is set.
// The one rule behind every line-oriented text file that holds outside text.
void BlankControlBytes(std::string& text, bool keepTab);

}  // namespace kt
