// Files and folders: the shared application-data folder, exclusive creation, renaming that never
// replaces, and replacing a file through a temporary file.
//
// Ordinary failures (a missing file, a name that exists) are reported by result; nothing here
// raises except ListFolder. Safe from any thread; the fault switches are for tests only.
#ifndef TOLVANE_PLATFORM_FILES_FILES_H_
#define TOLVANE_PLATFORM_FILES_FILES_H_

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {

using Path = std::filesystem::path;

// The machine-wide shared application-data folder: $TOLVANE_SHARED_DATA when set, else
// /var/lib/tolvane when it exists or can be created, else $XDG_DATA_HOME/tolvane (or
// ~/.local/share/tolvane). Created when missing, as far as possible.
Path SharedDataFolder();

bool Exists(const Path& path);
bool IsFolder(const Path& path);
// Whether the process may read the file (or list the folder).
bool IsReadable(const Path& path);
// Creates one folder (its parent must exist). True when it exists afterwards as a folder.
bool CreateFolder(const Path& path);
// The names of the children of a folder, in the file system's order. Raises
// InvalidArgumentError when the folder cannot be read.
std::vector<std::string> ListFolder(const Path& folder);

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const Path& path);

// Creates `path` only when nothing has that name (O_EXCL) and writes `content` to it, synced.
// A failed write removes the new file again. False when the name exists or anything fails.
bool CreateExclusive(const Path& path, std::string_view content);

// Renames without replacing: false when `to` exists or the rename fails.
bool RenameNoReplace(const Path& from, const Path& to);

// Replaces (or creates) `path` with `content`: writes a temporary file in the same folder, syncs
// it and renames it over `path`. On any failure the old file is untouched and the temporary file
// removed.
bool ReplaceFile(const Path& path, std::string_view content);

// Copies a file byte for byte to a new file (CreateExclusive semantics).
bool CopyToNewFile(const Path& from, const Path& to);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(const Path& path);

// A file opened for appending, created when missing.
class AppendFile {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<AppendFile> Open(const Path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Writes all bytes at the end of the file; false on an I/O error.
  bool Write(std::string_view bytes);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

// Failure injection for storage tests: while set, the named operations fail as a full disk or a
// refused rename would.
struct FaultsForTesting {
  bool fail_writes = false;
  bool fail_renames = false;
};
void SetFaultsForTesting(FaultsForTesting faults);

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_FILES_H_
