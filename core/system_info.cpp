#include "core/system_info.h"

#include <curl/curl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace kt {

namespace {

// Texts are cut to what the Windows formatting fits into its 160-byte buffer, so both platforms
// hand callers lines of the same bounded length.
constexpr size_t kMaxVersionText = 159;

std::string Bounded(std::string text) {
    if (text.size() > kMaxVersionText) text.resize(kMaxVersionText);
    return text;
}

// An os-release value: shell-style, either bare, in single quotes, or in double quotes with
// backslash escapes.
std::string Unquote(std::string_view v) {
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return std::string(v);
}

// The line of `text` starting at `pos` (without its newline), advancing `pos` past it; false at
// the end of the text.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// The value of one key of an os-release text, or empty.
std::string OsReleaseValue(std::string_view text, std::string_view key) {
    size_t pos = 0;
    std::string_view line;
    while (NextLine(text, pos, line)) {
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return Unquote(line.substr(key.size() + 1));
        }
    }
    return std::string();
}

// os-release files are a few hundred bytes; cpuinfo holds a block per processor, and its first
// block, which is all that is read from it, comes well within the bound.
std::string ReadSmallFile(const char* path, size_t limit = 65536) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string text;
    char buf[4096];
    while (in && text.size() < limit) {
        in.read(buf, sizeof(buf));
        text.append(buf, static_cast<size_t>(in.gcount()));
    }
    return text;
}

struct WindowsRelease {
    uint32_t major;
    uint32_t minor;
    uint32_t minBuild;
    bool server;
    const char* name;
};

// First match wins, so later builds of a release come before earlier ones.
constexpr WindowsRelease kWindowsReleases[] = {
    {10, 0, 26100, true, "Windows Server 2025"},
    {10, 0, 20348, true, "Windows Server 2022"},
    {10, 0, 17763, true, "Windows Server 2019"},
    {10, 0, 14393, true, "Windows Server 2016"},
    {10, 0, 22000, false, "Windows 11"},
    {10, 0, 0, false, "Windows 10"},
    {6, 3, 0, true, "Windows Server 2012 R2"},
    {6, 3, 0, false, "Windows 8.1"},
    {6, 2, 0, true, "Windows Server 2012"},
    {6, 2, 0, false, "Windows 8"},
    {6, 1, 0, true, "Windows Server 2008 R2"},
    {6, 1, 0, false, "Windows 7"},
    {6, 0, 0, true, "Windows Server 2008"},
    {6, 0, 0, false, "Windows Vista"},
    {5, 1, 0, false, "Windows XP"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string GetPlatformName() { return "Linux 64-bit"; }

std::string GetOsVersionString() {
    struct utsname info {};
    std::string kernel;
    if (::uname(&info) == 0) kernel = info.release;
    std::string osRelease = ReadSmallFile("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
    return LinuxVersionText(osRelease, kernel);
}

std::string LinuxVersionText(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty()) {
        name = OsReleaseValue(osRelease, "NAME");
        std::string version = OsReleaseValue(osRelease, "VERSION");
        if (!name.empty() && !version.empty()) name += " " + version;
    }
    if (name.empty()) name = "Linux";
    if (kernelRelease.empty()) return Bounded(name + " (version unavailable)");
    return Bounded(name + " (Kernel " + std::string(kernelRelease) + ")");
}

std::string WindowsVersionText(uint32_t major, uint32_t minor, uint32_t build, bool server) {
    for (const WindowsRelease& r : kWindowsReleases) {
        if (r.major == major && r.minor == minor && r.server == server && r.minBuild <= build) {
            return Bounded(std::string(r.name) + " (Build " + std::to_string(build) + ")");
        }
    }
    return Bounded("Windows 64-bit " + std::to_string(major) + "." + std::to_string(minor) +
                   " (Build " + std::to_string(build) + ")");
}

std::string GetProcessorName() {
    return ProcessorNameFromCpuinfo(ReadSmallFile("/proc/cpuinfo", 1 << 20));
}

std::string ProcessorNameFromCpuinfo(std::string_view cpuinfo) {
    constexpr std::string_view kKey = "model name";
    size_t pos = 0;
    std::string_view line;
    while (NextLine(cpuinfo, pos, line)) {
        if (line.substr(0, kKey.size()) != kKey) continue;
        // "model name<tabs>: <value>": the key may be padded before the colon, and one blank
        // after the colon separates it from the value.
        size_t i = kKey.size();
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size() || line[i] != ':') continue;
        std::string_view value = line.substr(i + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
        if (value.find_first_not_of(" \t") == std::string_view::npos) break;
        return std::string(value);
    }
    return "Unknown CPU";
}

std::string GetTotalMemoryText() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return "unknown";
    return TotalMemoryText(info.totalram, info.mem_unit);
}

std::string TotalMemoryText(uint64_t totalUnits, uint32_t unitBytes) {
    // The product can pass 64 bits only for absurd inputs; the wide type keeps it exact anyway.
    unsigned __int128 bytes = static_cast<unsigned __int128>(totalUnits) * unitBytes;
    return std::to_string(static_cast<uint64_t>(bytes >> 20)) + " MB";
}

std::string GetHttpLibraryText() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return std::string("libcurl ") + (info && info->version ? info->version : LIBCURL_VERSION);
}

}  // namespace kt
