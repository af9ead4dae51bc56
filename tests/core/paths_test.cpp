#include "core/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

fs::perms Perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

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
    for (const fs::path& p :
         {dir.path() / "deep", dir.path() / "deep/er", dir.path() / "deep/er/RodarEzaded", logs}) {
        EXPECT_EQ(Perms(p), fs::perms::owner_all) << p;
    }
    // Calling again with the folders in place is harmless and leaves a folder made elsewhere alone.
    fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(GetLogsDir(), logs);
    EXPECT_EQ(Perms(logs), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(PathsTest, CreatePrivateFoldersReportsWhatCannotBeMade) {
    test::TempFolder dir;
    std::string file = dir.Write("plain", "x");
    EXPECT_FALSE(CreatePrivateFolders(fs::path(file) / "below"));
    EXPECT_FALSE(CreatePrivateFolders(fs::path(file)));
    EXPECT_FALSE(CreatePrivateFolders(fs::path()));
    EXPECT_TRUE(CreatePrivateFolders(dir.path() / "a/b/"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b"));
    // An unusable per-user folder is ignored: the path still comes back.
    test::ScopedEnv a("APPDATA", file);
    EXPECT_EQ(GetAppDataDir(), fs::path(file) / "RodarEzaded");
}

TEST(PathsConcurrencyTest, ManyThreadsCreateTheSameFoldersAtOnce) {
    // Mesh workers and the main thread may ask for the logs folder together on a first run.
    test::TempFolder dir;
    test::ScopedEnv a("APPDATA", (dir.path() / "fresh/parent").string());
    std::vector<fs::path> got(8);
    std::vector<std::thread> threads;
    for (auto& out : got) threads.emplace_back([&out] { out = GetLogsDir(); });
    for (auto& t : threads) t.join();
    for (const auto& p : got) EXPECT_EQ(p, dir.path() / "fresh/parent/RodarEzaded/logs");
    EXPECT_TRUE(fs::is_directory(dir.path() / "fresh/parent/RodarEzaded/logs"));
}

}  // namespace
}  // namespace kt
