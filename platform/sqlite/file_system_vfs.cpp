/*
 * Runs SQLite on a files::FileSystem. VfsFor registers one sqlite3_vfs per FileSystem, sets
 * pAppData to it and names it after its address. For each file, Open fills the VfsFile that SQLite
 * allocates (szOsFile bytes), and the io methods cast the sqlite3_file back to it. Nameless and
 * delete-on-close files are in-memory files; every other file is opened through the FileSystem,
 * with its mode taken from the flags. Locking does nothing, and dynamic loading, randomness, sleep
 * and time go to the current default VFS.
 */
#include "platform/sqlite/file_system_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane::sqlite {
namespace {

// What SQLite allocates per open file (szOsFile); plain data, as SQLite hands raw memory.
struct VfsFile {
  // This must be the first member so that Of can cast the sqlite3_file pointer SQLite passes back
  // to the VfsFile.
  sqlite3_file base;
  // Owned: Open releases it here and Close deletes it; path is owned the same way and is null for
  // in-memory files.
  files::File* file;
  files::FileSystem* fs;
  std::string* path;
  bool sync_folder_at_first_sync;  // a new journal's name must be durable before it is relied on
};

files::FileSystem& FsOf(sqlite3_vfs* vfs) {
  return *static_cast<files::FileSystem*>(vfs->pAppData);
}
// sqlite3_vfs_find(nullptr) returns the current default VFS; VfsFor registers without making its
// own VFS the default.
sqlite3_vfs* Real() { return sqlite3_vfs_find(nullptr); }
VfsFile& Of(sqlite3_file* file) { return *reinterpret_cast<VfsFile*>(file); }

// Only what Open allocated is freed; SQLite owns the VfsFile memory, and deleting a null path is a
// no-op.
int Close(sqlite3_file* file) {
  delete Of(file).file;
  delete Of(file).path;
  return SQLITE_OK;
}

// SQLite expects a short read to zero the rest of the buffer: asking for 4096 bytes with 100 left
// copies 100, zeroes 3996 and returns SQLITE_IOERR_SHORT_READ.
int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  std::optional<std::string> bytes =
      Of(file).file->ReadAt(static_cast<uint64_t>(offset), static_cast<size_t>(amount));
  if (!bytes) return SQLITE_IOERR_READ;
  std::memcpy(out, bytes->data(), bytes->size());
  if (bytes->size() == static_cast<size_t>(amount)) return SQLITE_OK;
  std::memset(static_cast<char*>(out) + bytes->size(), 0, amount - bytes->size());
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  if (Of(file).file->WriteAt(static_cast<uint64_t>(offset),
                             std::string_view(static_cast<const char*>(bytes), amount)))
    return SQLITE_OK;
  // This reads errno from WriteAt's failed call; ENOSPC becomes SQLITE_FULL so SQLite reports a
  // full disk rather than a general write error.
  return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Of(file).file->Truncate(static_cast<uint64_t>(size)) ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int Sync(sqlite3_file* file, int) {
  VfsFile& f = Of(file);
  if (!f.file->Sync()) return SQLITE_IOERR_FSYNC;
  // After the first sync of a newly created journal or WAL the folder is synced once, then the
  // flag is cleared; if the folder sync fails the flag stays set, so the next Sync tries again.
  if (f.sync_folder_at_first_sync && f.path != nullptr) {
    if (!f.fs->SyncFolder(std::filesystem::path(*f.path).parent_path()))
      return SQLITE_IOERR_DIR_FSYNC;
    f.sync_folder_at_first_sync = false;
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  std::optional<uint64_t> bytes = Of(file).file->Size();
  if (!bytes) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(*bytes);
  return SQLITE_OK;
}

// The method table uses this for both lock and unlock, and CheckReservedLock always reports no
// lock, so nothing is locked at the file level.
int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* held) {
  *held = 0;
  return SQLITE_OK;
}
// SQLITE_NOTFOUND tells SQLite that no file control is handled here.
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
// Power-safe overwrite tells SQLite that a write cannot damage bytes outside its range if power is
// lost.
int DeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

// Version 1 makes SQLite read only up to DeviceCharacteristics; the null slots after it are the
// shared-memory and memory-map methods of later versions.
const sqlite3_io_methods kFileMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Lock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* out_flags) {
  VfsFile& f = Of(out);
  // Reset first so pMethods stays null on the SQLITE_CANTOPEN path, and SQLite then does not call
  // Close on a half-built file.
  f = VfsFile{};
  std::unique_ptr<files::File> file;
  if (name == nullptr || (flags & SQLITE_OPEN_DELETEONCLOSE) != 0) {
    file = files::NewMemoryFile();
  } else {
    files::OpenMode mode = files::OpenMode::kRead;
    // CREATE with EXCLUSIVE gives kCreateNew, CREATE alone gives kCreateOrOpen, READWRITE gives
    // kReadWrite, and anything else opens read-only.
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
      mode = (flags & SQLITE_OPEN_EXCLUSIVE) != 0 ? files::OpenMode::kCreateNew
                                                  : files::OpenMode::kCreateOrOpen;
    } else if ((flags & SQLITE_OPEN_READWRITE) != 0) {
      mode = files::OpenMode::kReadWrite;
    }
    file = FsOf(vfs).Open(name, mode);
    if (!file) return SQLITE_CANTOPEN;
    f.path = new std::string(name);
    f.sync_folder_at_first_sync =
        (flags & SQLITE_OPEN_CREATE) != 0 &&
        (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_MASTER_JOURNAL | SQLITE_OPEN_WAL)) != 0;
  }
  f.file = file.release();
  f.fs = &FsOf(vfs);
  f.base.pMethods = &kFileMethods;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_folder) {
  const std::filesystem::path path(name);
  if (!FsOf(vfs).Remove(path)) return SQLITE_IOERR_DELETE;
  // SQLite sets sync_folder after deleting a journal, so that the removal itself is durable.
  if (sync_folder != 0 && !FsOf(vfs).SyncFolder(path.parent_path())) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

// This checks the real OS path, not the FileSystem; every flag other than EXISTS is tested as read
// and write access.
int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (flags == SQLITE_ACCESS_EXISTS) {
    // As SQLite's own VFS: an empty journal counts as none.
    struct stat st;
    *result = ::stat(name, &st) == 0 && st.st_size > 0;
  } else {
    *result = ::access(name, R_OK | W_OK) == 0;
  }
  return SQLITE_OK;
}

