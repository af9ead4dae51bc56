#pragma once

#include <functional>
#include <string>

namespace kt::render {

// Shows a modal error box with a title and a UTF-8 text and returns when the user closes it.
// The default shows SDL's simple message box with no owner window. Tests and unattended runs
// install a handler that only logs, since a box on a virtual display waits for a click for ever.
using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text)>;

// False when no handler is installed and SDL could not show the box (no display, say).
bool ShowErrorBox(const std::string& title, const std::string& text);

// Replaces the handler for the whole process; an empty handler restores SDL's box.
void SetMessageBoxHandler(MessageBoxHandler handler);

// A handler that writes "[MessageBox] <title>: <text>" to standard output and returns at once.
void LogOnlyMessageBox(const std::string& title, const std::string& text);

}  // namespace kt::render
