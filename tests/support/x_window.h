#pragma once

#include <sys/types.h>

namespace kt::test {

// Closes a program's window as a window manager's close button does: a WM_DELETE_WINDOW request
// to every top-level window on the test's display whose _NET_WM_PID is `pid`. False when the
// display cannot be opened or no such window exists.
bool CloseWindowsOf(pid_t pid);

}  // namespace kt::test
