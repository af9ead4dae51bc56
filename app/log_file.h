#pragma once

#include <string>

namespace kt::app {

// The program's log: "rodarezaded.log" opened once, emptied, private to the user (0600, an older
// file's rights narrowed too) and in append mode, then made the process's standard output and
// standard error, so std::cout, printf and a crash handler's write(2) all land in it in order.
// Standard output becomes line-buffered. Returns false, with one line on the original standard
// error, when the file cannot be opened; the standard streams then stay as they were.
bool OpenLogFile(const std::string& path);

// The standard error the process started with (a copy kept by OpenLogFile), or 2 when the log
// was never opened. Fatal paths write here as well when no box could be shown.
int OriginalStderr();

}  // namespace kt::app
