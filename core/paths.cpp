#include "core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace kt {

namespace {

constexpr const char* kAppFolderName = "RodarEzaded";

// The value of an environment variable, or empty when it is unset.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path PerUserFolder() {
    std::string appdata = Env("APPDATA");
    if (!appdata.empty()) return std::filesystem::path(appdata) / kAppFolderName;
    std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty()) return std::filesystem::path(xdg) / kAppFolderName;
    std::string home = Env("HOME");
    if (!home.empty()) return std::filesystem::path(home) / ".local" / "share" / kAppFolderName;
    return std::filesystem::path(".");
}

}  // namespace

bool CreatePrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // mkdir with the mode in the call itself: the folder is never visible with wider rights.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

std::filesystem::path GetAppDataDir() {
    std::filesystem::path folder = PerUserFolder();
    CreatePrivateFolders(folder);
    return folder;
}

std::filesystem::path GetLogsDir() {
    std::filesystem::path folder = GetAppDataDir() / "logs";
    CreatePrivateFolders(folder);
    return folder;
}

bool FlushFileToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

std::string AtomicWriteTemporary(const std::string& path, AtomicWriteKind kind) {
    if (kind == AtomicWriteKind::Durable) return path + ".tmp";
    std::ostringstream name;
    name.imbue(std::locale::classic());
    name << path << '.' << ::getpid() << '.' << std::this_thread::get_id() << ".tmp";
    return name.str();
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string& error,
                     unsigned mode, AtomicWriteKind kind) {
    const std::string temp = AtomicWriteTemporary(path, kind);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          static_cast<mode_t>(mode & 07777));
    // fchmod as well: open's mode is narrowed by the umask and ignored for a temporary file that
    // a crashed run left behind.
    if (fd < 0 || ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        if (fd >= 0) ::close(fd);
        error = "cannot write " + temp;
        return false;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        error = "cannot write " + temp;
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The data must be on the disk before the rename makes it the file, or a power loss could
    // leave an empty file in place of the old one.
    written = written && std::fflush(file) == 0 &&
              (kind == AtomicWriteKind::Cache || FlushFileToDisk(file));
    bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "write failed for " + temp;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot replace " + path + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

std::string MakeUserFolderName(std::string_view first, std::string_view last) {
    std::string name;
    name.reserve(first.size() + last.size() + 1);
    name.append(first).append("_").append(last);
    for (char& c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (b >= '0' && b <= '9') || b == '_' || b == '-';
        c = keep ? static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b) : '_';
    }
    return name;
}

}  // namespace kt
