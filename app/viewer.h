#pragma once

namespace kt::app {

// The whole program: start-up, the login screen, the session's set-up, its loop and the ordered
// shutdown. Returns the process's exit code: 0 after a normal end or a closed login screen, 1
// after a fatal start-up failure or when the circuit cannot be started.
int RunViewer(int argc, char** argv);

}  // namespace kt::app
