// The program starter every process test relies on: the child gets the test's environment with
// the asked changes, made before the fork.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kt::test {
namespace {

std::set<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

TEST(ChildProcessTest, TheChildSeesTheEnvironmentWithItsChangesApplied) {
    ASSERT_EQ(::setenv("KT_CHILD_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("KT_CHILD_REPLACED", "old", 1), 0);
    ASSERT_EQ(::setenv("KT_CHILD_GONE", "gone", 1), 0);
    char folder[] = "/tmp/kt-child-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string output = std::string(folder) + "/env.txt";

    ChildProcess child;
    ChildProcess::Options o;
    o.args = {"env"};  // looked up in PATH, as every test's program may be
    o.setEnv = {{"KT_CHILD_REPLACED", "new"}, {"KT_CHILD_ADDED", "a=b"}, {"KT_CHILD_BOTH", "x"}};
    o.unsetEnv = {"KT_CHILD_GONE", "KT_CHILD_BOTH"};
    o.outputFile = output;
    ASSERT_TRUE(child.Start(o));
    int status = -1;
    ASSERT_TRUE(child.Wait(std::chrono::seconds(30), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::set<std::string> lines = Lines(output);
    EXPECT_TRUE(lines.count("KT_CHILD_KEPT=kept"));
    EXPECT_TRUE(lines.count("KT_CHILD_REPLACED=new"));
    EXPECT_FALSE(lines.count("KT_CHILD_REPLACED=old")) << "a variable appears once";
    EXPECT_TRUE(lines.count("KT_CHILD_ADDED=a=b"));
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("KT_CHILD_GONE=", 0), 0u) << line;
        EXPECT_NE(line.rfind("KT_CHILD_BOTH=", 0), 0u) << "unset wins over set: " << line;
    }
    // The test's own environment is left as it was.
    EXPECT_STREQ(::getenv("KT_CHILD_REPLACED"), "old");
    EXPECT_STREQ(::getenv("KT_CHILD_GONE"), "gone");
    ::unsetenv("KT_CHILD_KEPT");
    ::unsetenv("KT_CHILD_REPLACED");
    ::unsetenv("KT_CHILD_GONE");
    std::remove(output.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace kt::test
