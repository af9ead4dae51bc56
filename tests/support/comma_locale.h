#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kt::test {

// Makes a locale whose decimal separator is a comma in a scratch folder and switches the process
// to it; the C library's own printf then writes 0,5, which code reading or writing numbers for
// files and peers must not follow.
class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kt_locale_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::string command =
            "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(std::filesystem::exists(dir_ / "de_DE.UTF-8"))
            << "localedef failed (status " << status << "); the Debian package 'locales' is needed";
        ::setenv("LOCPATH", dir_.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%g", 0.5);
        ASSERT_STREQ(buf, "0,5") << "the comma locale is not in effect";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path dir_;
};

}  // namespace kt::test
