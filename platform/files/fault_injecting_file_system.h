// A file system for tests that passes everything to another one and can
// - fail the n-th write, sync, rename or removal of a chosen file (and, if asked, every later
//   one: a full disk), counted from when the fault is set, and
// - simulate a power cut: every file it has seen goes back to its content at its last sync, and
//   every folder it has seen back to its entries at its last folder sync. What that undid is
//   returned, one line per lost change, so a test can say exactly which write was lost.
//
// A folder's files are taken as durable when the wrapper first touches the folder. Files still
// open at a cut are dead: their calls fail, as in a process that did not survive it.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_FILES_FAULT_INJECTING_FILE_SYSTEM_H_
#define TOLVANE_PLATFORM_FILES_FAULT_INJECTING_FILE_SYSTEM_H_

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

namespace tolvane::files {

class FaultInjectingFileSystem final : public FileSystem {
 public:
  enum class Operation { kWrite, kSync, kRename, kRemove };

  explicit FaultInjectingFileSystem(FileSystem& base = FileSystem::Default());
  ~FaultInjectingFileSystem() override;

  // The `nth` (1 for the next) `operation` on a path that ends with `path_suffix` ("" for any)
  // fails with `error`; with `and_later`, so does every one after it. A folder sync is a sync of
  // the folder's path; a rename is counted on both its paths.
  void FailNth(Operation operation, std::string path_suffix, int nth, bool and_later = false,
               int error = EIO);
  void ClearFaults();
  // The operations failed so far by a fault, one line each.
  std::vector<std::string> FailedOperations() const;

  // The simulated power cut; returns the changes it undid, one line each, oldest first.
  std::vector<std::string> PowerCut();

  std::unique_ptr<File> Open(const Path& path, OpenMode mode) override;
  bool Rename(const Path& from, const Path& to, RenameMode mode) override;
  bool Remove(const Path& path) override;
  bool SyncFolder(const Path& folder) override;
  std::optional<std::vector<std::string>> List(const Path& folder) override;

 private:
  class FaultyFile;
  using FileId = int;
  struct Fault {
    Operation operation;
    std::string path_suffix;
    int countdown;
    bool and_later;
    int error;
  };
  // A change that a power cut would undo now: a file's unsynced write, or a folder's unsynced
  // entry.
  struct Change {
    FileId file;  // 0 for a folder's change
    Path folder;
    std::string text;
  };

  // Whether a fault fails this operation now (errno set); counts it either way.
  bool Faulted(Operation operation, const Path& path);
  // The first touch of a folder takes its files as durable.
  void Touch(const Path& folder);
  FileId NewFile(const Path& path, std::string durable_content);

  FileSystem& base_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> failed_;
  std::map<Path, std::map<std::string, FileId>> durable_folders_;  // entries at the last sync
  std::map<Path, FileId> current_;                                 // as the disk is now
  std::map<FileId, std::string> durable_content_;  // what each file holds after a power cut
  std::vector<Change> unsynced_;
  FileId next_id_ = 1;
  int generation_ = 0;  // a cut ends every file opened before it
};

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_FAULT_INJECTING_FILE_SYSTEM_H_
