#pragma once
// What the library asks of its host: a clock, translation, path joining, a log, the mouse
// cursor, the clipboard and the on-screen keyboard. Every operation has a usable default.

#include "rml/types.h"

namespace Rml {

namespace Log {
enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };
// Sends one message to the installed system interface (standard error without one).
void Message(Type type, const String& message);
}  // namespace Log

// Reads the whole file at `path` into `content`; when it cannot be opened, logs
// "Failed to open <what> '<path>'" as an error and returns false.
bool ReadFileOrLog(const String& path, const String& what, String& content);

class SystemInterface {
public:
    virtual ~SystemInterface();
    // Seconds since an origin taken at the first call.
    virtual double GetElapsedTime();
    // Returns the number of substitutions made; the default copies the input unchanged.
    virtual int TranslateString(String& translated, const String& input);
    // Resolves `path` against the folder of `document_path`. Absolute paths and sources with a
    // scheme ("inject://name") are returned unchanged.
    virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
    // Returns true to go on (also after an assertion).
    virtual bool LogMessage(Log::Type type, const String& message);
    virtual void SetMouseCursor(const String& cursor_name);
    virtual void SetClipboardText(const String& text);
    virtual void GetClipboardText(String& text);
    virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
    virtual void DeactivateKeyboard();

private:
    String clipboard_;  // the default clipboard stays inside the process
};

}  // namespace Rml
