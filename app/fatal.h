#pragma once

#include <string>

namespace kt::app {

// Writes "[FATAL] " + title + ": " + text to the log, flushed, then shows the error box and
// returns when it is closed. When no box can be shown (no display), the line also goes to the
// standard error the process started with, so a person starting the viewer from a terminal
// still learns why it ended. It does not end the process.
void ReportFatal(const std::string& title, const std::string& text);

// KT_TEST_MESSAGE_BOX=log replaces every error box with a log line, for unattended runs.
void InstallMessageBoxFromEnvironment();

}  // namespace kt::app
