#pragma once
// Text helpers shared by the parsers and the text fields.

#include <cstdint>
#include <vector>

#include "rml/types.h"

namespace Rml {

String ToLower(String text);
String Trim(const String& text);
bool StartsWith(const String& text, const char* prefix);
std::vector<String> Split(const String& text, char separator);
// Splits on `separator` where it stands outside quotes and parentheses.
std::vector<String> SplitOutsideQuotes(const String& text, char separator);
// Splits a property value on white space, keeping "rgb(1, 2, 3)" whole.
std::vector<String> SplitValues(const String& text);
bool IsSpace(char c);

// Decodes the code point at `pos` and moves `pos` past it; malformed bytes read as U+FFFD and
// advance by one.
char32_t NextCodePoint(const String& text, std::size_t& pos);
void AppendUtf8(String& out, char32_t code_point);
// Byte offset of the code point boundary before / after `pos`.
std::size_t PreviousBoundary(const String& text, std::size_t pos);
std::size_t NextBoundary(const String& text, std::size_t pos);
std::size_t CountCodePoints(const String& text, std::size_t begin, std::size_t end);

// Replaces &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric references; unknown ones stay as
// written.
String DecodeEntities(const String& text);

}  // namespace Rml
