/*
 * Exercises where per-user data lives and how files get there, using real temporary folders,
 * environment variables and permission bits. GetAppDataDir picks a base folder from the
 * environment, GetLogsDir builds on it, and both create what they return where they can.
 * WriteFileAtomic fills a temporary beside the target and leaves only the finished file. Several
 * tests change process-wide state, namely the environment and the umask, so they rely on nothing
 * else using it meanwhile.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>
#include <string>

#include "tests/core/temp_folder.h"

namespace kt {
namespace {

namespace fs = std::filesystem;

// The mask drops the set-id and sticky bits, leaving just the nine rwx bits to compare.
fs::perms Perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The order is APPDATA, XDG_DATA_HOME, HOME with .local/share added, then the current folder. An
// empty variable counts as unset, so it falls through to the next one.
TEST(PathsTest, PerUserFolderFollowsTheFallbackOrder) {
    test::TempFolder dir;
    const std::string base = dir.path().string();
    struct Case {
        const char* what;
        std::optional<std::string> appdata, xdg, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"APPDATA wins", base + "/app", base + "/xdg", base + "/home",
         dir.path() / "app/RodarEzaded"},
        {"empty APPDATA", std::string(), base + "/xdg", base + "/home",
         dir.path() / "xdg/RodarEzaded"},
        {"no APPDATA", std::nullopt, base + "/xdg", base + "/home", dir.path() / "xdg/RodarEzaded"},
        {"empty XDG", std::nullopt, std::string(), base + "/home",
         dir.path() / "home/.local/share/RodarEzaded"},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, fs::path(".")},
        {"all empty", std::string(), std::string(), std::string(), fs::path(".")},
    };
    for (const auto& c : cases) {
        // All three variables are set for each row, so values from the real environment cannot
        // decide the result.
        test::ScopedEnv a("APPDATA", c.appdata), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        fs::path got = GetAppDataDir();
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(fs::is_directory(got)) << c.what;
    }
}

TEST(PathsTest, FoldersAreCreatedPrivateWithTheirParents) {
    test::TempFolder dir;
    test::ScopedEnv a("APPDATA", (dir.path() / "deep/er").string());
    fs::path logs = GetLogsDir();
    EXPECT_EQ(logs, dir.path() / "deep/er/RodarEzaded/logs");
    ASSERT_TRUE(fs::is_directory(logs));
    // The parents count too: each folder created on the way down must be 0700, not just the last
    // one.
    for (const fs::path& p :
         {dir.path() / "deep", dir.path() / "deep/er", dir.path() / "deep/er/RodarEzaded", logs}) {
        EXPECT_EQ(Perms(p), fs::perms::owner_all) << p;
    }
    // Calling again with the folders in place is harmless and leaves a folder made elsewhere alone.
    fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(GetLogsDir(), logs);
    // The mode was widened to 0750 above, so a call that reset existing folders to 0700 would fail
    // here.
    EXPECT_EQ(Perms(logs), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(PathsTest, CreatePrivateFoldersReportsWhatCannotBeMade) {
    test::TempFolder dir;
    std::string file = dir.Write("plain", "x");
    // A regular file blocks creation both as a parent and as the target itself, and an empty path
    // is refused as well. The trailing slash further down must not turn success into failure.
    EXPECT_FALSE(CreatePrivateFolders(fs::path(file) / "below"));
    EXPECT_FALSE(CreatePrivateFolders(fs::path(file)));
    EXPECT_FALSE(CreatePrivateFolders(fs::path()));
    EXPECT_TRUE(CreatePrivateFolders(dir.path() / "a/b/"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b"));
    // An unusable per-user folder is ignored: the path still comes back.
    test::ScopedEnv a("APPDATA", file);
    // No fallback to the next variable happens here, so a returned path does not prove that the
    // folder exists.
    EXPECT_EQ(GetAppDataDir(), fs::path(file) / "RodarEzaded");
}

TEST(PathsTest, WriteFileAtomicGivesTheFileExactlyTheMode) {
    test::TempFolder dir;
    const std::string path = (dir.path() / "saved.json").string();
    // A wide umask must not loosen a secret file, a narrow one must not tighten a shared one, and
    // a world-readable temporary left by a crashed run must not pass its rights on.
    const mode_t oldMask = ::umask(0);
    dir.Write("saved.json.tmp", "stale");
    fs::permissions(path + ".tmp", fs::perms::all);
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(path, "one", error, 0600)) << error;
    EXPECT_EQ(Perms(path), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::ReadFile(path), "one");
    ::umask(077);
    // The default mode is 0644. Under umask 077 a plain create would yield 0600, and the file
    // being replaced is 0600 too, so the mode has to be set explicitly.
    ASSERT_TRUE(WriteFileAtomic(path, "two", error)) << error;
    EXPECT_EQ(Perms(path), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    EXPECT_EQ(test::ReadFile(path), "two");
    ::umask(oldMask);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // Missing parent folders are not created, and the error names the temporary, not the target.
    EXPECT_FALSE(WriteFileAtomic((dir.path() / "none/x").string(), "x", error, 0600));
    EXPECT_EQ(error, "cannot write " + (dir.path() / "none/x.tmp").string());
}

// Durable writes use one fixed temporary name, while cache writes add the process id and a part
// that differs between threads. With a shared name, two writers could mix their bytes or rename
// the file away from each other.
TEST(PathsTest, CacheWritesUseAPerThreadTemporary) {
    test::TempFolder dir;
    const std::string path = (dir.path() / "a.j2c").string();
    EXPECT_EQ(AtomicWriteTemporary(path, AtomicWriteKind::Durable), path + ".tmp");
    const std::string mine = AtomicWriteTemporary(path, AtomicWriteKind::Cache);
    std::string other;
    // Joining at once makes it valid to read other on the next lines.
    std::thread([&] { other = AtomicWriteTemporary(path, AtomicWriteKind::Cache); }).join();
    EXPECT_EQ(mine.rfind(path + "." + std::to_string(::getpid()) + ".", 0), 0u) << mine;
    EXPECT_EQ(mine.substr(mine.size() - 4), ".tmp");
    EXPECT_NE(mine, other);
    // Two threads writing one cache file at once both succeed and leave one whole file.
    const std::string a(100000, 'a'), b(100000, 'b');
    std::atomic<int> ok{0};
    std::vector<std::thread> writers;
    for (const std::string* bytes : {&a, &b}) {
        // The pointer is captured by value because the loop variable changes; the rest is captured
        // by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, bytes] {
            std::string error;
            for (int i = 0; i < 20; ++i) {
                ok += WriteFileAtomic(path, *bytes, error, 0644, AtomicWriteKind::Cache) ? 1 : 0;
            }
        });
    }
    for (auto& t : writers) t.join();
    // Two writers with 20 rounds each make 40 successes, so not a single write may fail.
    EXPECT_EQ(ok.load(), 40);
    const std::string final = test::ReadFile(path);
    EXPECT_TRUE(final == a || final == b);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// Letters are lowered, digits, - and _ stay, and any other byte becomes one underscore. For ".."
// and "/etc" that gives "__", the joining "_" and "_etc", hence "____etc". Different names can
// therefore share a folder: "Jane Doe" and "jane_doe" map alike.
TEST(PathsTest, UserFolderNameKeepsOnlySafeLowerCaseBytes) {
    const struct {
        std::string first, last, expected;
    } cases[] = {
        {"Jane Doe", "Smith", "jane_doe_smith"},
        {"Test", "Resident", "test_resident"},
        {"a-B_9", "Z", "a-b_9_z"},
        {"..", "/etc", "____etc"},
        {"J\\x", "\xc3\xa9", "j_x___"},
        {"", "", "_"},
        {std::string("a\0b", 3), "c", "a_b_c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeUserFolderName(c.first, c.last), c.expected) << c.first << "|" << c.last;
    }
}

TEST(PathsConcurrencyTest, ManyThreadsCreateTheSameFoldersAtOnce) {
    // Mesh workers and the main thread may ask for the logs folder together on a first run.
    test::TempFolder dir;
    // Set before the threads start and kept until they are joined, since changing the environment
    // while other threads read it is a data race.
    test::ScopedEnv a("APPDATA", (dir.path() / "fresh/parent").string());
    std::vector<fs::path> got(8);
    std::vector<std::thread> threads;
    // A thread that loses the race to create a folder must treat finding it there as success. The
    // vector already has its final size, so the references stay valid and each thread writes its
    // own element.
    for (auto& out : got) threads.emplace_back([&out] { out = GetLogsDir(); });
    for (auto& t : threads) t.join();
    for (const auto& p : got) EXPECT_EQ(p, dir.path() / "fresh/parent/RodarEzaded/logs");
    EXPECT_TRUE(fs::is_directory(dir.path() / "fresh/parent/RodarEzaded/logs"));
}

}  // namespace
}  // namespace kt
