// The file-system interface through which the server creates, writes, syncs, renames, removes
// and lists the files it keeps: the real one, and (file_faults.h) a wrapper for tests that fails
// chosen operations and simulates a power cut. Calls report failure by result and leave errno set.
//
// FileSystem::Default(): safe from any thread. A File: one thread at a time.
#ifndef TOLVANE_PLATFORM_FILES_FILE_SYSTEM_H_
#define TOLVANE_PLATFORM_FILES_FILE_SYSTEM_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::files {

using Path = std::filesystem::path;

// An open file. Nothing written is durable until Sync succeeds, and a new, renamed or removed
// name is not durable until its folder is synced.
class File {
 public:
  virtual ~File() = default;
  // Up to `size` bytes from `offset`; fewer at the end of the file; nullopt on an error.
  virtual std::optional<std::string> ReadAt(uint64_t offset, size_t size) = 0;
  // Writes all of `bytes` at `offset`, growing the file as needed.
  virtual bool WriteAt(uint64_t offset, std::string_view bytes) = 0;
  virtual bool Truncate(uint64_t size) = 0;
  virtual std::optional<uint64_t> Size() = 0;
  // Makes what was written durable (fdatasync).
  virtual bool Sync() = 0;
};

// The machine's file system creates every file owner-only (mode 0600), whatever the umask.
enum class OpenMode {
  kRead,          // an existing file, read only
  kReadWrite,     // an existing file
  kCreateNew,     // only when nothing has the name (O_EXCL)
  kCreateSecret,  // as kCreateNew, for a file that must never be more than owner-only
  kCreateOrOpen,  // an existing file, or a new empty one
};

enum class RenameMode { kNoReplace, kReplace };

class FileSystem {
 public:
  // The machine's own file system.
  static FileSystem& Default();

  virtual ~FileSystem() = default;
  // nullptr when the file cannot be opened (errno tells why: EEXIST for kCreateNew on a taken
  // name).
  virtual std::unique_ptr<File> Open(const Path& path, OpenMode mode) = 0;
  // With kNoReplace, fails (EEXIST) when `to` exists.
  virtual bool Rename(const Path& from, const Path& to, RenameMode mode) = 0;
  // True when nothing has the name afterwards.
  virtual bool Remove(const Path& path) = 0;
  // Makes the folder's entries (created, renamed, removed names) durable.
  virtual bool SyncFolder(const Path& folder) = 0;
  // The names in a folder, in the file system's order; nullopt when it cannot be read.
  virtual std::optional<std::vector<std::string>> List(const Path& folder) = 0;
};

// A file held in memory, for what needs no disk (SQLite's temporary files).
std::unique_ptr<File> NewMemoryFile();

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_FILE_SYSTEM_H_
