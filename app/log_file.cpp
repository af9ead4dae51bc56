#include "app/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kt::app {

namespace {

int originalStderr = -1;

}  // namespace

bool OpenLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "Could not open the log file %s: %s\n", path.c_str(),
                     std::strerror(err));
        return false;
    }
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (originalStderr < 0) originalStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    // Both descriptors share one open file in append mode, so the two writers never overwrite
    // each other's bytes.
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

int OriginalStderr() { return originalStderr >= 0 ? originalStderr : 2; }

}  // namespace kt::app
