#pragma once

// The per-account asset cache: one file per asset, named by the asset id and a kind extension,
// holding the downloaded bytes unchanged. Reads and writes never throw; a filesystem error is a
// false result with its text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt::session {

// "<dir>/<id text><extension>", such as ".j2c".
std::filesystem::path AssetCachePath(const std::filesystem::path& dir, const Uuid& id,
                                     const char* extension);

// False with `error` empty when the file does not exist; false with the reason when it exists
// but cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                   std::string& error);
// Written whole through a temporary file and a rename.
bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    std::string& error);
// False with the reason when an existing file cannot be removed.
bool RemoveFile(const std::filesystem::path& path, std::string& error);

}  // namespace kt::session
