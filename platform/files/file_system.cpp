/*
 * Implements FileSystem with POSIX calls, plus a File held in memory. PosixFileSystem turns each
 * OpenMode into open flags and hands the descriptor to a PosixFile, which owns it and closes it
 * when destroyed. Reads and writes use pread and pwrite at explicit offsets, so no shared file
 * position is involved, and retry on EINTR. Default returns one PosixFileSystem for the whole
 * process, and NewMemoryFile returns a MemoryFile whose bytes live in a string and whose Sync does
 * nothing.
 */
#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::files {
namespace {

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  std::optional<std::string> ReadAt(uint64_t offset, size_t size) override {
    std::string out(size, '\0');
    size_t done = 0;
    while (done < size) {
      // pread may return fewer bytes than asked, so the loop goes on from offset + done.
      ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      // Zero bytes means the end of the file: asking 100 bytes with 30 left yields a 30-byte
      // string after the resize below.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }

  bool WriteAt(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      // A short write leaves the rest of `bytes` to write at the offset moved past what was
      // written.
      ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

  bool Truncate(uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

  std::optional<uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  // fdatasync flushes the data and only the metadata needed to read it back.
  bool Sync() override { return ::fdatasync(fd_) == 0; }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const Path& path, OpenMode mode) override {
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreateNew:
      // kCreateSecret opens with exactly the flags of kCreateNew here.
      case OpenMode::kCreateSecret:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
      case OpenMode::kCreateOrOpen:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int fd;
    do {
      // Every file is owner-only from its creation on, never readable in between: the server's
      // data (accounts, logs, libraries) is private. The umask can only narrow the mode.
      fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  bool Rename(const Path& from, const Path& to, RenameMode mode) override {
    if (mode == RenameMode::kReplace) return ::rename(from.c_str(), to.c_str()) == 0;
    // RENAME_NOREPLACE checks and renames in one step, failing with EEXIST when `to` exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // EINVAL or ENOSYS means the flag is not supported; any other error, EEXIST included, is the
    // answer.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
  }

  // ENOENT counts as success: the contract is only that nothing has the name afterwards.
  bool Remove(const Path& path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

  bool SyncFolder(const Path& folder) override {
    // An empty path means the current folder; O_DIRECTORY makes the open fail for anything that is
    // not a folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

  std::optional<std::vector<std::string>> List(const Path& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      // readdir reports the folder itself and its parent; they are not children.
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
  }
};

class MemoryFile final : public File {
 public:
  std::optional<std::string> ReadAt(uint64_t offset, size_t size) override {
    // An offset at or past the end yields an empty string, which ReadFile takes as the end of the
    // file; substr clamps `size` to what is left.
    if (offset >= bytes_.size()) return std::string();
    return bytes_.substr(static_cast<size_t>(offset), size);
  }
  bool WriteAt(uint64_t offset, std::string_view bytes) override {
    const size_t at = static_cast<size_t>(offset);
    // Writing 3 bytes at 10 into a 5-byte file first grows it to 13 bytes, bytes 5 to 9 zero.
    if (bytes_.size() < at + bytes.size()) bytes_.resize(at + bytes.size(), '\0');
    bytes_.replace(at, bytes.size(), bytes);
    return true;
  }
  bool Truncate(uint64_t size) override {
    bytes_.resize(static_cast<size_t>(size), '\0');
    return true;
  }
  std::optional<uint64_t> Size() override { return bytes_.size(); }
  bool Sync() override { return true; }

 private:
  std::string bytes_;
};

}  // namespace

FileSystem& FileSystem::Default() {
  // A function-local static is initialized once even when the first calls race, so every caller
  // gets the same instance.
  static PosixFileSystem* const real = new PosixFileSystem();  // used until the process ends
  return *real;
}

std::unique_ptr<File> NewMemoryFile() { return std::make_unique<MemoryFile>(); }

}  // namespace tolvane::files
