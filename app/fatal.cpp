/*
 * Reports a fatal error to the log and then in a box, and lets an environment variable choose a
 * log-only box.
 */
#include "app/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log_file.h"
#include "render/message_box.h"

namespace kt::app {

void ReportFatal(const std::string& title, const std::string& text) {
    const std::string line = "[FATAL] " + title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // A saved descriptor other than 2 means the original standard error is held separately, so the
    // line is written there directly.
    if (!render::ShowErrorBox(title, text) && OriginalStderr() != 2) {
        ssize_t ignored = ::write(OriginalStderr(), line.data(), line.size());
        (void)ignored;
    }
}

void InstallMessageBoxFromEnvironment() {
    const char* mode = std::getenv("KT_TEST_MESSAGE_BOX");
    if (mode && std::strcmp(mode, "log") == 0)
        render::SetMessageBoxHandler(render::LogOnlyMessageBox);
}

}  // namespace kt::app
