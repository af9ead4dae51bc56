/*
 * Checks OpenLogFile from outside: a child process opens the log and writes, and the parent judges
 * it by exit code, error output and the file left behind.
 */
#include "app/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "tests/core/temp_folder.h"

namespace kt::app {
namespace {

// Opening the log takes over the process's standard output, so each case runs in a child.
TEST(LogFileDeathTest, OldFileIsEmptiedMadePrivateAndTakesBothStreams) {
    test::TempFolder dir;
    const std::string path = dir.Write("rodarezaded.log", "old");
    // Sets the mode explicitly, whatever the umask, so the 0600 found later must come from
    // OpenLogFile.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EXIT(
        {
            if (!OpenLogFile(path)) ::_exit(2);
            std::cout << "first line\n";
            std::fprintf(stderr, "second\n");
            std::printf("third");
            std::printf(" line\n");
            const char raw[] = "fourth\n";
            if (::write(2, raw, sizeof(raw) - 1) != sizeof(raw) - 1) ::_exit(3);
            std::cout << "fifth" << std::endl;
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child ends with _exit, which flushes no buffers, so each piece must already have reached
    // the file, in order across C++ streams, stdio and raw writes.
    EXPECT_EQ(test::ReadFile(path), "first line\nsecond\nthird line\nfourth\nfifth\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFileDeathTest, FileThatCannotBeOpenedLeavesTheStreams) {
    test::TempFolder dir;
    // The folder "missing" is never created, so opening fails.
    const std::string path = (dir.path() / "missing/rodarezaded.log").string();
    EXPECT_EXIT(
        {
            const bool opened = OpenLogFile(path);
            std::fprintf(stderr, "still here\n");
            ::_exit(opened ? 2 : 0);
        },
        ::testing::ExitedWithCode(0),
        "Could not open the log file .*missing/rodarezaded.log: No such file or directory\n"
        "still here");
}

}  // namespace
}  // namespace kt::app