// For example, "db/../a.db" with /tmp/x as the working folder becomes "/tmp/x/a.db";
// SQLITE_CANTOPEN when the result and its NUL do not fit in size.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  std::error_code ec;
  const std::string full = std::filesystem::absolute(name, ec).lexically_normal().string();
  if (ec || full.size() + 1 > static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return SQLITE_OK;
}

void* DlOpen(sqlite3_vfs*, const char* name) { return Real()->xDlOpen(Real(), name); }
void DlError(sqlite3_vfs*, int size, char* out) { Real()->xDlError(Real(), size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return Real()->xDlSym(Real(), handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { Real()->xDlClose(Real(), handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return Real()->xRandomness(Real(), size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return Real()->xSleep(Real(), microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return Real()->xCurrentTime(Real(), now); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return Real()->xGetLastError(Real(), size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return Real()->xCurrentTimeInt64(Real(), now);
}

// zName points into name, and the unique_ptr keeps the entry at a fixed address while the map
// grows.
struct Registered {
  std::string name;
  sqlite3_vfs vfs;
};

}  // namespace

// Returns the same name for the same FileSystem each time, registering it only on the first call.
const char* VfsFor(files::FileSystem& fs) {
  static std::mutex mutex;
  // Kept for the life of the process: a VFS cannot be taken back while a connection might use
  // it, and there are only ever a few (one per test file system).
  static auto* const registry = new std::map<files::FileSystem*, std::unique_ptr<Registered>>();
  std::lock_guard lock(mutex);
  std::unique_ptr<Registered>& entry = (*registry)[&fs];
  if (!entry) {
    entry = std::make_unique<Registered>();
    char name[40];
    std::snprintf(name, sizeof name, "tolvane-fs-%p", static_cast<void*>(&fs));
    entry->name = name;
    // Version 2 lets SQLite use xCurrentTimeInt64; the three trailing nulls are the system-call
    // hooks of version 3. Paths may be up to 512 bytes.
    entry->vfs = sqlite3_vfs{
        2,
        static_cast<int>(sizeof(VfsFile)),
        512,
        nullptr,
        entry->name.c_str(),
        &fs,
        Open,
        Delete,
        Access,
        FullPathname,
        DlOpen,
        DlError,
        DlSym,
        DlClose,
        Randomness,
        Sleep,
        CurrentTime,
        GetLastError,
        CurrentTimeInt64,
        nullptr,
        nullptr,
        nullptr,
    };
    // 0: registered only under its name, never as the default VFS.
    sqlite3_vfs_register(&entry->vfs, 0);
  }
  return entry->name.c_str();
}

}  // namespace tolvane::sqlite
