/*
 * Checks the texts that describe the operating system, processor, memory and HTTP library.
 * Functions that take their input as arguments are run through tables of samples, which lets
 * Windows versions be checked on Linux. Functions that query the running machine are checked only
 * for what should hold on any suitable host. The tests share no state, but they need Linux for the
 * platform name and /proc/cpuinfo.
 */
#include "core/system_info.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kt {
namespace {

TEST(SystemInfoTest, PlatformName) { EXPECT_EQ(GetPlatformName(), "Linux 64-bit"); }

TEST(SystemInfoTest, LinuxVersionTextFromOsRelease) {
    struct Case {
        std::string osRelease;
        std::string kernel;
        std::string expected;
    };
    // PRETTY_NAME is preferred; without it NAME is used, followed by VERSION if present, and
    // finally plain "Linux". Keys must match in full, so PRETTY_NAME_EXTRA does not count. Quotes
    // and backslash escapes are removed. The last row shows the length limit: 300 characters are
    // cut to 159, which also loses the kernel part.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)"},
        {"PRETTY_NAME='Single \"quoted\"'\r\n", "5.4", "Single \"quoted\" (Kernel 5.4)"},
        {"PRETTY_NAME=\"Esc \\\"aped\\\\\"", "5.4", "Esc \"aped\\ (Kernel 5.4)"},
        {"PRETTY_NAME=Bare\n", "5.4", "Bare (Kernel 5.4)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "6.5",
         "Fedora 39 (Workstation) (Kernel 6.5)"},
        {"NAME=Arch\n", "6.7", "Arch (Kernel 6.7)"},
        {"PRETTY_NAME_EXTRA=x\nXPRETTY_NAME=y\n", "6.7", "Linux (Kernel 6.7)"},
        {"", "6.7", "Linux (Kernel 6.7)"},
        {"PRETTY_NAME=\"\"\n", "", "Linux (version unavailable)"},
        {"PRETTY_NAME=" + std::string(300, 'x'), "1", std::string(159, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxVersionText(c.osRelease, c.kernel), c.expected) << c.osRelease;
}

TEST(SystemInfoTest, OsVersionOfThisMachineNamesItsKernel) {
    std::string text = GetOsVersionString();
    EXPECT_NE(text.find(" (Kernel "), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')');
}

TEST(SystemInfoTest, WindowsVersionTable) {
    struct Case {
        uint32_t major, minor, build;
        bool server;
        const char* expected;
    };
    // Build 22000 is where 10.0 turns from Windows 10 into Windows 11, hence the row with 21999.
    // The server flag picks a different name for the same numbers, as with 17763. Combinations
    // with no known name, such as server build 14000, fall back to the bare version numbers.
    const Case cases[] = {
        {10, 0, 22000, false, "Windows 11 (Build 22000)"},
        {10, 0, 21999, false, "Windows 10 (Build 21999)"},
        {10, 0, 17763, false, "Windows 10 (Build 17763)"},
        {10, 0, 17763, true, "Windows Server 2019 (Build 17763)"},
        {10, 0, 26100, true, "Windows Server 2025 (Build 26100)"},
        {10, 0, 20348, true, "Windows Server 2022 (Build 20348)"},
        {10, 0, 14393, true, "Windows Server 2016 (Build 14393)"},
        {10, 0, 14000, true, "Windows 64-bit 10.0 (Build 14000)"},
        {6, 3, 9600, false, "Windows 8.1 (Build 9600)"},
        {6, 3, 9600, true, "Windows Server 2012 R2 (Build 9600)"},
        {6, 1, 7601, false, "Windows 7 (Build 7601)"},
        {6, 0, 6002, true, "Windows Server 2008 (Build 6002)"},
        {5, 1, 2600, false, "Windows XP (Build 2600)"},
        {5, 1, 2600, true, "Windows 64-bit 5.1 (Build 2600)"},
        {11, 0, 30000, false, "Windows 64-bit 11.0 (Build 30000)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsVersionText(c.major, c.minor, c.build, c.server), c.expected);
    }
}

TEST(SystemInfoTest, ProcessorNameFromCpuinfo) {
    struct Case {
        std::string cpuinfo;
        std::string expected;
    };
    // One blank after the colon is dropped and further leading ones are kept, while trailing
    // blanks, tabs and carriage returns go. The first "model name" line decides, even if its value
    // is blank: the later one is not tried and the result is "Unknown CPU".
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
         "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nstepping\t: 7\n\n"
         "processor\t: 1\nmodel name\t: Second\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"model name\t:   AMD EPYC 7B12   \t \n", "  AMD EPYC 7B12"},
        {"model name\t: Trailing CR\r\n", "Trailing CR"},
        {"model name: Tight", "Tight"},
        {"model\t\t: 85\nmodel name\t: After model", "After model"},
        {"model names\t: not the key\nmodel name\t: The key\n", "The key"},
        {"model name\t:    \nmodel name\t: Later\n", "Unknown CPU"},
        {"processor\t: 0\nHardware\t: BCM2835\n", "Unknown CPU"},
        {"", "Unknown CPU"},
        {"model name", "Unknown CPU"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessorNameFromCpuinfo(c.cpuinfo), c.expected) << c.cpuinfo;
}

TEST(SystemInfoTest, ProcessorOfThisMachineMatchesItsCpuinfo) {
    std::ifstream in("/proc/cpuinfo");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetProcessorName(), ProcessorNameFromCpuinfo(text));
    // Holds even where cpuinfo has no model name, since the fallback text is not empty either.
    EXPECT_FALSE(GetProcessorName().empty());
}

TEST(SystemInfoTest, TotalMemoryInWholeMegabytes) {
    struct Case {
        uint64_t units;
        uint32_t unitBytes;
        const char* expected;
    };
    // The size is units times unitBytes, rounded down to whole units of 2^20 bytes: 3 times 524288
    // is 1.5 MB and gives "1 MB". In the last row the product does not fit in 64 bits although the
    // result does, so a plain 64-bit multiplication before the division would give a wrong number.
    const Case cases[] = {
        {16ull << 30, 1, "16384 MB"},
        {(1ull << 20) - 1, 1, "0 MB"},
        {4194304, 4096, "16384 MB"},
        {3, 1u << 19, "1 MB"},
        {0, 1, "0 MB"},
        {UINT64_MAX, 1u << 20, "18446744073709551615 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(TotalMemoryText(c.units, c.unitBytes), c.expected);
}

TEST(SystemInfoTest, MemoryOfThisMachineIsPlausible) {
    const std::string text = GetTotalMemoryText();
    // Must be fatal: with a shorter text the unsigned size() - 3 below would wrap around, and
    // there would be no digits to convert.
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), " MB");
    // Any machine that runs these tests has more than 64 MiB and less than 64 TiB.
    const uint64_t mb = std::stoull(text);
    EXPECT_GT(mb, 64u);
    EXPECT_LT(mb, 64ull << 20);
}

TEST(SystemInfoTest, HttpLibraryNamesCurlAndItsVersion) {
    // Takes the version from the libcurl in use at run time, so upgrading the library does not
    // break the test.
    EXPECT_EQ(GetHttpLibraryText(),
              std::string("libcurl ") + curl_version_info(CURLVERSION_NOW)->version);
}

}  // namespace
}  // namespace kt
