#include "core/system_info.h"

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

// The value of one key of an os-release text, or empty.
std::string OsReleaseValue(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return Unquote(line.substr(key.size() + 1));
        }
    }
    return std::string();
}

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    // os-release files are a few hundred bytes; anything far larger is not one.
    std::string text;
    char buf[4096];
    while (in && text.size() < 65536) {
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

}  // namespace kt
