#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/errors/errors.h"

namespace tolvane::files {
namespace {

std::atomic<bool> g_fail_writes{false};
std::atomic<bool> g_fail_renames{false};

bool WriteAllFd(int fd, std::string_view bytes) {
  if (g_fail_writes.load()) {
    errno = ENOSPC;
    return false;
  }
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

void SyncFolderOf(const Path& path) {
  Path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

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
    base = std::filesystem::temp_directory_path();
  }
  Path p = base / "tolvane";
  UsableFolder(p);
  return p;
}

bool Exists(const Path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadable(const Path& path) { return ::access(path.c_str(), R_OK) == 0; }

bool CreateFolder(const Path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && IsFolder(path);
}

std::vector<std::string> ListFolder(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw InvalidArgumentError("Cannot read the folder " + folder.string());
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> ReadFile(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool CreateExclusive(const Path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool RenameNoReplace(const Path& from, const Path& to) {
  if (g_fail_renames.load()) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    SyncFolderOf(to);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when `to` exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  SyncFolderOf(to);
  return true;
}

bool ReplaceFile(const Path& path, std::string_view content) {
  std::string temp_name(1, '.');
  temp_name += path.filename().string();
  temp_name += ".XXXXXX";
  Path temp = path.parent_path() / temp_name;
  std::string buffer = temp.string();
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && !g_fail_renames.load()) {
    ok = ::rename(buffer.c_str(), path.c_str()) == 0;
  } else {
    ok = false;
  }
  if (!ok) {
    ::unlink(buffer.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

bool CopyToNewFile(const Path& from, const Path& to) {
  std::optional<std::string> content = ReadFile(from);
  return content.has_value() && CreateExclusive(to, *content);
}

bool RemoveFile(const Path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::unique_ptr<AppendFile> AppendFile::Open(const Path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(fd_); }

bool AppendFile::Write(std::string_view bytes) { return WriteAllFd(fd_, bytes); }

void SetFaultsForTesting(FaultsForTesting faults) {
  g_fail_writes.store(faults.fail_writes);
  g_fail_renames.store(faults.fail_renames);
}

}  // namespace tolvane::files
