/*
 * Builds cache file paths and reads, writes and removes whole files, reporting failures as a false
 * result with a text. The standard filesystem calls take an error_code, so their errors come back
 * as values. A read checks the size before it allocates and the byte count afterwards, so success
 * means the buffer holds as many bytes as the file was found to have. The functions share no
 * state.
 */
#include "session/asset_cache.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "core/paths.h"

namespace kt::session {

namespace {

// Cache files hold what one download brought; anything larger is not ours.
constexpr uintmax_t kMaxCachedFile = uintmax_t{256} << 20;

}  // namespace

std::filesystem::path AssetCachePath(const std::filesystem::path& dir, const Uuid& id,
                                     const char* extension) {
    return dir / (id.ToString() + extension);
}

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                   std::string& error) {
    bytes.clear();
    // Cleared up front, so that a false result with an empty text can stand for a missing file.
    error.clear();
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (ec) {
        error = "cannot look for " + path.string() + ": " + ec.message();
        return false;
    }
    if (!exists) return false;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // Tested before the resize, so an oversized file costs no memory. A file of exactly 268435456
    // bytes is still accepted.
    if (ec || size > kMaxCachedFile) {
        error = ec ? "cannot size " + path.string() + ": " + ec.message()
                   : path.string() + " is too large";
        return false;
    }
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) {
        error = "cannot open " + path.string();
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    // An empty file is a success with no bytes. The read is skipped for it because data() of an
    // empty vector may be null.
    size_t read = size ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
    std::fclose(file);
    // The file can change between sizing and reading. The buffer is emptied so that the caller
    // does not get part of an asset.
    if (read != bytes.size()) {
        bytes.clear();
        error = "short read of " + path.string();
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
    return WriteFileAtomic(
        path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        error, 0644, AtomicWriteKind::Cache);
}

bool RemoveFile(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // A file that does not exist sets no error, so removing it counts as success.
    std::filesystem::remove(path, ec);
    if (ec) {
        error = "cannot remove " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace kt::session
