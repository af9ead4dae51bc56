#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kt {

// The per-user folder "RodarEzaded": under the folder named by APPDATA when that is set and not
// empty, else under the platform's per-user data folder ($XDG_DATA_HOME, else $HOME/.local/share),
// else the working directory itself ("."). Created with its missing parents on every call; a
// failure to create is ignored (later file operations in it fail and report). Any thread.
std::filesystem::path GetAppDataDir();

// The "logs" folder of the per-user folder, created the same way. Any thread.
std::filesystem::path GetLogsDir();

// Creates the folder and every missing parent; each folder made here is private to the user
// (mode 0700), because the per-user folders hold logs, chat logs and saved logins. Folders that
// exist already are left as they are. True when the folder exists afterwards.
bool CreatePrivateFolders(const std::filesystem::path& folder);

// Pushes what was written to an open (and flushed) file down to the disk. True on success.
bool FlushFileToDisk(std::FILE* file);

// How WriteFileAtomic writes. Durable files (settings, saved logins) go through "<path>.tmp" and
// reach the disk before the rename. Cache files may be written by two threads at once (two asset
// workers fetching one texture), so each writer gets its own temporary, "<path>.<process
// id>.<thread id>.tmp"; they are not flushed to the disk: a cache file cut short by a power loss
// fails to decode and is fetched again.
enum class AtomicWriteKind { Durable, Cache };

// Replaces the file at `path` with `bytes` through a temporary file (above) that is renamed onto
// the path, so the target is always either the old file or the complete new one. The new file
// has exactly the permission bits `mode` (the umask does not narrow or a left-over temporary
// widen them): files holding a secret pass 0600. On failure the error is "cannot write
// <temporary>", "write failed for <temporary>" (the temporary file stays) or "cannot replace
// <path>: <reason>" (the temporary file is removed).
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string& error,
                     unsigned mode = 0644, AtomicWriteKind kind = AtomicWriteKind::Durable);

// The temporary WriteFileAtomic uses for `path` on the calling thread.
std::string AtomicWriteTemporary(const std::string& path, AtomicWriteKind kind);

// The name of an account's own folder: first + "_" + last, with ASCII letters and digits
// lower-cased, "_" and "-" kept and every other byte (blanks, dots, separators, bytes of 0x80 and
// above) turned into "_". "Jane Doe" and "Smith" give "jane_doe_smith".
std::string MakeUserFolderName(std::string_view first, std::string_view last);

}  // namespace kt
