#pragma once

#include <string_view>

#include "msg/message_writer.h"

namespace kt::msg {

// Appends an identifier text (a name, a method, a file name, a button label) to `result.body` as a
// Variable1 or Variable2 field. A text too long for its count cannot be shortened without naming
// something else, so the whole message is refused: `result` is marked failed, its body cleared and
// its error says which message and field. Returns false then.
bool WriteIdentifier1(EncodeResult& result, std::string_view text, std::string_view message,
                      std::string_view field);
bool WriteIdentifier2(EncodeResult& result, std::string_view text, std::string_view message,
                      std::string_view field);

// A result that holds `body`, for encoders whose identifiers all fitted.
EncodeResult Encoded(std::vector<uint8_t> body);

}  // namespace kt::msg
