/*
 * Appends identifier texts to a message being built and, when one does not fit its count, fails
 * the whole result through one shared path.
 */
#include "msg/identifier_text.h"

#include <string>

namespace kt::msg {

namespace {

bool Refuse(EncodeResult& result, std::string_view text, std::string_view message,
            std::string_view field) {
    result.ok = false;
    // Fields appended before the refused one go too, so no partial body is left.
    result.body.clear();
    result.error = std::string(message) + ": " + std::string(field) + " too long (" +
                   std::to_string(text.size()) + " bytes)";
    return false;
}

}  // namespace

bool WriteIdentifier1(EncodeResult& result, std::string_view text, std::string_view message,
                      std::string_view field) {
    if (!WriteVariable1String(result.body, text)) return Refuse(result, text, message, field);
    // `ok` stays as it was: one field that fits does not make the message complete.
    return true;
}

bool WriteIdentifier2(EncodeResult& result, std::string_view text, std::string_view message,
                      std::string_view field) {
    if (!WriteVariable2String(result.body, text)) return Refuse(result, text, message, field);
    return true;
}

EncodeResult Encoded(std::vector<uint8_t> body) {
    EncodeResult result;
    result.ok = true;
    result.body = std::move(body);
    return result;
}

}  // namespace kt::msg
