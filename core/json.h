#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

enum class JsonType : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Object = 4, Array = 5 };

// A JSON tree. Every value carries all six fields; only the one `type` names has meaning. Objects
// keep their members ordered by key byte-wise, so the writer always emits keys in sorted order and
// never remembers the order they were read or set in.
struct JsonValue {
    JsonType type = JsonType::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::map<std::string, JsonValue> members;
    std::vector<JsonValue> elements;

    JsonValue() = default;
    explicit JsonValue(bool b) : type(JsonType::Bool), boolean(b) {}
    explicit JsonValue(std::string s) : type(JsonType::String), string(std::move(s)) {}
    // Without this a string literal would pick the bool constructor.
    explicit JsonValue(const char* s) : type(JsonType::String), string(s) {}

    // Appends the value's text: two blanks of indentation per level below `depth`. Integral
    // numbers below 1e15 in magnitude are written without a fraction, others with nine significant
    // digits; a NaN or an infinity is written as null so the text stays valid JSON.
    void Write(std::string& text, int depth) const;

    // The member's value, or null when this is not an Object or has no such key.
    const JsonValue* Find(std::string_view key) const;
    bool GetBool(std::string_view key, bool fallback) const;
    double GetNumber(std::string_view key, double fallback) const;
    std::string GetString(std::string_view key, const std::string& fallback) const;
    double AsNumber(double fallback) const;

    bool operator==(const JsonValue& other) const = default;
};

struct JsonParseResult {
    bool ok = false;
    std::string error;  // empty when ok
    JsonValue value;    // meaningful only when ok
};

// The state of one parse. Failures record the first message with its byte offset
// ("<message> at offset <n>") and every caller up the recursion returns false at once.
struct JsonParser {
    std::string_view text;
    size_t position = 0;
    std::string error;

    bool ParseValue(JsonValue& value, int depth);
    bool ParseObject(JsonValue& value, int depth);
    bool ParseArray(JsonValue& value, int depth);
    bool ParseString(std::string& out);
    bool ParseNumber(JsonValue& value);
    bool Fail(const char* message);

    void SkipWhiteSpace();
    // After an element or member: a ',' (more follow) or the closing bracket, else a failure.
    enum class Next { More, Closed, Failed };
    Next AfterMember(char close, const char* unterminated, const char* unexpected);
};

// Values may lie at most this many levels below the top-level value.
inline constexpr int kJsonMaxDepth = 32;

JsonParseResult ParseJson(std::string_view text);

// Appends `text` as the contents of a JSON string (no quotes): the quotation mark, the reverse
// solidus and bytes below 0x20 escaped, and each byte that does not begin a well-formed UTF-8
// sequence written as U+FFFD, so the text is valid JSON whatever the bytes were.
void AppendJsonStringText(std::string_view text, std::string& out);

// Reads the whole file and parses it; "cannot open <path>" when it cannot be opened.
JsonParseResult ReadJsonFile(const std::string& path);

// Writes the value and a line feed to "<path>.tmp", flushes it to the disk and renames it onto the
// path, so the target is always either the old file or the complete new one. On failure the error
// names the temporary path ("cannot write ", "write failed for ") or the target ("cannot replace
// <path>: <reason>").
bool WriteJsonFileAtomic(const std::string& path, const JsonValue& value, std::string& error);

}  // namespace kt
