/*
 * Implements the helpers of files.h. The durable operations go through a FileSystem and keep one
 * order: write, sync the file, then sync each folder whose entries changed; CreateExclusive and
 * RenameNoReplace undo their change when a later step fails. SharedDataFolder chooses a folder
 * from environment variables and fallbacks. The checks and permission helpers, ExclusiveLock and
 * AppendFile call POSIX directly on the machine's file system, not through a FileSystem.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/errors/errors.h"

namespace tolvane::files {
namespace {

// write may take fewer bytes than offered; the loop sends the rest and retries on EINTR.
bool WriteAllFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates missing folders, parents included, then asks whether the process may read, write and
// enter the folder.
bool UsableFolder(const Path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    std::filesystem::create_directories(path, ec);
    if (ec) return false;
  }
  return ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

}  // namespace

Path SharedDataFolder() {
  // A set variable wins even when the folder cannot be created or used.
  if (const char* env = std::getenv("TOLVANE_SHARED_DATA"); env != nullptr && *env != '\0') {
    Path p(env);
    UsableFolder(p);
    return p;
  }
  if (Path system("/var/lib/tolvane"); UsableFolder(system)) return system;
  Path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = Path(home) / ".local" / "share";
  } else {
    // Without XDG_DATA_HOME or HOME, the system's temporary folder is the base.
    base = std::filesystem::temp_directory_path();
  }
  Path p = base / "tolvane";
  UsableFolder(p);
  return p;
}

bool Exists(const Path& path) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const Path& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadable(const Path& path) { return ::access(path.c_str(), R_OK) == 0; }

bool CreateFolder(const Path& path) {
  // mkdir's mode is narrowed by the umask, never widened, so 0700 holds whatever it is.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // IsFolder calls stat, which may change errno; a plain file with this name gives false with
  // errno EEXIST.
  const int error = errno;
  if (error == EEXIST && IsFolder(path)) return true;
  errno = error;
  return false;
}

int MakeOwnerOnly(const Path& folder) {
  int changed = 0;
  auto tighten = [&changed](const Path& path) {
    struct stat st;
    // Symbolic links are skipped, and so are entries without group or other bits, which leaves
    // `changed` untouched.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
    // The mask keeps the owner's bits and the setuid, setgid and sticky bits: 0755 becomes 0700,
    // 02775 becomes 02700.
    if (::chmod(path.c_str(), st.st_mode & 07700) == 0) ++changed;
  };
  tighten(folder);
  std::error_code ec;
  // The error_code form stops at the first error without raising; links to folders are not
  // entered.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    tighten(it->path());
  }
  return changed;
}

std::vector<std::string> ListFolder(FileSystem& fs, const Path& folder) {
  std::optional<std::vector<std::string>> names = fs.List(folder);
  if (!names) throw InvalidArgumentError("Cannot read the folder " + folder.string());
  return std::move(*names);
}

std::optional<std::string> ReadFile(FileSystem& fs, const Path& path) {
  std::unique_ptr<File> file = fs.Open(path, OpenMode::kRead);
  if (!file) return std::nullopt;
  std::string out;
  for (;;) {
    // Reads in 64 KiB chunks until an empty one: a 100000-byte file takes 65536, then 34464, then
    // an empty chunk.
    std::optional<std::string> chunk = file->ReadAt(out.size(), 65536);
    if (!chunk) return std::nullopt;
    if (chunk->empty()) return out;
    out += *chunk;
  }
}

Path FolderOf(const Path& path) {
  Path folder = path.parent_path();
  // A bare name gets "." so that SyncFolder is always given a folder.
  return folder.empty() ? Path(".") : folder;
}

bool SyncFolderOf(FileSystem& fs, const Path& path) { return fs.SyncFolder(FolderOf(path)); }

bool CreateExclusive(FileSystem& fs, const Path& path, std::string_view content, OpenMode mode) {
  std::unique_ptr<File> file = fs.Open(path, mode);
  if (!file) return false;
  bool ok = file->WriteAt(0, content) && file->Sync();
  // The file is closed before its folder is synced or the file removed.
  file.reset();
  if (ok && SyncFolderOf(fs, path)) return true;
  // Also runs when only the folder sync failed, so a true result means the file and its name are
  // both durable.
  RemoveFile(fs, path);
  return false;
}

bool RenameNoReplace(FileSystem& fs, const Path& from, const Path& to) {
  if (!fs.Rename(from, to, RenameMode::kNoReplace)) return false;
  // The target folder is synced; a different source folder is synced too, since it lost an entry.
  if (SyncFolderOf(fs, to) && (FolderOf(from) == FolderOf(to) || SyncFolderOf(fs, from)))
    return true;
  // Not known to be durable: undone, so that the caller's "not renamed" holds.
  if (fs.Rename(to, from, RenameMode::kNoReplace)) SyncFolderOf(fs, from);
  return false;
}

bool ReplaceFile(FileSystem& fs, const Path& path, std::string_view content) {
  // The temporary file sits in the same folder, so the rename stays within one file system.
  const Path temp = FolderOf(path) / TemporaryName(path.filename().string());
  std::unique_ptr<File> file = fs.Open(temp, OpenMode::kCreateNew);
  if (!file) return false;
  bool ok = file->WriteAt(0, content) && file->Sync();
  file.reset();
  // A failure before or at the rename removes the temporary file and leaves the old file as it
  // was.
  if (!ok || !fs.Rename(temp, path, RenameMode::kReplace)) {
    fs.Remove(temp);
    return false;
  }
  return SyncFolderOf(fs, path);
}

bool CopyToNewFile(FileSystem& fs, const Path& from, const Path& to) {
  std::optional<std::string> content = ReadFile(fs, from);
  // The whole content is held in memory between the read and the write.
  return content.has_value() && CreateExclusive(fs, to, *content);
}

bool RemoveFile(FileSystem& fs, const Path& path) {
  // The folder is synced only once the name is gone.
  return fs.Remove(path) && SyncFolderOf(fs, path);
}

std::string TemporaryName(std::string_view stem) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string name = ".";
  name += stem;
  name += '.';
  // Each digit takes 4 random bits, 64 in all: stem "db" gives "." + "db" + "." + 16 digits +
  // ".part".
  for (int i = 0; i < 16; ++i) name += kDigits[random() % 16];
  name += ".part";
  return name;
}

bool IsTemporaryName(std::string_view file_name) {
  if (!file_name.starts_with('.')) return false;
  // Matches names ending in ".part", ".part-journal", ".part-wal" or ".part-shm".
  for (std::string_view companion : {"", "-journal", "-wal", "-shm"}) {
    std::string ending = ".part";
    ending += companion;
    if (file_name.ends_with(ending)) return true;
  }
  return false;
}

int RemoveTemporaryFiles(FileSystem& fs, const Path& folder, std::string_view stem) {
  // With stem "a" the prefix is ".a.", which ".ab.….part" does not match; an empty stem matches
  // every temporary name.
  const std::string prefix = stem.empty() ? std::string() : "." + std::string(stem) + ".";
  int removed = 0;
  // An unreadable folder counts as empty, so nothing is removed and 0 is returned.
  for (const std::string& name : fs.List(folder).value_or(std::vector<std::string>())) {
    if (IsTemporaryName(name) && name.starts_with(prefix) && !IsFolder(folder / name) &&
        fs.Remove(folder / name))
      ++removed;
  }
  // One folder sync covers every removal, and none happens when nothing was removed.
  if (removed > 0) fs.SyncFolder(folder);
  return removed;
}

std::unique_ptr<ExclusiveLock> ExclusiveLock::TryLock(const Path& path) {
  int fd;
  do {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // LOCK_NB returns at once with EWOULDBLOCK instead of waiting for the holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so the lock's error is kept and restored for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  return std::unique_ptr<ExclusiveLock>(new ExclusiveLock(fd));
}

// Closing the descriptor releases the lock.
ExclusiveLock::~ExclusiveLock() { ::close(fd_); }

std::unique_ptr<AppendFile> AppendFile::Open(const Path& path) {
  // O_APPEND puts every write at the current end of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(fd_); }

bool AppendFile::Write(std::string_view bytes) { return WriteAllFd(fd_, bytes); }

// fsync flushes the file's metadata as well as its data, unlike File::Sync's fdatasync.
bool AppendFile::Sync() { return ::fsync(fd_) == 0; }

}  // namespace tolvane::files
