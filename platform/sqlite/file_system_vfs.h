// A SQLite VFS whose reads, writes, syncs, creations and removals of files all go through one
// files::FileSystem, so that a fault-injecting file system sees SQLite's own I/O as well.
//
// It takes no file locks: use it with one connection per file at a time, as the library store
// keeps them. Files SQLite opens without a name (temporary files) are held in memory.
//
// Safe from any thread; the FileSystem must outlive every connection opened with its VFS.
#ifndef TOLVANE_PLATFORM_SQLITE_FILE_SYSTEM_VFS_H_
#define TOLVANE_PLATFORM_SQLITE_FILE_SYSTEM_VFS_H_

#include "platform/files/file_system.h"

namespace tolvane::sqlite {

// The name of the VFS that runs on `fs` (for sqlite3_open_v2), registered on first use.
const char* VfsFor(files::FileSystem& fs);

}  // namespace tolvane::sqlite

#endif  // TOLVANE_PLATFORM_SQLITE_FILE_SYSTEM_VFS_H_
