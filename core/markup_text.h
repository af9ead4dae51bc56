#pragma once

#include <string>
#include <string_view>

namespace kt {

// Escapers for plain text (names, chat, notices, dialog texts, request bodies) that is put into
// document markup or an XML body. Outside text never reaches a markup parser unescaped: "&", "<"
// and ">" are always replaced; the double quote is replaced by the escapers whose output may
// stand inside an attribute value. Every other byte, the apostrophe and the bytes of multi-byte
// UTF-8 sequences included, is copied unchanged.

// Appends `text` to `out` with "&", "<", ">" (and, when `escapeQuote`, the double quote) replaced
// by their entity references. The one implementation behind the escapers below.
void AppendEscapedMarkup(std::string_view text, bool escapeQuote, std::string& out);

// Chat, group, people, profile and map windows: & < > and the double quote.
std::string EscapeChatHtml(std::string_view text);

// The chat overlay of the heads-up display: & < > and the double quote.
std::string HtmlEscape(std::string_view text);

// Dialog and notice texts and voice request bodies: & < > only; quotes are copied.
std::string EscapeMarkupText(std::string_view text);

// Script editor highlighting, title and status: & < > only; quotes are copied.
std::string EscapeHtml(std::string_view text);

}  // namespace kt
