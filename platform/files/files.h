// Files and folders: the shared application-data folder, exclusive creation, renaming that never
// replaces, and replacing a file through a temporary file. Each change of a file is synced and
// then the change of its folder's entries, so what a call reports as done survives a power cut.
// The changes run through a FileSystem (file_system.h): the machine's own unless one is given.
//
// Ordinary failures (a missing file, a name that exists) are reported by result; nothing here
// raises except ListFolder. Safe from any thread.
#ifndef TOLVANE_PLATFORM_FILES_FILES_H_
#define TOLVANE_PLATFORM_FILES_FILES_H_

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_system.h"

namespace tolvane::files {

// The machine-wide shared application-data folder: $TOLVANE_SHARED_DATA when set, else
// /var/lib/tolvane when it exists or can be created, else $XDG_DATA_HOME/tolvane (or
// ~/.local/share/tolvane). Created when missing, as far as possible.
Path SharedDataFolder();

bool Exists(const Path& path);
bool IsFolder(const Path& path);
// Whether the process may read the file (or list the folder).
bool IsReadable(const Path& path);
// Creates one folder (its parent must exist), owner-only (mode 0700) whatever the umask. True
// when it exists afterwards as a folder; else errno says why (EEXIST: something else has the
// name).
bool CreateFolder(const Path& path);
// Takes every right of group and others away from `folder` and everything inside it, symbolic
// links neither changed nor followed; returns how many entries changed.
int MakeOwnerOnly(const Path& folder);
// The names of the children of a folder, in the file system's order. Raises
// InvalidArgumentError when the folder cannot be read.
std::vector<std::string> ListFolder(FileSystem& fs, const Path& folder);
inline std::vector<std::string> ListFolder(const Path& folder) {
  return ListFolder(FileSystem::Default(), folder);
}

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(FileSystem& fs, const Path& path);
inline std::optional<std::string> ReadFile(const Path& path) {
  return ReadFile(FileSystem::Default(), path);
}

// The folder that holds `path`; "." for a bare file name.
Path FolderOf(const Path& path);

// Makes the entries of the folder holding `path` durable.
bool SyncFolderOf(FileSystem& fs, const Path& path);

// Creates `path` only when nothing has that name (O_EXCL) and writes `content` to it, synced,
// with its folder. A failure removes the new file again. False when the name exists or anything
// fails. `mode`: kCreateNew or kCreateSecret.
bool CreateExclusive(FileSystem& fs, const Path& path, std::string_view content,
                     OpenMode mode = OpenMode::kCreateNew);
inline bool CreateExclusive(const Path& path, std::string_view content) {
  return CreateExclusive(FileSystem::Default(), path, content);
}

// Renames without replacing, and syncs the folder: false when `to` exists or the rename fails,
// and then nothing was renamed.
bool RenameNoReplace(FileSystem& fs, const Path& from, const Path& to);
inline bool RenameNoReplace(const Path& from, const Path& to) {
  return RenameNoReplace(FileSystem::Default(), from, to);
}

// Replaces (or creates) `path` with `content`: writes a hidden temporary file (TemporaryName) in
// the same folder, syncs it, renames it over `path` and syncs the folder. When writing fails the
// old file is untouched and the temporary file removed; false after the rename means only that
// the folder could not be synced.
bool ReplaceFile(FileSystem& fs, const Path& path, std::string_view content);
inline bool ReplaceFile(const Path& path, std::string_view content) {
  return ReplaceFile(FileSystem::Default(), path, content);
}

// Copies a file byte for byte to a new file (CreateExclusive semantics).
bool CopyToNewFile(FileSystem& fs, const Path& from, const Path& to);
inline bool CopyToNewFile(const Path& from, const Path& to) {
  return CopyToNewFile(FileSystem::Default(), from, to);
}

// Removes a file and syncs its folder; true when it is gone durably.
bool RemoveFile(FileSystem& fs, const Path& path);
inline bool RemoveFile(const Path& path) { return RemoveFile(FileSystem::Default(), path); }

// A hidden temporary name for work on `stem` in one folder: "." + stem + "." + 16 random
// hexadecimal digits + ".part". A crash can leave such files; IsTemporaryName finds them (and
// their SQLite companion files, "-journal" and the like).
std::string TemporaryName(std::string_view stem);
bool IsTemporaryName(std::string_view file_name);
// Removes the files of `folder` that IsTemporaryName finds, with a `stem` only those made for
// it (TemporaryName(stem)); returns how many went.
int RemoveTemporaryFiles(FileSystem& fs, const Path& folder, std::string_view stem = {});

// An exclusive advisory lock (flock) on a file, held while the object lives; the kernel lets go
// of it when the process ends, however it ends.
class ExclusiveLock {
 public:
  // Creates `path` (owner only) when missing and locks it without waiting. nullptr when it
  // cannot: errno is EWOULDBLOCK when someone else holds the lock, else says why the file did
  // not open.
  static std::unique_ptr<ExclusiveLock> TryLock(const Path& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  int fd_;
};

// A file opened for appending, created (owner only) when missing.
class AppendFile {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<AppendFile> Open(const Path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Writes all bytes at the end of the file; false on an I/O error.
  bool Write(std::string_view bytes);
  // Forces what was written to the disk; false on an I/O error.
  bool Sync();

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_FILES_H_
